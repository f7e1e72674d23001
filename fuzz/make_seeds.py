#!/usr/bin/env python3
"""Builds the fuzzers' seed corpora from the pcap fixtures in tests/data.

usage: make_seeds.py OUT_DIR [PCAP...]

Writes OUT_DIR/<target>/<n> for the targets packet, http_first_line,
http_parser, flows and tcp_stream, in the input formats their sources describe. The
configuration-file seeds are hand-written files under fuzz/seeds/.
"""
import hashlib
import os
import struct
import sys

MAX_STREAM = 0x7FFF  # cut positions are 15 bits
METHODS = {b'GET', b'HEAD', b'POST', b'PUT', b'DELETE', b'TRACE', b'OPTIONS', b'CONNECT',
           b'PATCH', b'TRACK'}
MAX_PACKET_SEEDS_PER_FILE = 150


def frames(path):
    data = open(path, 'rb').read()
    if len(data) < 24:
        return
    magic = struct.unpack('<I', data[:4])[0]
    endian = '<' if magic in (0xA1B2C3D4, 0xA1B23C4D) else '>'
    linktype = struct.unpack(endian + 'I', data[20:24])[0]
    if linktype != 1:
        return
    pos = 24
    while pos + 16 <= len(data):
        _, _, incl, _ = struct.unpack(endian + 'IIII', data[pos:pos + 16])
        pos += 16
        yield data[pos:pos + incl]
        pos += incl


def tcp_of(frame):
    """(key, direction tuple, seq, flags, payload) of an Ethernet/IPv4/TCP frame, or None."""
    off = 14
    etype = struct.unpack('!H', frame[12:14])[0] if len(frame) >= 14 else 0
    while etype == 0x8100 and len(frame) >= off + 4:
        etype = struct.unpack('!H', frame[off + 2:off + 4])[0]
        off += 4
    if etype != 0x0800 or len(frame) < off + 20:
        return None
    ihl = (frame[off] & 15) * 4
    total = struct.unpack('!H', frame[off + 2:off + 4])[0]
    if frame[off + 9] != 6:
        return None
    frag = struct.unpack('!H', frame[off + 6:off + 8])[0]
    if frag & 0x3FFF:
        return None
    src, dst = frame[off + 12:off + 16], frame[off + 16:off + 20]
    t = off + ihl
    if len(frame) < t + 20:
        return None
    sport, dport, seq = struct.unpack('!HHI', frame[t:t + 8])
    doff = (frame[t + 12] >> 4) * 4
    flags = frame[t + 13]
    payload = frame[t + doff:off + total]
    a, b = (src, sport), (dst, dport)
    key = (min(a, b), max(a, b))
    return key, (a, b), seq, flags, payload


def erspan(inner):
    """inner wrapped in Ethernet / IPv4 / GRE 0x22EB / 12-byte ERSPAN III header."""
    gre = struct.pack('!HH', 0, 0x22EB)
    ers = bytes([0x20, 0x00, 0x00, 0x01]) + bytes(8)
    body = gre + ers + inner
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(body), 1, 0, 64, 47, 0,
                     bytes([192, 168, 9, 1]), bytes([192, 168, 9, 2]))
    eth = bytes([2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1]) + b'\x08\x00'
    return eth + ip + body


def ipv6(frame):
    """The IPv4/TCP frame as IPv6/TCP (addresses mapped into 2001:db8::/96)."""
    t = tcp_of(frame)
    if t is None:
        return None
    ihl = (frame[14] & 15) * 4
    total = struct.unpack('!H', frame[16:18])[0]
    seg = frame[14 + ihl:14 + total]
    src = bytes.fromhex('20010db8000000000000000000000000')[:12] + frame[26:30]
    dst = bytes.fromhex('20010db8000000000000000000000000')[:12] + frame[30:34]
    ip = struct.pack('!IHBB', 0x60000000, len(seg), 6, 64) + src + dst
    return frame[:12] + b'\x86\xdd' + ip + seg


def write(out, target, blob, written):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    name = hashlib.sha1(blob).hexdigest()[:16]
    if (target, name) in written:
        return
    written.add((target, name))
    with open(os.path.join(d, name), 'wb') as f:
        f.write(blob)


def main():
    out = sys.argv[1]
    written = set()
    for path in sys.argv[2:]:
        all_frames = list(frames(path))
        conns = {}
        packet_seeds = 0
        for fr in all_frames:
            if len(fr) <= 2048 and packet_seeds < MAX_PACKET_SEEDS_PER_FILE:
                t = tcp_of(fr)
                # Frames with payload, handshakes and every non-TCP frame.
                if t is None or t[4] or t[3] & 0x07:
                    write(out, 'packet', fr, written)
                    packet_seeds += 1
                    if t is not None and t[4] and packet_seeds % 8 == 1:
                        write(out, 'packet', erspan(fr), written)
                        write(out, 'packet', erspan(erspan(fr)), written)
                        write(out, 'packet', ipv6(fr), written)
            t = tcp_of(fr)
            if t is None:
                continue
            conns.setdefault(t[0], []).append((fr, t))
            if t[4]:
                head = t[4].split(b'\r\n\r\n', 1)[0] + b'\r\n\r\n'
                if head.startswith(b'HTTP/') or head.split(b' ', 1)[0] in METHODS:
                    write(out, 'http_first_line', b'\x00' + head, written)
                    write(out, 'http_first_line', b'\x07' + head, written)
        # Every fragment train of the file as one flow input (fragments are
        # skipped by tcp_of).
        frag = [fr for fr in all_frames if tcp_of(fr) is None]
        for i in range(0, len(frag), 32):
            blob = b''.join(struct.pack('!H', len(fr)) + fr for fr in frag[i:i + 32])
            write(out, 'flows', blob, written)
        for key, items in conns.items():
            # flows: the connection's frames, at most 48 per seed.
            for i in range(0, min(len(items), 192), 48):
                blob = b''.join(struct.pack('!H', len(fr)) + fr for fr, _ in items[i:i + 48])
                write(out, 'flows', blob, written)
                # The same with a clock step at the end: idle clean-up.
                write(out, 'flows', blob + b'\xff\xff', written)
                if i == 0:
                    # Mirrored through ERSPAN, and over IPv6.
                    wrapped = [erspan(fr) for fr, _ in items[:48]]
                    write(out, 'flows', b''.join(struct.pack('!H', len(w)) + w for w in wrapped), written)
                    six = [ipv6(fr) for fr, _ in items[:48]]
                    write(out, 'flows', b''.join(struct.pack('!H', len(w)) + w for w in six), written)
            # http_parser: the two byte streams in capture order, one piece
            # per change of direction (first packet's sender is the client).
            client = items[0][1][1][0]
            seen = set()
            pieces = []
            for _, (_, (a, _), seq, _, payload) in items:
                if not payload or (a, seq) in seen:
                    continue
                seen.add((a, seq))
                fromServer = a != client
                if pieces and pieces[-1][0] == fromServer:
                    pieces[-1][1] += payload
                else:
                    pieces.append([fromServer, bytearray(payload)])
            if not pieces:
                continue
            # tcp_stream: the same pieces as in-order segments of connection
            # 0 (or 1 for port 8080), 255 bytes at most each, then a FIN
            # from each side.
            conn = 1 if 8080 in (key[0][1], key[1][1]) else 0
            recs = bytearray()
            for fromServer, data in pieces:
                for j in range(0, min(len(data), 4096), 255):
                    chunk = data[j:j + 255]
                    recs += bytes([conn | (4 if fromServer else 0), 0, 0, len(chunk)]) + chunk
            fins = bytes([conn | (3 << 3), 0, 0, 0, conn | 4 | (3 << 3), 0, 0, 0])
            write(out, 'tcp_stream', bytes(recs), written)
            write(out, 'tcp_stream', bytes(recs) + fins, written)
            write(out, 'tcp_stream', bytes(recs) + b'\xff', written)
            stream, cuts, first = bytearray(), [], pieces[0][0]
            for fromServer, data in pieces:
                if len(stream) + len(data) > MAX_STREAM:
                    data = data[:MAX_STREAM - len(stream)]
                if stream and len(cuts) < 7:
                    cuts.append(len(stream) | (0x8000 if fromServer else 0))
                elif stream:
                    break
                stream += data
                if len(stream) >= MAX_STREAM:
                    break
            opts = (len(cuts) << 3) | (4 if first else 0)
            blob = bytes([opts]) + b''.join(struct.pack('!H', c) for c in cuts) + bytes(stream)
            write(out, 'http_parser', blob, written)
            write(out, 'http_parser', bytes([opts | 3]) + blob[1:], written)
    return 0


if __name__ == '__main__':
    sys.exit(main())
