#!/usr/bin/env python3
"""Writes COPIES copies of a keep-alive capture one after the other, each copy
with client ports of its own, so every copy is a new set of TCP connections
(a replayed copy with the old ports would only look like retransmissions).
The server port (80) stays; the TCP checksum is adjusted for the new port.

usage: expand_pcap.py IN.pcap COPIES OUT.pcap [FIRST_COPY]
FIRST_COPY (default 0) numbers the copies, so files written with disjoint
copy ranges can be sent at once without sharing a connection.
Prints: frames=<frames per copy> exchanges=<exchanges per copy> copies=N
"""
import struct
import sys

SERVER_PORT = 80
FIRST_PORT = 1024


def read_pcap(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        endian = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        endian = ">"
    else:
        raise SystemExit("%s: not a classic pcap file" % path)
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    if linktype != 1:
        raise SystemExit("%s: link type %d, want Ethernet" % (path, linktype))
    frames = []
    off = 24
    while off + 16 <= len(data):
        sec, frac, incl, orig = struct.unpack(endian + "IIII", data[off:off + 16])
        off += 16
        frames.append((sec, frac, bytes(data[off:off + incl]), orig))
        off += incl
    return data[:24], endian, frames


def tcp_offsets(frame):
    """(ip header offset, tcp header offset) of an IPv4/TCP frame, or None."""
    if len(frame) < 14 + 20 or frame[12:14] != b"\x08\x00":
        return None
    ip = 14
    ihl = (frame[ip] & 0x0F) * 4
    if frame[ip + 9] != 6 or len(frame) < ip + ihl + 20:
        return None
    return ip, ip + ihl


def csum_replace(csum, old, new):
    # One's-complement update of a checksum for one changed 16-bit word.
    s = (~csum & 0xFFFF) + (~old & 0xFFFF) + new
    s = (s & 0xFFFF) + (s >> 16)
    s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def main():
    src, copies, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    first = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    header, endian, frames = read_pcap(src)
    ports = []
    requests = responses = 0
    for _, _, frame, _ in frames:
        o = tcp_offsets(frame)
        if o is None:
            continue
        ip, tcp = o
        sport, dport = struct.unpack("!HH", frame[tcp:tcp + 4])
        client = dport if sport == SERVER_PORT else sport
        if client not in ports:
            ports.append(client)
        payload = frame[tcp + (frame[tcp + 12] >> 4) * 4:]
        if dport == SERVER_PORT and payload.startswith(b"GET "):
            requests += 1
        if sport == SERVER_PORT and payload.startswith(b"HTTP/1."):
            responses += 1
    index = {p: i for i, p in enumerate(ports)}
    if FIRST_PORT + (first + copies) * len(ports) > 65536:
        raise SystemExit("too many copies for %d connections" % len(ports))
    span = frames[-1][0] - frames[0][0] + 1
    with open(dst, "wb") as out:
        out.write(header)
        for k in range(first, first + copies):
            for sec, frac, frame, orig in frames:
                o = tcp_offsets(frame)
                if o is not None:
                    ip, tcp = o
                    b = bytearray(frame)
                    sport, dport = struct.unpack("!HH", b[tcp:tcp + 4])
                    at = tcp + 2 if sport == SERVER_PORT else tcp
                    old = dport if sport == SERVER_PORT else sport
                    new = FIRST_PORT + k * len(ports) + index[old]
                    struct.pack_into("!H", b, at, new)
                    c = struct.unpack("!H", b[tcp + 16:tcp + 18])[0]
                    struct.pack_into("!H", b, tcp + 16, csum_replace(c, old, new))
                    frame = bytes(b)
                out.write(struct.pack(endian + "IIII", sec + (k - first) * span, frac, len(frame), orig))
                out.write(frame)
    print("frames=%d exchanges=%d copies=%d" % (len(frames), min(requests, responses), copies))


if __name__ == "__main__":
    main()
