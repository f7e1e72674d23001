#!/usr/bin/env python3
"""Both ends of the reassembly fixture traffic (see gen_reasm_fixtures.sh).

server HOST PORT  answers two requests on one connection, then closes.
client HOST PORT  GET /big (1,000,000-byte body), then POST /upload (30,000 bytes).
udp HOST PORT     sends one 4,000-byte datagram (fragmented at MTU 1500).

The bytes are fixed; tcp_reassembly_pcap_test.cpp states the same texts.
"""
import socket
import sys

BIG = 1000000
UPLOAD = 30000


def big_body():
    return bytes(ord('a') + ((i * 31 + i // 97) % 26) for i in range(BIG))


def upload_body():
    return bytes(ord('A') + (i * 7 % 26) for i in range(UPLOAD))


REQ1 = b"GET /big HTTP/1.1\r\nHost: fixture\r\nUser-Agent: reasm-peer\r\n\r\n"
RESP1_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n"
REQ2_HEAD = b"POST /upload HTTP/1.1\r\nHost: fixture\r\nContent-Type: text/plain\r\nContent-Length: 30000\r\n\r\n"
RESP2 = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nok 30000\n"


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("peer closed early")
        data += chunk
    return data


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(1)
        if not chunk:
            raise EOFError("peer closed early")
        data += chunk
    return data


def server(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as ls:
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind((host, port))
        ls.listen(1)
        ls.settimeout(30)
        conn, _ = ls.accept()
        with conn:
            conn.settimeout(30)
            assert read_head(conn) == REQ1
            conn.sendall(RESP1_HEAD + big_body())
            assert read_head(conn) == REQ2_HEAD
            assert read_exact(conn, UPLOAD) == upload_body()
            conn.sendall(RESP2)
            conn.shutdown(socket.SHUT_WR)
            while conn.recv(4096):
                pass


def client(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.create_connection((host, port), timeout=30) as conn:
        conn.sendall(REQ1)
        assert read_exact(conn, len(RESP1_HEAD) + BIG) == RESP1_HEAD + big_body()
        conn.sendall(REQ2_HEAD + upload_body())
        assert read_exact(conn, len(RESP2)) == RESP2
        assert conn.recv(1) == b""


def udp(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        payload = bytes((i * 13) & 0xFF for i in range(4000))
        s.sendto(payload, (host, port))


if __name__ == "__main__":
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    {"server": server, "client": client, "udp": udp}[mode](host, port)
