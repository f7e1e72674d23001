#!/usr/bin/env python3
"""quarlin from the wire to Kafka, end to end.

Real curl traffic between two network namespaces is mirrored onto a veth that
quarlin captures; the records are read back from the real Kafka broker that
scripts/test.sh started (its addresses come from the environment).

usage: e2e_test.py QUARLIN_BINARY
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOPOLOGY = os.path.join(ROOT, "scripts", "mirror-topology.sh")
SERVER = os.path.join(ROOT, "scripts", "demo_server.py")
BINARY = None


def sh(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


class Topology:
    def __init__(self, prefix):
        self.prefix = prefix
        try:
            out = sh("bash", TOPOLOGY, "up", prefix).stdout
        except subprocess.CalledProcessError:
            sh("bash", TOPOLOGY, "down", prefix, check=False)
            raise
        self.env = dict(line.split("=", 1) for line in out.split())
        self.iface = self.env["CAPTURE_IFACE"]
        self.server = subprocess.Popen(
            ["ip", "netns", "exec", self.env["SERVER_NS"], sys.executable, SERVER, self.env["SERVER_IP"], "80"])
        for _ in range(100):
            if self.curl("/", check=False).returncode == 0:
                break
            time.sleep(0.05)

    def curl(self, path, *extra, check=True):
        return sh("ip", "netns", "exec", self.env["CLIENT_NS"], "curl", "-s", "--max-time", "5", *extra,
                  "http://%s%s" % (self.env["SERVER_IP"], path), check=check)

    def close(self):
        self.server.kill()
        self.server.wait()
        sh("bash", TOPOLOGY, "down", self.prefix, check=False)


class Quarlin:
    def __init__(self, args):
        self.log = ""
        self.out = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([BINARY] + args, stdout=self.out, stderr=subprocess.STDOUT, text=True)

    def read(self):
        self.out.seek(0)
        self.log = self.out.read()
        return self.log

    def wait_for(self, text, seconds=15):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if text in self.read():
                return True
            if self.proc.poll() is not None:
                return text in self.read()
            time.sleep(0.05)
        return False

    def interrupt(self, times=1):
        for _ in range(times):
            self.proc.send_signal(signal.SIGINT)
            time.sleep(0.1)
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self.read()
        self.out.close()
        return code


def consume(topic, expected, seconds=20):
    """Records of the topic as (key, parsed value), waiting for `expected` of them."""
    broker = os.environ["QUARLIN_KAFKA_PLAINTEXT"]
    deadline = time.time() + seconds
    records = []
    while time.time() < deadline:
        out = sh("kcat", "-C", "-b", broker, "-t", topic, "-o", "beginning", "-e", "-q", "-f", "%k\t%s\n",
                 check=False).stdout
        records = [line.split("\t", 1) for line in out.splitlines() if "\t" in line]
        if len(records) >= expected:
            break
        time.sleep(0.5)
    return [(k, json.loads(v)) for k, v in records]


def header(headers, name):
    for h in headers:
        if name in h:
            return h[name]
    return None


class EndToEndTest(unittest.TestCase):
    counter = 0

    def setUp(self):
        EndToEndTest.counter += 1
        self.prefix = "q%d%d" % (os.getpid() % 100, EndToEndTest.counter)
        self.topo = Topology(self.prefix)
        self.topic = "e2e-%d-%d-%d" % (os.getpid(), EndToEndTest.counter, int(time.time()))

    def tearDown(self):
        self.topo.close()

    def start(self, *extra, ifaces=None):
        q = Quarlin(["--xdp-skb-mode", "--kafka-server=" + os.environ["QUARLIN_KAFKA_PLAINTEXT"],
                     "--kafka-security=plaintext", "--kafka-topic=" + self.topic, *extra,
                     ifaces or self.topo.iface])
        self.assertTrue(q.wait_for("Starting sniffer."), q.log)
        time.sleep(0.5)
        return q

    def test_each_exchange_becomes_one_record(self):
        q = self.start()
        self.topo.curl("/")
        self.topo.curl("/api", "-X", "POST", "-H", "Content-Type: application/json", "-d", '{"a":1}')
        self.topo.curl("/chunked")
        self.topo.curl("/missing")
        records = consume(self.topic, 4)
        code = q.interrupt()
        self.assertEqual(code, 0, q.log)
        by_uri = {r["accessLog"]["uri"]: (k, r["accessLog"]) for k, r in records}
        self.assertEqual(sorted(by_uri), ["/", "/api", "/chunked", "/missing"], q.log)

        key, get = by_uri["/"]
        self.assertEqual(key, get["id"])
        self.assertEqual(get["method"], "GET")
        self.assertEqual(get["httpStatusCode"], 200)
        self.assertEqual(get["responseBody"], "hello from the demo server\n")
        self.assertEqual(get["fromIp"], self.topo.env["CLIENT_IP"])
        self.assertEqual(get["toHost"], self.topo.env["SERVER_IP"])
        self.assertEqual(get["toPort"], 80)
        self.assertEqual(header(get["requestHeaders"], "User-Agent")[:5], "curl/")

        post = by_uri["/api"][1]
        self.assertEqual(post["method"], "POST")
        self.assertEqual(post["requestBody"], '{"a":1}')
        self.assertEqual(json.loads(post["responseBody"]), {"received": {"a": 1}})

        chunked = by_uri["/chunked"][1]
        self.assertEqual(chunked["responseBody"], "first chunk\nsecond chunk\nthird chunk\n")
        self.assertEqual(by_uri["/missing"][1]["httpStatusCode"], 404)

        self.assertEqual(q.log.count("Interrupted. Stopping."), 1)
        for line in ("XSK module packets stats: ", "    Redirected: ", "TCP packets: ", "Skipped packets: ",
                     "HTTP packets: ", "Userspace total packets: ", "Results: 4", "Queue stats: ",
                     "    0: passed ", "    1: passed ", "XDP stats:", '"rxPackets"',
                     "Incomplete IP packets dropped (table full): 0", "Incomplete IP packets dropped (timed out): 0",
                     "Flows refused (table full): 0", "Exchanges dropped (text not valid UTF-8): 0",
                     "Kafka records: produced 4,"):
            self.assertIn(line, q.log)

    def test_filters_drop_what_they_should(self):
        q = self.start("--keep-content-type=application/json", "--skip-headers=X-Drop: yes")
        self.topo.curl("/")  # text/plain: not kept
        self.topo.curl("/api", "-X", "POST", "-H", "Content-Type: application/json", "-d", '{"k":2}')
        self.topo.curl("/api", "-X", "POST", "-H", "X-Drop: yes", "-H", "Content-Type: application/json", "-d", "{}")
        time.sleep(2)
        code = q.interrupt()
        self.assertEqual(code, 0, q.log)
        records = consume(self.topic, 1, seconds=5)
        self.assertEqual([r["accessLog"]["requestBody"] for _, r in records], ['{"k":2}'], q.log)

    def test_records_are_counted_without_a_producer(self):
        q = Quarlin(["--xdp-skb-mode", "--kafka-server=", self.topo.iface])
        self.assertTrue(q.wait_for("Starting sniffer."), q.log)
        time.sleep(0.5)
        self.topo.curl("/")
        self.topo.curl("/missing")
        time.sleep(1.5)
        code = q.interrupt(times=2)
        self.assertEqual(code, 0, q.log)
        self.assertIn("Results: 2", q.log)
        self.assertEqual(q.log.count("Interrupted. Stopping."), 1)

    def test_filter_network_drops_in_the_kernel(self):
        q = self.start("--filter=192.0.2.0/24")
        self.topo.curl("/")
        time.sleep(1)
        code = q.interrupt()
        self.assertEqual(code, 0, q.log)
        self.assertIn("Results: 0", q.log)
        self.assertNotIn("    Skip by filter: 0\n", q.log)

    def test_management_network_goes_to_the_stack(self):
        q = self.start("--management-networks=%s/32" % self.topo.env["SERVER_IP"])
        self.topo.curl("/")
        time.sleep(1)
        code = q.interrupt()
        self.assertEqual(code, 0, q.log)
        self.assertIn("Results: 0", q.log)
        self.assertNotIn("    Skip managed (by src): 0\n", q.log)
        self.assertNotIn("    Skip managed (by dst): 0\n", q.log)

    def test_two_interfaces_are_captured_at_the_same_time(self):
        second = Topology(self.prefix + "b")
        try:
            q = self.start(ifaces="%s,%s" % (self.topo.iface, second.iface))
            # Interleaved: one loop serves both sockets while both are busy.
            for _ in range(2):
                self.topo.curl("/")
                second.curl("/")
            records = consume(self.topic, 4)
            code = q.interrupt()
        finally:
            second.close()
        self.assertEqual(code, 0, q.log)
        hosts = sorted(r["accessLog"]["toHost"] for _, r in records)
        self.assertEqual(hosts, sorted([self.topo.env["SERVER_IP"]] * 2 + [second.env["SERVER_IP"]] * 2), q.log)
        self.assertEqual(q.log.count("Interrupted. Stopping."), 1)
        self.assertEqual(q.log.count("XSK module packets stats: "), 2, q.log)
        self.assertEqual(q.log.count("Results: 4"), 2, q.log)


class StartUpFailureTest(unittest.TestCase):
    def test_zero_workers_is_refused(self):
        r = sh(BINARY, "--workers=0", "--kafka-server=", ",", check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("There must be at least one worker.", r.stderr)

    def test_worker_sizes_beyond_memory_are_refused(self):
        for args in (["--worker-queue-sz=100000000000"], ["--workers=100000000"]):
            r = sh(BINARY, "--kafka-server=", *args, ",", check=False)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn("bytes of memory", r.stderr)

    def test_missing_interface_restores_and_fails(self):
        r = sh(BINARY, "--kafka-server=", "qnosuchif0", check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("No such interface: qnosuchif0", r.stderr)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
