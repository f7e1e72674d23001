#!/usr/bin/python3
"""A small OTLP/HTTP receiver for the telemetry tests.

Listens on 127.0.0.1 (an ephemeral port, printed as "PORT <n>" on stdout) and
records every POST: path, Content-Type, all headers (names in lower case) and the body (parsed when it is JSON).
Test control, on paths the exporters never use:
  GET  /_requests          -> the recorded requests, as a JSON list
  POST /_script            -> {"statuses": [503, 503], "retryAfter": 0,
                               "hold": false} answers the next POSTs with these
                               statuses; "hold" keeps each POST waiting until
                               /_release
  POST /_release           -> lets held POSTs answer
Stops on SIGTERM or when stdin closes.
"""
import json
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
released = threading.Event()
requests = []
script = {"statuses": [], "retryAfter": 0, "hold": False}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, body=b"{}", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up (a time-out test)

    def do_GET(self):
        if self.path == "/_requests":
            with lock:
                body = json.dumps(requests).encode()
            self._answer(200, body)
        else:
            self._answer(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if self.path == "/_script":
            with lock:
                script.update(json.loads(raw or b"{}"))
                released.clear()
            self._answer(200)
            return
        if self.path == "/_release":
            released.set()
            self._answer(200)
            return
        try:
            body = json.loads(raw)
        except ValueError:
            body = None
        # http.server folds a leading "//" of self.path; the request line
        # keeps the path exactly as the client sent it.
        parts = self.requestline.split()
        sent_path = parts[1] if len(parts) > 1 else self.path
        with lock:
            requests.append({
                "path": sent_path,
                "contentType": self.headers.get("Content-Type", ""),
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "size": len(raw),
                "body": body,
            })
            status = script["statuses"].pop(0) if script["statuses"] else 200
            retry_after = script.get("retryAfter", 0)
            hold = script.get("hold", False)
        if hold:
            released.wait(30)
        headers = [("Retry-After", str(retry_after))] if retry_after and status != 200 else []
        self._answer(status, b"{}", headers)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())

    def watch_stdin():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
