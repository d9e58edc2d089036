#!/usr/bin/python3
"""A third host that throws unwanted datagrams at both sides of a run.

Waits (bounded) for the two signal files of a run to appear, reads each side's host candidates and
ICE user fragment from them, and then sends to every candidate's address and port, at a bounded rate
for a bounded time, a rotating mix of:
  random     random bytes of every length from 0 to 1500 in turn
  stun       binding requests that carry the right USERNAME, USE-CANDIDATE and a valid FINGERPRINT,
             but a wrong MESSAGE-INTEGRITY or none at all
  dtls       DTLS 1.2 ClientHello records
  rtp        RTP packets with the run's SSRC and payload type, and a made-up authentication tag
  rtcp       RTCP sender reports with the run's SSRC, and a made-up SRTCP trailer
Prints one line of counts per kind at the end. Sends only to the addresses in the files, which in
the lab are namespace addresses.

Usage: hostile.py OFFER_FILE ANSWER_FILE [--wait S] [--duration S] [--rate PPS]
"""
from __future__ import annotations

import argparse
import binascii
import json
import os
import random
import re
import socket
import struct
import sys
import time

SSRC = 0x13572468
MAGIC = 0x2112A442
CANDIDATE_RE = re.compile(
    r"^a=candidate:\S+ 1 udp \d+ (\d+\.\d+\.\d+\.\d+) (\d+) typ host", re.IGNORECASE | re.MULTILINE)
UFRAG_RE = re.compile(r"^a=ice-ufrag:(\S+)", re.MULTILINE)


def read_side(path: str) -> tuple[str, list[tuple[str, int]]]:
    sdp = json.load(open(path, encoding="utf-8"))["sdp"]
    ufrag = UFRAG_RE.search(sdp)
    targets = sorted({(a, int(p)) for a, p in CANDIDATE_RE.findall(sdp)})
    return (ufrag.group(1) if ufrag else "x"), targets


def stun_attr(kind: int, value: bytes) -> bytes:
    pad = (4 - len(value) % 4) % 4
    return struct.pack("!HH", kind, len(value)) + value + b"\0" * pad


def stun_request(username: str, integrity: bool) -> bytes:
    attrs = stun_attr(0x0006, username.encode())
    attrs += stun_attr(0x0024, struct.pack("!I", 0x6E7F1EFF))  # PRIORITY
    attrs += stun_attr(0x0025, b"")  # USE-CANDIDATE
    attrs += stun_attr(0x802A, os.urandom(8))  # ICE-CONTROLLING
    if integrity:
        attrs += stun_attr(0x0008, os.urandom(20))  # made up: no key is known here
    tid = os.urandom(12)
    # FINGERPRINT is computed over the message with its own length already counted.
    length = len(attrs) + 8
    head = struct.pack("!HHI", 0x0001, length, MAGIC) + tid
    crc = binascii.crc32(head + attrs) ^ 0x5354554E
    return head + attrs + stun_attr(0x8028, struct.pack("!I", crc & 0xFFFFFFFF))


def dtls_client_hello() -> bytes:
    body = b"\xfe\xfd" + os.urandom(32) + b"\x00" + b"\x00"  # version, random, no session id, no cookie
    body += struct.pack("!H", 4) + b"\xc0\x2b\xc0\x2f" + b"\x01\x00"  # two suites, null compression
    ext = struct.pack("!HH", 0x000E, 5) + struct.pack("!H", 2) + b"\x00\x01" + b"\x00"  # use_srtp
    body += struct.pack("!H", len(ext)) + ext
    size = len(body).to_bytes(3, "big")
    handshake = b"\x01" + size + struct.pack("!H", 0) + (0).to_bytes(3, "big") + size + body
    return b"\x16\xfe\xff" + struct.pack("!H", 0) + (0).to_bytes(6, "big") + \
        struct.pack("!H", len(handshake)) + handshake


def rtp_packet(seq: int) -> bytes:
    return struct.pack("!BBHII", 0x80, 111, seq & 0xFFFF, seq * 960 & 0xFFFFFFFF, SSRC) + \
        os.urandom(60) + os.urandom(10)


def rtcp_packet() -> bytes:
    sr = struct.pack("!BBHI", 0x80, 200, 6, SSRC) + os.urandom(20)
    return sr + struct.pack("!I", 0x80000000 | random.randrange(1 << 31)) + os.urandom(10)


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("offer_file")
    p.add_argument("answer_file")
    p.add_argument("--wait", type=float, default=60.0, help="bound for the files to appear")
    p.add_argument("--duration", type=float, default=10.0, help="how long to send once both are there")
    p.add_argument("--rate", type=float, default=400.0, help="datagrams a second, all targets together")
    args = p.parse_args()

    deadline = time.monotonic() + args.wait
    while not (os.path.exists(args.offer_file) and os.path.exists(args.answer_file)):
        if time.monotonic() > deadline:
            print("hostile: the signal files did not appear", file=sys.stderr)
            return 1
        time.sleep(0.05)
    time.sleep(0.1)  # the writer may still be closing the file
    offer_ufrag, offer_targets = read_side(args.offer_file)
    answer_ufrag, answer_targets = read_side(args.answer_file)
    # Each side checks requests addressed to it: "its ufrag:the peer's ufrag".
    targets = [(t, f"{offer_ufrag}:{answer_ufrag}") for t in offer_targets] + \
              [(t, f"{answer_ufrag}:{offer_ufrag}") for t in answer_targets]
    if not targets:
        print("hostile: no host candidates in the files", file=sys.stderr)
        return 1

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    counts = {"random": 0, "stun": 0, "dtls": 0, "rtp": 0, "rtcp": 0}
    # Random bytes twice as often as the rest, so every length from 0 to 1500 is sent in time.
    kinds = ["random", "stun", "random", "dtls", "random", "rtp", "random", "rtcp"]
    gap = 1.0 / args.rate
    end = time.monotonic() + args.duration
    i = 0
    while time.monotonic() < end and i < int(args.duration * args.rate) + 1:
        (addr, username) = targets[i % len(targets)]
        kind = kinds[(i // len(targets)) % len(kinds)]
        if kind == "random":
            data = os.urandom(counts["random"] % 1501)
        elif kind == "stun":
            data = stun_request(username, integrity=counts["stun"] % 2 == 0)
        elif kind == "dtls":
            data = dtls_client_hello()
        elif kind == "rtp":
            data = rtp_packet(counts["rtp"])
        else:
            data = rtcp_packet()
        try:
            sock.sendto(data, addr)
            counts[kind] += 1
        except OSError:
            pass  # an unreachable port (the side has ended) is fine
        i += 1
        time.sleep(gap)
    print("hostile: sent " + " ".join(f"{k}={v}" for k, v in counts.items()) +
          f" to {len(targets)} sockets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
