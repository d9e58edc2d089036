#!/usr/bin/python3
"""Cases for expect.py: made-up consoles, one good run per role and faults planted in it."""
import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import expect  # noqa: E402


def out(text, kind="line"):
    return {"t": 0.0, "stream": "out", "kind": kind, "text": text}


def good_run(role):
    """A successful console as the program prints it, with handler lines interleaved."""
    r = [out(t) for t in expect.BANNER]
    r += [out(f"ROLE={role}"), out("PEER_BUILD=PASS"), out("LOCAL_AUDIO_TRACK_ADD=PASS")]
    gathering = [out("ICE_GATHERING_STATE=Gathering"), out("ICE_GATHERING_STATE=Complete")]
    if role == "offer":
        r += gathering
        r += [out("SIGNAL_FILE_CREATED=norvale-offer.json"), out("COPY norvale-offer.json TO ANSWER MACHINE."),
              out("ENTER ANSWER JSON PATH: ", "prompt"), out("REMOTE_ANSWER_APPLIED=PASS")]
    else:
        r += [out("ENTER OFFER JSON PATH: ", "prompt"), out("REMOTE_OFFER_APPLIED=PASS")]
        r += gathering
        r += [out("SIGNAL_FILE_CREATED=norvale-answer.json"), out("COPY norvale-answer.json TO OFFER MACHINE.")]
    r += [out("CONNECTION_STATE=Connecting"), out("REMOTE_TRACK=OBSERVED"), out("CONNECTION_STATE=Connected"),
          out("WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS"), out("REMOTE_AUDIO_TRACK=PASS"),
          out("RTP_PACKETS_RECEIVED=100"), out("RTP_PACKETS_SENT=100"), out("RTP_PAYLOAD_BYTES_RECEIVED=15980"),
          out("RTP_PAYLOAD_BYTES_SENT=16010"), out("OPUS_DECODED_SAMPLES=192000"),
          out("OPUS_DECODED_NONZERO_SAMPLES=191000"), out("CONNECTION_STATE=Closed")]
    r += [out(t) for t in expect.FINAL_BLOCK]
    return {"exit_code": 0, "signal": None, "stderr": [], "records": r,
            "status": {"RTP_PAYLOAD_BYTES_RECEIVED": "15980", "RTP_PAYLOAD_BYTES_SENT": "16010"}}


def texts(side):
    return [r["text"] for r in side["records"]]


def drop(text):
    def f(side):
        side["records"] = [r for r in side["records"] if r["text"] != text]
    return f


def replace(old, new):
    def f(side):
        for r in side["records"]:
            if r["text"] == old:
                r["text"] = new
                return
        raise AssertionError(f"{old!r} not in the console")
    return f


def swap(x, y):
    def f(side):
        t = texts(side)
        i, j = t.index(x), t.index(y)
        side["records"][i], side["records"][j] = side["records"][j], side["records"][i]
    return f


def move_before(x, y):
    def f(side):
        t = texts(side)
        rec = side["records"].pop(t.index(x))
        side["records"].insert(texts(side).index(y), rec)
    return f


def setitem(key, value):
    def f(side):
        side[key] = value
    return f


def append(rec):
    def f(side):
        side["records"].append(rec)
    return f


class NorvalePass(unittest.TestCase):
    def test_good_runs_pass(self):
        for role in ("offer", "answer"):
            with self.subTest(role=role):
                self.assertEqual(expect.check_norvale_pass(good_run(role), role), [])

    def test_handler_lines_may_fall_anywhere_after_the_role(self):
        side = good_run("offer")
        # The sender's two lines after the receiver's four, a handler line inside the final block
        # and another before PEER_BUILD: all allowed.
        move_before("RTP_PACKETS_SENT=100", "CONNECTION_STATE=Closed")(side)
        move_before("RTP_PAYLOAD_BYTES_SENT=16010", "CONNECTION_STATE=Closed")(side)
        move_before("CONNECTION_STATE=Closed", "===== NORVALE STATE =====")(side)
        move_before("ICE_GATHERING_STATE=Gathering", "PEER_BUILD=PASS")(side)
        self.assertEqual(expect.check_norvale_pass(side, "offer"), [])

    def test_faults_are_found(self):
        cases = [
            ("offer", "exit code", setitem("exit_code", 1)),
            ("offer", "standard error", setitem("stderr", ["Error: x"])),
            ("offer", "flow line 1", drop("NORVALE=RUNNING")),
            ("offer", "flow line 7", replace(expect.STUN_LINE, "STUN_SERVER=stun.example.org:19302")),
            ("offer", "flow line 9", replace("ROLE=offer", "ROLE=answer")),
            ("answer", "flow line 12", drop("ENTER OFFER JSON PATH: ")),
            ("offer", "flow line", swap("SIGNAL_FILE_CREATED=norvale-offer.json",
                                        "COPY norvale-offer.json TO ANSWER MACHINE.")),
            ("answer", "flow line", swap("REMOTE_OFFER_APPLIED=PASS", "SIGNAL_FILE_CREATED=norvale-answer.json")),
            ("offer", "flow line", replace("OPUS_DECODED_SAMPLES=192000", "OPUS_DECODED_SAMPLES=191040")),
            ("offer", "flow line", replace("RTP_PACKETS_RECEIVED=100", "RTP_PACKETS_RECEIVED=99")),
            ("offer", "flow line", replace("OPUS_DECODED_NONZERO_SAMPLES=191000", "OPUS_DECODED_NONZERO_SAMPLES=0")),
            ("offer", "flow line", drop("IMPLEMENTATION_FREEZE=FALSE")),
            ("offer", "missing", drop("NORVALE=PASS")),
            ("offer", "after NORVALE=PASS", append(out("NORVALE=PASS"))),
            ("offer", "line end", append(out("NORV", "partial"))),
            ("offer", "no 'ICE_GATHERING_STATE=Complete'", drop("ICE_GATHERING_STATE=Complete")),
            ("offer", "comes after", move_before("SIGNAL_FILE_CREATED=norvale-offer.json",
                                                 "ICE_GATHERING_STATE=Complete")),
            ("answer", "comes after", move_before("WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS",
                                                  "CONNECTION_STATE=Connected")),
            ("offer", "comes after", move_before("REMOTE_AUDIO_TRACK=PASS", "REMOTE_TRACK=OBSERVED")),
            ("offer", "before the ROLE line", move_before("CONNECTION_STATE=Connecting", "ROLE=offer")),
            ("offer", "sender lines", drop("RTP_PACKETS_SENT=100")),
            ("offer", "sender lines", replace("RTP_PACKETS_SENT=100", "RTP_PACKETS_SENT=99")),
            ("offer", "sender lines", swap("RTP_PACKETS_SENT=100", "RTP_PAYLOAD_BYTES_SENT=16010")),
            ("offer", "no payload", replace("RTP_PAYLOAD_BYTES_SENT=16010", "RTP_PAYLOAD_BYTES_SENT=0")),
            ("offer", "before REMOTE_AUDIO_TRACK", move_before("RTP_PACKETS_SENT=100", "REMOTE_AUDIO_TRACK=PASS")),
            ("offer", "inside the final state block", move_before("RTP_PAYLOAD_BYTES_SENT=16010", "NORVALE=PASS")),
        ]
        for role, want, plant in cases:
            with self.subTest(role=role, want=want, plant=plant.__qualname__):
                side = good_run(role)
                plant(side)
                faults = expect.check_norvale_pass(side, role)
                self.assertTrue(any(want in f for f in faults), faults)


class OtherChecks(unittest.TestCase):
    def test_bytes_must_cross_match(self):
        a, b = good_run("offer"), good_run("answer")
        a["status"] = {"RTP_PAYLOAD_BYTES_RECEIVED": "100", "RTP_PAYLOAD_BYTES_SENT": "200"}
        b["status"] = {"RTP_PAYLOAD_BYTES_RECEIVED": "200", "RTP_PAYLOAD_BYTES_SENT": "100"}
        self.assertEqual(expect.check_bytes_match({"a": a, "b": b}), [])
        for side, key, value in (("a", "RTP_PAYLOAD_BYTES_RECEIVED", "101"), ("b", "RTP_PAYLOAD_BYTES_SENT", None)):
            with self.subTest(side=side, key=key):
                s = {"a": copy.deepcopy(a), "b": copy.deepcopy(b)}
                if value is None:
                    del s[side]["status"][key]
                else:
                    s[side]["status"][key] = value
                self.assertNotEqual(expect.check_bytes_match(s), [])

    def test_error_check(self):
        failed = {"exit_code": 1, "stderr": ['Error: Custom { kind: Other, error: "WEBRTC_CONNECTION_TIMEOUT" }'],
                  "records": [out("ROLE=answer")]}
        self.assertEqual(expect.check_error(failed, r'error: "WEBRTC_CONNECTION_TIMEOUT"'), [])
        cases = [
            ("pattern", r"NotFound", None),
            ("exit code", r"TIMEOUT", setitem("exit_code", 0)),
            ("exactly one", r"TIMEOUT", setitem("stderr", ["USAGE:", 'Error: "WEBRTC_CONNECTION_TIMEOUT"'])),
            ("does not match", r"TIMEOUT", setitem("stderr", ["WEBRTC_CONNECTION_TIMEOUT"])),
            ("final state block", r"TIMEOUT", append(out("===== NORVALE STATE ====="))),
        ]
        for name, pattern, plant in cases:
            with self.subTest(name=name):
                side = copy.deepcopy(failed)
                if plant:
                    plant(side)
                self.assertNotEqual(expect.check_error(side, pattern), [])

    def test_aiortc_check(self):
        good = {"exit_code": 0, "status": {"AIORTC_CONNECTED": "PASS", "AIORTC_FRAMES_RECEIVED": "96",
                                           "AIORTC_TONE_HZ": "440"}}
        self.assertEqual(expect.check_aiortc_pass(good), [])
        for key, value in (("AIORTC_CONNECTED", "FAIL"), ("AIORTC_FRAMES_RECEIVED", "89"),
                           ("AIORTC_TONE_HZ", "880"), ("AIORTC_TONE_HZ", "0")):
            with self.subTest(key=key, value=value):
                side = copy.deepcopy(good)
                side["status"][key] = value
                self.assertNotEqual(expect.check_aiortc_pass(side), [])


if __name__ == "__main__":
    unittest.main()
