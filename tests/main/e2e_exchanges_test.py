#!/usr/bin/env python3
"""quarlin from the wire to Kafka: exchanges that share one connection.

A raw client in the client namespace sends its requests over one keep-alive
connection (one after the other, or pipelined back to back) to the demo
server; quarlin captures the mirrored traffic and the records are read back
from the real Kafka broker. The topology and helpers are those of e2e_test.py.

usage: e2e_exchanges_test.py QUARLIN_BINARY
"""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
from e2e_test import Topology, Quarlin, consume, sh  # noqa: E402

# Runs in the client namespace: sends the requests given on stdin (a JSON
# list of texts) over one connection and reads the answers. With "pipelined"
# all requests go out in one write before any answer is read.
CLIENT = r'''
import json, socket, sys
host, mode = sys.argv[1], sys.argv[2]
requests = json.load(sys.stdin)
s = socket.create_connection((host, 80), timeout=5)

def read_response(buf):
    while b"\r\n\r\n" not in buf:
        buf += s.recv(65536)
    head, rest = buf.split(b"\r\n\r\n", 1)
    if head.startswith(b"HTTP/1.1 100"):
        return read_response(rest)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
        if name.strip().lower() == b"transfer-encoding":
            while b"0\r\n\r\n" not in rest:
                rest += s.recv(65536)
            return rest.split(b"0\r\n\r\n", 1)[1]
    while len(rest) < length:
        rest += s.recv(65536)
    return rest[length:]

buf = b""
if mode == "pipelined":
    s.sendall("".join(requests).encode())
    for _ in requests:
        buf = read_response(buf)
elif mode == "expect":
    head, body = requests
    s.sendall(head.encode())
    while b"\r\n\r\n" not in buf:
        buf += s.recv(65536)
    assert buf.startswith(b"HTTP/1.1 100"), buf
    buf = buf.split(b"\r\n\r\n", 1)[1]
    s.sendall(body.encode())
    buf = read_response(buf)
else:
    for r in requests:
        s.sendall(r.encode())
        buf = read_response(buf)
s.close()
'''


def post(path, body, *headers):
    extra = "".join(h + "\r\n" for h in headers)
    return ("POST %s HTTP/1.1\r\nHost: demo\r\nContent-Type: application/json\r\n%sContent-Length: %d\r\n\r\n%s"
            % (path, extra, len(body), body))


def get(path):
    return "GET %s HTTP/1.1\r\nHost: demo\r\n\r\n" % path


class ExchangesEndToEndTest(unittest.TestCase):
    counter = 0

    def setUp(self):
        ExchangesEndToEndTest.counter += 1
        self.prefix = "x%d%d" % (os.getpid() % 100, ExchangesEndToEndTest.counter)
        self.topo = Topology(self.prefix)
        self.topic = "e2ex-%d-%d-%d" % (os.getpid(), ExchangesEndToEndTest.counter, int(time.time()))

    def tearDown(self):
        self.topo.close()

    def start(self, *extra):
        q = Quarlin(["--xdp-skb-mode", "--kafka-server=" + os.environ["QUARLIN_KAFKA_PLAINTEXT"],
                     "--kafka-security=plaintext", "--kafka-topic=" + self.topic, *extra, self.topo.iface])
        self.assertTrue(q.wait_for("Starting sniffer."), q.log)
        time.sleep(0.5)
        return q

    def client(self, mode, requests):
        r = sh("ip", "netns", "exec", self.topo.env["CLIENT_NS"], sys.executable, "-c", CLIENT,
               self.topo.env["SERVER_IP"], mode, input=json.dumps(requests), check=False)
        self.assertEqual(r.returncode, 0, r.stderr)

    def records(self, q, expected, seconds=20):
        records = consume(self.topic, expected, seconds=seconds)
        code = q.interrupt()
        self.assertEqual(code, 0, q.log)
        return [r["accessLog"] for _, r in records]

    def test_expect_100_continue_gives_the_final_response_and_the_body(self):
        q = self.start()
        head = post("/api", '{"big":true}', "Expect: 100-continue")
        split = head.index("\r\n\r\n") + 4
        self.client("expect", [head[:split], head[split:]])
        records = self.records(q, 1)
        self.assertEqual(len(records), 1, q.log)
        r = records[0]
        self.assertEqual(r["method"], "POST")
        self.assertEqual(r["httpStatusCode"], 200)
        self.assertEqual(r["requestBody"], '{"big":true}')
        self.assertEqual(json.loads(r["responseBody"]), {"received": {"big": True}})

    def test_pipelined_requests_each_get_their_own_response(self):
        q = self.start()
        self.client("pipelined", [get("/"), post("/api", '{"n":1}'), get("/missing"), get("/chunked")])
        records = self.records(q, 4)
        self.assertEqual([(r["method"], r["uri"], r["httpStatusCode"]) for r in records],
                         [("GET", "/", 200), ("POST", "/api", 200), ("GET", "/missing", 404),
                          ("GET", "/chunked", 200)], q.log)
        self.assertEqual(records[0]["responseBody"], "hello from the demo server\n")
        self.assertEqual(records[1]["requestBody"], '{"n":1}')
        self.assertEqual(records[3]["responseBody"], "first chunk\nsecond chunk\nthird chunk\n")
        self.assertEqual(len({r["id"] for r in records}), 4)

    def test_keep_list_drops_only_the_filtered_exchange_of_a_connection(self):
        q = self.start("--keep-content-type=application/json")
        self.client("sequential", [post("/api", '{"k":1}'), get("/"), post("/api", '{"k":2}')])
        records = self.records(q, 2)
        self.assertEqual([r["requestBody"] for r in records], ['{"k":1}', '{"k":2}'], q.log)
        time.sleep(1)
        self.assertEqual(len(consume(self.topic, 3, seconds=2)), 2, "the text/plain answer is not recorded")


if __name__ == "__main__":
    e2e_test.BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
