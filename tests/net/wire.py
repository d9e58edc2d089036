#!/usr/bin/python3
"""An impaired wire between two interfaces of one namespace: a user-space delay line.

Every Ethernet frame that arrives on one interface leaves on the other. IPv4 UDP frames that
arrive on the host side (the host's egress) are impaired: dropped with probability --loss,
otherwise held for --delay ms plus a uniform jitter of +-jitter ms, and with probability
--reorder held --reorder-gap ms longer, so that frames sent after them overtake them. Everything
else (ARP, and the whole other direction) passes at once. The kernel has no netem and nftables
here has no queue statement, so this stands in for both: packet sockets see a frame before the
kernel of this namespace does anything with it, and this namespace holds no address, so only
what is sent here goes on.

UDP checksums are recomputed on the way through: a veth hands over locally made packets with
only the pseudo-header sum filled in (checksum offload), and a frame re-sent from user space
keeps nothing of that state.

One line per impaired frame goes to --log, as it is dropped or released:
    <CLOCK_MONOTONIC s> <arrival number> <stun|dtls|rtp|rtcp|other> <drop|pass> <held ms>
A frame passed after one that arrived later than it counts as reordered (it was overtaken).
The process ends on SIGTERM or SIGINT, or after --max-seconds, whichever comes first.
"""
from __future__ import annotations

import argparse
import array
import heapq
import random
import select
import signal
import socket
import sys
import time

ETH_P_ALL = 0x0003
ETH_P_IP = 0x0800
PACKET_OUTGOING = 4


def kind_of(payload: bytes) -> str:
    # RFC 7983: the first byte tells STUN, DTLS and RTP/RTCP apart; RTCP by its packet type.
    if not payload:
        return "other"
    b = payload[0]
    if b <= 3:
        return "stun"
    if 20 <= b <= 63:
        return "dtls"
    if 128 <= b <= 191:
        return "rtcp" if len(payload) > 1 and 192 <= payload[1] <= 223 else "rtp"
    return "other"


def ones_sum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    s = sum(array.array("H", data))  # host order; the fold below is byte-order neutral
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s


def udp_frame(frame: bytes) -> tuple[int, int] | None:
    """(IP header offset, UDP header offset) of an unfragmented IPv4 UDP frame, else None."""
    if len(frame) < 14 + 20 + 8 or int.from_bytes(frame[12:14], "big") != ETH_P_IP:
        return None
    ip = 14
    ihl = (frame[ip] & 0x0F) * 4
    if frame[ip] >> 4 != 4 or frame[ip + 9] != 17 or ihl < 20:
        return None
    if int.from_bytes(frame[ip + 6:ip + 8], "big") & 0x3FFF:  # a fragment
        return None
    udp = ip + ihl
    if len(frame) < udp + 8:
        return None
    return ip, udp


def fix_udp_checksum(frame: bytes, ip: int, udp: int) -> bytes:
    total = int.from_bytes(frame[ip + 2:ip + 4], "big")
    ulen = int.from_bytes(frame[udp + 4:udp + 6], "big")
    if ulen < 8 or udp + ulen > len(frame) or ip + total < udp + ulen:
        return frame
    seg = bytearray(frame[udp:udp + ulen])
    seg[6:8] = b"\0\0"
    pseudo = frame[ip + 12:ip + 20] + bytes([0, 17]) + ulen.to_bytes(2, "big")
    s = ones_sum(pseudo + bytes(seg))
    c = (~s) & 0xFFFF
    # ones_sum works in host order: store it the same way it was summed.
    csum = array.array("H", [c]).tobytes()
    if csum == b"\0\0":
        csum = b"\xff\xff"  # zero means "no checksum" in UDP over IPv4
    out = bytearray(frame)
    out[udp + 6:udp + 8] = csum
    return bytes(out)


def open_if(name: str) -> socket.socket:
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((name, ETH_P_ALL))
    s.setblocking(False)
    return s


class Stop(Exception):
    pass


def main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host-if", required=True, help="interface toward the host (its egress is impaired)")
    p.add_argument("--net-if", required=True, help="interface toward the network")
    p.add_argument("--delay", type=float, default=0.0, help="one-way delay, ms")
    p.add_argument("--jitter", type=float, default=0.0, help="uniform jitter around the delay, +- ms")
    p.add_argument("--reorder", type=float, default=0.0, help="share of frames held back further, 0..1")
    p.add_argument("--reorder-gap", type=float, default=50.0, help="extra hold of such a frame, ms")
    p.add_argument("--loss", type=float, default=0.0, help="share of frames dropped, 0..1")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", help="file created once both interfaces are open")
    p.add_argument("--max-seconds", type=float, default=600.0)
    a = p.parse_args(argv)
    for name in ("loss", "reorder"):
        if not 0.0 <= getattr(a, name) <= 1.0:
            p.error(f"--{name} is a share between 0 and 1")
    if a.jitter > a.delay:
        p.error("--jitter may not exceed --delay")

    def stop(_signum, _frame):
        raise Stop()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    rng = random.Random(a.seed)
    host, net = open_if(a.host_if), open_if(a.net_if)
    log = open(a.log, "w", buffering=1)
    if a.ready:
        open(a.ready, "w").close()

    end = time.monotonic() + a.max_seconds
    held: list[tuple[float, int, bytes, str, float]] = []  # (release time, arrival number, frame, kind, arrival time)
    arrivals = 0
    latest_passed = -1
    counts = {"arrived": 0, "dropped": 0, "passed": 0, "reordered": 0}

    def send(sock: socket.socket, frame: bytes) -> None:
        try:
            sock.send(frame)
        except (BlockingIOError, OSError):
            pass  # a full or vanished link loses the frame, as a wire would

    def from_host(frame: bytes, now: float) -> None:
        nonlocal arrivals
        u = udp_frame(frame)
        if u is None:
            send(net, frame)
            return
        frame = fix_udp_checksum(frame, *u)
        kind = kind_of(frame[u[1] + 8:])
        n = arrivals
        arrivals += 1
        counts["arrived"] += 1
        if rng.random() < a.loss:
            counts["dropped"] += 1
            log.write(f"{now:.6f} {n} {kind} drop 0\n")
            return
        hold = a.delay + (rng.uniform(-a.jitter, a.jitter) if a.jitter else 0.0)
        if a.reorder and rng.random() < a.reorder:
            hold += a.reorder_gap
        heapq.heappush(held, (now + hold / 1000.0, n, frame, kind, now))

    def release(now: float) -> None:
        nonlocal latest_passed
        while held and held[0][0] <= now:
            _, n, frame, kind, came = heapq.heappop(held)
            send(net, frame)
            counts["passed"] += 1
            if n < latest_passed:
                counts["reordered"] += 1
            latest_passed = max(latest_passed, n)
            log.write(f"{now:.6f} {n} {kind} pass {(now - came) * 1000.0:.1f}\n")

    def drain(sock: socket.socket, now: float) -> None:
        for _ in range(256):  # bounded: the loop comes back for the rest
            try:
                frame, addr = sock.recvfrom(65535)
            except BlockingIOError:
                return
            if addr[2] == PACKET_OUTGOING:
                continue  # what this process itself sent
            if sock is host:
                from_host(frame, now)
            else:
                u = udp_frame(frame)
                send(host, fix_udp_checksum(frame, *u) if u else frame)

    try:
        while True:
            now = time.monotonic()
            if now >= end:
                break
            timeout = min(end - now, 0.5)
            if held:
                timeout = max(0.0, min(timeout, held[0][0] - now))
            readable, _, _ = select.select([host, net], [], [], timeout)
            now = time.monotonic()
            for sock in readable:
                drain(sock, now)
            release(time.monotonic())
    except Stop:
        pass
    finally:
        print(" ".join(f"{k}={v}" for k, v in counts.items()), file=sys.stderr)
        log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
