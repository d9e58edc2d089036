#!/usr/bin/python3
"""Checks a driver summary (summary.json) against what a run must show at the consoles.

  expect.py SUMMARY [--norvale-pass SIDE] [--aiortc-pass SIDE] [--bytes-match]
                    [--exit SIDE CODE] [--error SIDE REGEX] [--no-line SIDE TEXT]
                    [--killed SIDE] [--max-elapsed SECONDS]

SIDE is a (the offer side) or b (the answer side). Prints one line per check and exits 1 if any
failed. The checks are plain functions so that tests can call them on made-up transcripts.
"""
from __future__ import annotations

import argparse
import json
import re
import sys

ROLE_OF = {"a": "offer", "b": "answer"}
STUN_LINE = "STUN_SERVER=stun.l.google.com:19302"

BANNER = [
    "NORVALE=RUNNING", "IMPLEMENTATION_STATE=EXPERIMENTAL", "PRODUCTION_BUILD_AUTHORITY=NONE",
    "AUTHORITY_ESTABLISHED=FALSE", "REAL_AUDIO_ENDPOINT_USED=FALSE", "TURN_CONFIGURED=FALSE",
    STUN_LINE, "",
]
EXCHANGE = {
    "offer": ["SIGNAL_FILE_CREATED=norvale-offer.json", "COPY norvale-offer.json TO ANSWER MACHINE.",
              ("prompt", "ENTER ANSWER JSON PATH: "), "REMOTE_ANSWER_APPLIED=PASS"],
    "answer": [("prompt", "ENTER OFFER JSON PATH: "), "REMOTE_OFFER_APPLIED=PASS",
               "SIGNAL_FILE_CREATED=norvale-answer.json", "COPY norvale-answer.json TO OFFER MACHINE."],
}
MEDIA = [
    "WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS", "REMOTE_AUDIO_TRACK=PASS",
    "RTP_PACKETS_RECEIVED=100", re.compile(r"RTP_PAYLOAD_BYTES_RECEIVED=[1-9][0-9]*"),
    "OPUS_DECODED_SAMPLES=192000", re.compile(r"OPUS_DECODED_NONZERO_SAMPLES=[1-9][0-9]*"),
]
FINAL_BLOCK = [
    "", "===== NORVALE STATE =====", "TWO_WINDOWS_REQUIRED=TRUE", "DIFFERENT_NETWORKS_REQUIRED=TRUE",
    "WEBRTC_CONNECTED=PASS", "OPUS_ENCODE=PASS", "RTP_TRANSMIT=PASS", "RTP_RECEIVE=PASS",
    "OPUS_DECODE=PASS", "OPUS_DECODED_SIGNAL=PASS", "REAL_AUDIO_ENDPOINT_USED=FALSE",
    "TURN_CONFIGURED=FALSE", "AUTHORITY_ESTABLISHED=FALSE", "IMPLEMENTATION_FREEZE=FALSE", "NORVALE=PASS",
]
# Lines of the peer event handler and of the sender task: they may fall between the flow's lines.
HANDLER_RE = re.compile(r"^(ICE_GATHERING_STATE=(New|Gathering|Complete|Unspecified)"
                        r"|CONNECTION_STATE=(New|Connecting|Connected|Disconnected|Failed|Closed|Unspecified)"
                        r"|REMOTE_TRACK=OBSERVED)$")
SENDER_RE = re.compile(r"^RTP_(PACKETS|PAYLOAD_BYTES)_SENT=[0-9]+$")


def flow_template(role: str) -> list:
    return BANNER + [f"ROLE={role}", "PEER_BUILD=PASS", "LOCAL_AUDIO_TRACK_ADD=PASS"] + \
        EXCHANGE[role] + MEDIA + FINAL_BLOCK


def _matches(expected, record: dict) -> bool:
    if isinstance(expected, tuple):
        return record["kind"] == expected[0] and record["text"] == expected[1]
    if record["kind"] != "line":
        return False
    if isinstance(expected, re.Pattern):
        return expected.fullmatch(record["text"]) is not None
    return record["text"] == expected


def _show(expected) -> str:
    if isinstance(expected, tuple):
        return f"{expected[0]} {expected[1]!r}"
    if isinstance(expected, re.Pattern):
        return f"/{expected.pattern}/"
    return repr(expected)


def _index(lines: list[dict], text: str, start: int = 0) -> int | None:
    for i in range(start, len(lines)):
        if lines[i]["text"] == text:
            return i
    return None


def check_norvale_pass(side: dict, role: str) -> list[str]:
    """A successful run: every line of the console protocol, in order, exit 0, stderr empty."""
    faults = []
    if side.get("exit_code") != 0:
        faults.append(f"exit code {side.get('exit_code')} (signal {side.get('signal')}), want 0")
    if side.get("stderr"):
        faults.append(f"standard error not empty: {side['stderr'][:3]}")
    out = [r for r in side["records"] if r["stream"] == "out"]
    if any(r["kind"] == "partial" for r in out):
        faults.append("output ends without a line end")
    flow = [r for r in out if not (r["kind"] == "line" and (HANDLER_RE.match(r["text"]) or SENDER_RE.match(r["text"])))]
    template = flow_template(role)
    for i, expected in enumerate(template):
        if i >= len(flow):
            faults.append(f"flow line {i + 1}: missing, want {_show(expected)}")
            break
        if not _matches(expected, flow[i]):
            faults.append(f"flow line {i + 1}: got {flow[i]['kind']} {flow[i]['text']!r}, want {_show(expected)}")
            break
    else:
        if len(flow) > len(template):
            faults.append(f"unexpected lines after NORVALE=PASS: {[r['text'] for r in flow[len(template):]][:3]}")

    # Handler and sender lines: where they may fall relative to the flow.
    role_at = _index(out, f"ROLE={role}")
    for i, r in enumerate(out):
        if r["kind"] == "line" and HANDLER_RE.match(r["text"]) and (role_at is None or i < role_at):
            faults.append(f"handler line {r['text']!r} before the ROLE line")
    for before, after in (("ICE_GATHERING_STATE=Complete", f"SIGNAL_FILE_CREATED=norvale-{role}.json"),
                          ("CONNECTION_STATE=Connected", "WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS"),
                          ("REMOTE_TRACK=OBSERVED", "REMOTE_AUDIO_TRACK=PASS")):
        ib, ia = _index(out, before), _index(out, after)
        if ib is None:
            faults.append(f"no {before!r}")
        elif ia is not None and ib > ia:
            faults.append(f"{before!r} comes after {after!r}")
    sender = [(i, r["text"]) for i, r in enumerate(out) if r["kind"] == "line" and SENDER_RE.match(r["text"])]
    texts = [t for _, t in sender]
    if len(texts) != 2 or texts[0] != "RTP_PACKETS_SENT=100" or not texts[1].startswith("RTP_PAYLOAD_BYTES_SENT="):
        faults.append(f"sender lines {texts}, want RTP_PACKETS_SENT=100 then RTP_PAYLOAD_BYTES_SENT=")
    elif texts[1] == "RTP_PAYLOAD_BYTES_SENT=0":
        faults.append("sender sent no payload bytes")
    else:
        track_at = _index(out, "REMOTE_AUDIO_TRACK=PASS")
        block_at = _index(out, "===== NORVALE STATE =====")
        if track_at is not None and sender[0][0] < track_at:
            faults.append("sender lines before REMOTE_AUDIO_TRACK=PASS")
        if block_at is not None and sender[1][0] > block_at - 1:  # the block opens with an empty line
            faults.append("sender lines inside the final state block")
    return faults


def check_aiortc_pass(side: dict) -> list[str]:
    faults = []
    st = side.get("status", {})
    if side.get("exit_code") != 0:
        faults.append(f"exit code {side.get('exit_code')}, want 0; stderr {side.get('stderr', [])[:3]}")
    if st.get("AIORTC_CONNECTED") != "PASS":
        faults.append("never connected")
    if int(st.get("AIORTC_FRAMES_RECEIVED", "0")) < 90:
        faults.append(f"received {st.get('AIORTC_FRAMES_RECEIVED')} frames, want at least 90")
    hz = int(st.get("AIORTC_TONE_HZ", "0"))
    if not 430 <= hz <= 450:
        faults.append(f"received tone measures {hz} Hz, want 440")
    return faults


def check_bytes_match(summary: dict) -> list[str]:
    faults = []
    for rx, tx in (("a", "b"), ("b", "a")):
        got = summary[rx].get("status", {}).get("RTP_PAYLOAD_BYTES_RECEIVED")
        sent = summary[tx].get("status", {}).get("RTP_PAYLOAD_BYTES_SENT")
        if got is None or sent is None or got != sent:
            faults.append(f"{rx} received {got} payload bytes, {tx} sent {sent}")
    return faults


def check_error(side: dict, pattern: str) -> list[str]:
    """A failed run: exactly one stderr line, "Error: " and a description matching pattern, exit 1,
    and no part of the final state block."""
    faults = []
    if side.get("exit_code") != 1:
        faults.append(f"exit code {side.get('exit_code')} (signal {side.get('signal')}), want 1")
    err = side.get("stderr", [])
    if len(err) != 1:
        faults.append(f"want exactly one stderr line, got {err[:4]}")
    if not err or not err[-1].startswith("Error: ") or not re.search(pattern, err[-1]):
        faults.append(f"stderr {err[-1:]} does not match /{pattern}/")
    if any(r["text"] == "===== NORVALE STATE =====" for r in side["records"]):
        faults.append("final state block printed on a failed run")
    return faults


def check_no_line(side: dict, text: str) -> list[str]:
    return [f"line {text!r} was printed"] if any(r["text"] == text for r in side["records"]) else []


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser()
    p.add_argument("summary")
    p.add_argument("--norvale-pass", action="append", default=[], choices=["a", "b"])
    p.add_argument("--aiortc-pass", action="append", default=[], choices=["a", "b"])
    p.add_argument("--bytes-match", action="store_true")
    p.add_argument("--exit", nargs=2, action="append", default=[], metavar=("SIDE", "CODE"))
    p.add_argument("--error", nargs=2, action="append", default=[], metavar=("SIDE", "REGEX"))
    p.add_argument("--no-line", nargs=2, action="append", default=[], metavar=("SIDE", "TEXT"))
    p.add_argument("--killed", action="append", default=[], choices=["a", "b"])
    p.add_argument("--max-elapsed", type=float)
    a = p.parse_args(argv)
    with open(a.summary) as f:
        s = json.load(f)
    checks = []
    for side in a.norvale_pass:
        checks.append((f"{side}: norvale run passes as {ROLE_OF[side]}", check_norvale_pass(s[side], ROLE_OF[side])))
    for side in a.aiortc_pass:
        checks.append((f"{side}: aiortc peer passes", check_aiortc_pass(s[side])))
    if a.bytes_match:
        checks.append(("payload bytes received equal the other side's sent", check_bytes_match(s)))
    for side, code in a.exit:
        got = s[side].get("exit_code")
        checks.append((f"{side}: exit code {code}", [] if str(got) == code else [f"got {got}"]))
    for side, pattern in a.error:
        checks.append((f"{side}: fails with /{pattern}/", check_error(s[side], pattern)))
    for side, text in a.no_line:
        checks.append((f"{side}: no line {text!r}", check_no_line(s[side], text)))
    for side in a.killed:
        checks.append((f"{side}: killed by the driver", [] if s[side].get("killed_by_driver") else ["it ended by itself"]))
    if a.max_elapsed is not None:
        checks.append((f"whole run within {a.max_elapsed} s",
                       [] if s["elapsed_s"] <= a.max_elapsed else [f"took {s['elapsed_s']} s"]))
    failed = 0
    for name, faults in checks:
        print(("ok   - " if not faults else "FAIL - ") + name)
        for fault in faults:
            print(f"       {fault}")
        failed += bool(faults)
    if s.get("error") or s.get("timed_out"):
        print(f"note - driver: error={s.get('error')} timed_out={s.get('timed_out')}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
