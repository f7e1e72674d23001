#!/usr/bin/python3
"""A small OTLP/HTTP receiver for the telemetry tests.

Listens on 127.0.0.1 (an ephemeral port, printed as "PORT <n>" on stdout) and
records every POST: path, Content-Type, all headers (names in lower case) and the body (parsed when it is JSON).

Every body sent to a path ending in /v1/traces or /v1/metrics is checked
against the OTLP protobuf schema (the opentelemetry-proto package, installed
by scripts/install-deps.sh), as a collector reads it: a field that is
misspelt, misplaced or of the wrong type, or an id that is not hex of the
right length, is answered with 400 and recorded as "schemaError". OTLP JSON
writes trace and span ids as hex where protobuf's JSON reader expects base64,
so the ids are converted first.
Test control, on paths the exporters never use:
  GET  /_requests          -> the recorded requests, as a JSON list
  POST /_script            -> {"statuses": [503, 503], "retryAfter": 0,
                               "hold": false} answers the next POSTs with these
                               statuses; "hold" keeps each POST waiting until
                               /_release
  POST /_release           -> lets held POSTs answer
Stops on SIGTERM or when stdin closes.
"""
import base64
import json
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

try:
    from google.protobuf import json_format
    from opentelemetry.proto.collector.metrics.v1 import metrics_service_pb2
    from opentelemetry.proto.collector.trace.v1 import trace_service_pb2
except ImportError as e:  # no check is worse than no receiver: refuse to start
    sys.stderr.write("otlp_receiver: %s: install opentelemetry-proto (scripts/install-deps.sh)\n" % e)
    sys.exit(2)

SCHEMAS = {
    "/v1/traces": trace_service_pb2.ExportTraceServiceRequest,
    "/v1/metrics": metrics_service_pb2.ExportMetricsServiceRequest,
}
# Byte lengths of the ids that OTLP JSON writes as hex.
ID_BYTES = {"traceId": 16, "spanId": 8, "parentSpanId": 8}


def hex_ids_to_base64(node, where="$"):
    """Returns a copy of the JSON tree with every id converted; raises
    ValueError naming the id that is not hex of its length."""
    if isinstance(node, list):
        return [hex_ids_to_base64(v, "%s[%d]" % (where, i)) for i, v in enumerate(node)]
    if not isinstance(node, dict):
        return node
    out = {}
    for key, value in node.items():
        path = where + "." + key
        if key in ID_BYTES and isinstance(value, str):
            # An empty parent id means a root span; other ids are required.
            if value == "" and key == "parentSpanId":
                out[key] = ""
                continue
            if len(value) != 2 * ID_BYTES[key]:
                raise ValueError("%s: %d hex digits, want %d" % (path, len(value), 2 * ID_BYTES[key]))
            try:
                raw = bytes.fromhex(value)
            except ValueError:
                raise ValueError("%s: not hex: %r" % (path, value))
            out[key] = base64.b64encode(raw).decode()
        else:
            out[key] = hex_ids_to_base64(value, path)
    return out


def schema_error(path, raw):
    """None when the body is a valid OTLP JSON request for its path, else the
    reason."""
    schema = next((m for p, m in SCHEMAS.items() if path.endswith(p)), None)
    if schema is None:
        return None
    try:
        tree = json.loads(raw)
    except ValueError as e:
        return "not JSON: %s" % e
    try:
        json_format.Parse(json.dumps(hex_ids_to_base64(tree)), schema(), ignore_unknown_fields=False)
    except (ValueError, json_format.ParseError) as e:
        return str(e)
    return None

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
        # A body cut short is an upload the client abandoned (an exit flush
        # past its deadline), not a body the schema refuses.
        aborted = len(raw) < length
        error = None if aborted else schema_error(sent_path, raw)
        with lock:
            record = {
                "path": sent_path,
                "contentType": self.headers.get("Content-Type", ""),
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "size": len(raw),
                "body": body,
            }
            if error is not None:
                record["schemaError"] = error
            if aborted:
                record["aborted"] = True
            requests.append(record)
            if aborted:
                return
            if error is None:
                status = script["statuses"].pop(0) if script["statuses"] else 200
            retry_after = script.get("retryAfter", 0)
            hold = script.get("hold", False)
        if error is not None:
            # As a collector does: a body it cannot read is a client error.
            self._answer(400, json.dumps({"error": error}).encode())
            return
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
