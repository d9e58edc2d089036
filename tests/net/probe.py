#!/usr/bin/python3
"""Small network probes for the lab's self-check; every wait is bounded.

  probe.py stun HOST PORT [--timeout S]     one STUN binding request; prints the mapped "addr:port",
                                            exit 0, or prints nothing and exits 1 without an answer
  probe.py udp-listen PORT [--timeout S]    exit 0 if a datagram arrives on 0.0.0.0:PORT in time
  probe.py udp-send HOST PORT               sends one datagram
"""
import argparse
import os
import socket
import struct
import sys

MAGIC = 0x2112A442


def stun(host: str, port: int, timeout: float) -> int:
    addr = socket.gethostbyname(host)
    txid = os.urandom(12)
    request = struct.pack("!HHI", 0x0001, 0, MAGIC) + txid
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(request, (addr, port))
        try:
            data, _ = s.recvfrom(2048)
        except (socket.timeout, OSError):
            return 1
    if len(data) < 20:
        return 1
    kind, length, magic = struct.unpack("!HHI", data[:8])
    if kind != 0x0101 or magic != MAGIC or data[8:20] != txid:
        return 1
    pos = 20
    while pos + 4 <= 20 + length and pos + 4 <= len(data):
        atype, alen = struct.unpack("!HH", data[pos:pos + 4])
        value = data[pos + 4:pos + 4 + alen]
        if atype == 0x0020 and alen >= 8 and value[1] == 1:  # XOR-MAPPED-ADDRESS, IPv4
            mport = struct.unpack("!H", value[2:4])[0] ^ (MAGIC >> 16)
            maddr = struct.unpack("!I", value[4:8])[0] ^ MAGIC
            print(f"{socket.inet_ntoa(struct.pack('!I', maddr))}:{mport}")
            return 0
        pos += 4 + ((alen + 3) & ~3)
    return 1


def udp_listen(port: int, timeout: float) -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("0.0.0.0", port))
        s.settimeout(timeout)
        try:
            s.recvfrom(2048)
        except socket.timeout:
            return 1
    return 0


def udp_send(host: str, port: int) -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.sendto(b"netlab-probe", (host, port))
        except OSError:
            return 1
    return 0


def main() -> int:
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    ps = sub.add_parser("stun")
    ps.add_argument("host")
    ps.add_argument("port", type=int)
    ps.add_argument("--timeout", type=float, default=2.0)
    pl = sub.add_parser("udp-listen")
    pl.add_argument("port", type=int)
    pl.add_argument("--timeout", type=float, default=1.5)
    pu = sub.add_parser("udp-send")
    pu.add_argument("host")
    pu.add_argument("port", type=int)
    a = p.parse_args()
    if a.cmd == "stun":
        return stun(a.host, a.port, a.timeout)
    if a.cmd == "udp-listen":
        return udp_listen(a.port, a.timeout)
    return udp_send(a.host, a.port)


if __name__ == "__main__":
    sys.exit(main())
