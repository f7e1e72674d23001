#!/usr/bin/env python3
"""A small HTTP/1.1 server for the demo and the end-to-end tests.

GET /            200, a short text page
POST /api        200, echoes the JSON body back as JSON
GET /chunked     200, a chunked text response in three chunks
anything else    404
"""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, code, body, content_type):
        data = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/":
            self._send(200, "hello from the demo server\n", "text/plain")
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in ("first chunk\n", "second chunk\n", "third chunk\n"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part.encode()))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self._send(404, "not found\n", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        try:
            reply = json.dumps({"received": json.loads(body)})
        except ValueError:
            reply = json.dumps({"error": "not json"})
        self._send(200 if self.path == "/api" else 404, reply, "application/json")


if __name__ == "__main__":
    address = sys.argv[1] if len(sys.argv) > 1 else "0.0.0.0"
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 80
    http.server.ThreadingHTTPServer((address, port), Handler).serve_forever()
