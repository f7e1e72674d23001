#!/usr/bin/env python3
"""HTTP/1.1 server for the flow-manager fixtures (http.server based).

Every answer is fixed, Date and Server included, so the tests can state the
records they expect as literals:

  GET  /chunked  200, chunked: "Hello, " "chunked " "world!\n" (3 chunks)
  POST /upload   200, body "got <n> bytes\n" after reading the whole body
  GET  /slow     200 after 0.3 s, body "slow <port of the client>\n"
  GET  /hang     no answer for 3 s, then the connection is closed

Usage: flows_server.py ADDRESS PORT
"""
import http.server
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def version_string(self):
        return "flows-peer"

    def date_time_string(self, timestamp=None):
        return "Wed, 16 Dec 2026 05:00:00 GMT"

    def log_message(self, format, *args):
        pass

    def send_text(self, body):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"Hello, ", b"chunked ", b"world!\n"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
        elif self.path == "/slow":
            time.sleep(0.3)
            self.send_text("slow %d\n" % self.client_address[1])
        elif self.path == "/hang":
            time.sleep(3)
            self.close_connection = True
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        got = 0
        while got < length:
            chunk = self.rfile.read(min(65536, length - got))
            if not chunk:
                break
            got += len(chunk)
        self.send_text("got %d bytes\n" % got)


if __name__ == "__main__":
    server = http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
    server.daemon_threads = True
    server.serve_forever()
