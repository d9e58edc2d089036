#!/usr/bin/python3
"""Checks a signal file that norvale wrote: the exact four-line layout and what its SDP offers.

  signal_check.py FILE --type offer|answer [--host ADDR] [--srflx ADDR | --no-srflx]

Prints one line per fault and exits 1 if there is any. --host names the address every host
candidate must carry; --srflx the address at least one server-reflexive candidate must carry;
--no-srflx forbids server-reflexive candidates.
"""
from __future__ import annotations

import argparse
import ipaddress
import json
import re
import sys

OPUS_PT = "111"
TWCC_URI = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"
SSRC = "324478056"  # 0x13572468, the same on both sides
CANDIDATE_RE = re.compile(
    r"^a=candidate:(\S+) 1 UDP ([0-9]+) ([0-9.]+) ([0-9]+) typ (host|srflx)"
    r"(?: raddr ([0-9.]+) rport ([0-9]+))?$")


def layout_faults(raw: bytes, want_type: str) -> tuple[list[str], str | None]:
    """The file as written: brace, type line, sdp line, brace, no line end after the last."""
    try:
        doc = json.loads(raw)
    except ValueError as e:
        return [f"not JSON: {e}"], None
    if not isinstance(doc, dict) or list(doc) != ["type", "sdp"]:
        return [f"want an object with type then sdp, got {doc!r:.80}"], None
    faults = []
    if doc["type"] != want_type:
        faults.append(f"type {doc['type']!r}, want {want_type!r}")
    sdp = doc["sdp"]
    if not isinstance(sdp, str):
        return faults + ["sdp is not a string"], None
    # json.dumps escapes exactly as the writer must for ASCII text: \r \n \" \\ and \u00XX.
    want = ('{\n  "type": ' + json.dumps(doc["type"]) + ',\n  "sdp": ' + json.dumps(sdp) + "\n}").encode()
    if not sdp.isascii():
        faults.append("sdp holds non-ASCII text")
    elif raw != want:
        faults.append("layout differs from the four-line form (brace, type, sdp, brace without line end)")
    return faults, sdp


def sdp_faults(sdp: str, host: str | None, srflx: str | None, no_srflx: bool) -> list[str]:
    faults = []
    if not sdp.endswith("\r\n") or "\n" in sdp.replace("\r\n", ""):
        faults.append("SDP lines are not all ended by CR LF")
    lines = sdp.split("\r\n")[:-1]
    if lines[:1] != ["v=0"]:
        faults.append(f"first line {lines[:1]}, want v=0")

    media = [i for i, l in enumerate(lines) if l.startswith("m=")]
    if len(media) != 1:
        return faults + [f"{len(media)} m= lines, want exactly one"]
    m = lines[media[0]].split(" ")
    if m[0] != "m=audio" or m[2:] != ["UDP/TLS/RTP/SAVPF", OPUS_PT]:
        faults.append(f"media line {lines[media[0]]!r}, want m=audio with payload type {OPUS_PT} only")
    section = lines[media[0] + 1:]

    def having(prefix: str) -> list[str]:
        return [l for l in section if l.startswith(prefix)]

    if having("a=rtpmap:") != [f"a=rtpmap:{OPUS_PT} opus/48000/2"]:
        faults.append(f"rtpmap lines {having('a=rtpmap:')}, want only opus/48000/2 on {OPUS_PT}")
    if having("a=fmtp:"):
        faults.append(f"fmtp lines {having('a=fmtp:')}, want none")
    if having("a=rtcp-fb:") != [f"a=rtcp-fb:{OPUS_PT} transport-cc"]:
        faults.append(f"rtcp-fb lines {having('a=rtcp-fb:')}, want only transport-cc")
    extmaps = [l for l in having("a=extmap:") if re.fullmatch(r"a=extmap:[0-9]+ " + re.escape(TWCC_URI), l)]
    if len(extmaps) != 1:
        faults.append(f"extmap lines {having('a=extmap:')}, want the transport-wide-cc one once")
    if having("a=msid:") != ["a=msid:norvale-stream norvale-track"]:
        faults.append(f"msid lines {having('a=msid:')}, want a=msid:norvale-stream norvale-track")
    ssrc = having("a=ssrc:")
    if not ssrc or any(not l.startswith(f"a=ssrc:{SSRC} ") for l in ssrc):
        faults.append(f"ssrc lines {ssrc}, want a=ssrc:{SSRC} only")
    if "a=rtcp-mux" not in section:
        faults.append("no a=rtcp-mux")

    cands = having("a=candidate:")
    if not cands:
        faults.append("no candidates")
    kinds = []
    for c in cands:
        hit = CANDIDATE_RE.match(c)
        if not hit:
            faults.append(f"candidate {c!r} is not an IPv4 UDP host or srflx candidate of component 1")
            continue
        addr, kind = hit.group(3), hit.group(5)
        kinds.append((kind, addr))
        ip = ipaddress.IPv4Address(addr)
        if ip.is_loopback or ip.is_link_local or ip.is_unspecified:
            faults.append(f"candidate on {addr}")
        if kind == "host" and host is not None and addr != host:
            faults.append(f"host candidate on {addr}, want {host}")
        if kind == "srflx" and no_srflx:
            faults.append(f"server-reflexive candidate {c!r} where STUN cannot answer")
    if host is not None and ("host", host) not in kinds:
        faults.append(f"no host candidate on {host}")
    if srflx is not None and ("srflx", srflx) not in kinds:
        faults.append(f"no server-reflexive candidate on {srflx}")
    ends = [i for i, l in enumerate(section) if l == "a=end-of-candidates"]
    last_cand = max((i for i, l in enumerate(section) if l.startswith("a=candidate:")), default=-1)
    if len(ends) != 1 or ends[0] < last_cand:
        faults.append("want one a=end-of-candidates after the last candidate")
    return faults


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("--type", required=True, choices=["offer", "answer"])
    p.add_argument("--host")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--srflx")
    g.add_argument("--no-srflx", action="store_true")
    a = p.parse_args(argv)
    with open(a.file, "rb") as f:
        raw = f.read()
    faults, sdp = layout_faults(raw, a.type)
    if sdp is not None:
        faults += sdp_faults(sdp, a.host, a.srflx, a.no_srflx)
    for fault in faults:
        print(f"{a.file}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
