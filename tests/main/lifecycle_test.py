#!/usr/bin/env python3
"""How quarlin stops and fails on a real interface, and what it leaves behind.

quarlin runs inside a network namespace made here and captures the veth that
carries a server's own traffic; a client in a second namespace reaches the
server through it. After every way of stopping or failing, the interface must
be as it was: no PROMISC, no XDP program, the server reachable, no folder of
kernel program objects left in TMPDIR.

usage: lifecycle_test.py QUARLIN_BINARY
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.path.join(ROOT, "scripts", "demo_server.py")
TOPOLOGY = os.path.join(ROOT, "scripts", "mirror-topology.sh")
BINARY = None


def sh(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


class Link:
    """A veth from a server namespace (captured end) to a client namespace."""

    def __init__(self, prefix, index, peer_mtu=None):
        self.ns, self.cli = "%ssv%d" % (prefix, index), "%scl%d" % (prefix, index)
        self.iface, self.peer = "%sq%d" % (prefix, index), "%sp%d" % (prefix, index)
        net = 10 + index
        self.server_ip, self.client_ip = "10.78.%d.2" % net, "10.78.%d.1" % net
        self.server = None
        self.namespaces = (self.ns, self.cli)  # what down removes, wherever the links moved
        self.down()
        sh("ip", "netns", "add", self.ns)
        sh("ip", "netns", "add", self.cli)
        sh("ip", "link", "add", self.iface, "netns", self.ns, "type", "veth", "peer", "name", self.peer,
           "netns", self.cli)
        sh("ip", "-n", self.ns, "addr", "add", self.server_ip + "/24", "dev", self.iface)
        sh("ip", "-n", self.cli, "addr", "add", self.client_ip + "/24", "dev", self.peer)
        if peer_mtu:
            sh("ip", "-n", self.cli, "link", "set", self.peer, "mtu", str(peer_mtu))
        for ns, dev in ((self.ns, self.iface), (self.cli, self.peer)):
            sh("ip", "-n", ns, "link", "set", "lo", "up")
            sh("ip", "-n", ns, "link", "set", dev, "up")

    def serve(self):
        self.server = subprocess.Popen(["ip", "netns", "exec", self.ns, sys.executable, SERVER, self.server_ip, "80"])
        for _ in range(100):
            if self.curl("/", check=False).returncode == 0:
                return
            time.sleep(0.05)
        raise AssertionError("demo server did not come up")

    def curl(self, path="/", check=True, seconds=3):
        return sh("ip", "netns", "exec", self.cli, "curl", "-s", "--max-time", str(seconds),
                  "http://%s%s" % (self.server_ip, path), check=check)

    def flags(self, dev=None):
        """The link line of the captured interface, as `ip link` shows it."""
        return sh("ip", "-n", self.ns, "link", "show", dev or self.iface).stdout

    def down(self):
        if self.server:
            self.server.kill()
            self.server.wait()
            self.server = None
        for ns in self.namespaces:
            sh("ip", "netns", "del", ns, check=False)


class Mirror:
    """scripts/mirror-topology.sh: a client and a server whose every frame is
    copied onto a capture interface in this namespace, as a SPAN port would."""

    def __init__(self, prefix):
        self.prefix = prefix
        try:
            out = sh("bash", TOPOLOGY, "up", prefix).stdout
        except subprocess.CalledProcessError:
            self.down()
            raise
        self.env = dict(line.split("=", 1) for line in out.split())
        self.iface = self.env["CAPTURE_IFACE"]
        self.server = subprocess.Popen(
            ["ip", "netns", "exec", self.env["SERVER_NS"], sys.executable, SERVER, self.env["SERVER_IP"], "80"])
        for _ in range(100):
            if self.curl(check=False).returncode == 0:
                break
            time.sleep(0.05)

    def curl(self, path="/", check=True):
        return sh("ip", "netns", "exec", self.env["CLIENT_NS"], "curl", "-s", "--max-time", "3",
                  "http://%s%s" % (self.env["SERVER_IP"], path), check=check)

    def flags(self):
        return sh("ip", "link", "show", self.iface).stdout

    def down(self):
        if getattr(self, "server", None):
            self.server.kill()
            self.server.wait()
            self.server = None
        sh("bash", TOPOLOGY, "down", self.prefix, check=False)


class Quarlin:
    """quarlin started inside `ns` (None: this namespace), with its own TMPDIR and output file."""

    def __init__(self, ns, args, env=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = tempfile.TemporaryFile(mode="w+")
        full_env = dict(os.environ, TMPDIR=self.tmp.name, **(env or {}))
        prefix = ["ip", "netns", "exec", ns] if ns else []
        self.proc = subprocess.Popen(prefix + [BINARY] + args, stdout=self.out,
                                     stderr=subprocess.STDOUT, text=True, env=full_env)
        self.log = ""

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
            time.sleep(0.02)
        return False

    def wait(self, seconds=30):
        try:
            code = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.read()
        return code

    def leftovers(self):
        return os.listdir(self.tmp.name)


class LifecycleTest(unittest.TestCase):
    counter = 0

    def setUp(self):
        LifecycleTest.counter += 1
        self.prefix = "l%d%d" % (os.getpid() % 100, LifecycleTest.counter)
        self.links = []

    def tearDown(self):
        for link in self.links:
            link.down()

    def link(self, **kw):
        link = Link(self.prefix, len(self.links), **kw)
        self.links.append(link)
        return link

    def mirror(self):
        mirror = Mirror("m%d%d" % (os.getpid() % 100, LifecycleTest.counter))
        self.links.append(mirror)
        return mirror

    def assertUntouched(self, link, q):
        line = link.flags()
        self.assertNotIn("PROMISC", line, q.log)
        self.assertNotIn("xdp", line, q.log)
        self.assertEqual(q.leftovers(), [], q.log)

    def test_each_stop_signal_restores_the_host(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT):
            with self.subTest(signal=sig.name):
                link = self.link()
                link.serve()
                # The filter leaves the test's own addresses out: while quarlin
                # runs, the kernel program drops the server's traffic.
                q = Quarlin(link.ns, ["--xdp-skb-mode", "--kafka-server=", "-f", "192.168.0.0/16", link.iface])
                self.assertTrue(q.wait_for("Starting sniffer."), q.log)
                self.assertIn("PROMISC", link.flags())
                self.assertNotEqual(link.curl(check=False, seconds=1).returncode, 0, "the filter should drop while running")
                q.proc.send_signal(sig)
                self.assertEqual(q.wait(), 0, q.log)
                self.assertEqual(q.log.count("Interrupted. Stopping."), 1, q.log)
                self.assertIn("XSK module packets stats: ", q.log)
                self.assertUntouched(link, q)
                self.assertEqual(link.curl().stdout, "hello from the demo server\n")
                link.down()
                self.links.remove(link)

    def test_a_signal_during_start_up_restores_the_host(self):
        link = self.link()
        # Right after the first change (its debug line), and then at a spread
        # of moments through the rest of start-up.
        q = Quarlin(link.ns, ["--xdp-skb-mode", "--kafka-server=", "-v", link.iface])
        self.assertTrue(q.wait_for("entering promiscuous mode on " + link.iface), q.log)
        q.proc.send_signal(signal.SIGTERM)
        self.assertEqual(q.wait(), 0, q.log)
        self.assertIn("Interrupted. Stopping.", q.log)
        self.assertUntouched(link, q)
        for delay in (0.0, 0.02, 0.05, 0.1, 0.2, 0.4):
            q = Quarlin(link.ns, ["--xdp-skb-mode", "--kafka-server=", link.iface])
            time.sleep(delay)
            q.proc.send_signal(signal.SIGTERM)
            code = q.wait()
            # Before the handlers exist nothing was changed, and the signal's
            # default action ends the process.
            self.assertIn(code, (0, -signal.SIGTERM), "delay %s: %s" % (delay, q.log))
            if code == 0 and "quarlin " in q.log:
                self.assertIn("Interrupted. Stopping.", q.log)
            self.assertUntouched(link, q)

    def test_a_failed_start_restores_every_interface(self):
        good = self.link()
        bad = self.link(peer_mtu=9000)  # native XDP on veth refuses a peer MTU this large
        # The bad interface must live in the good one's namespace for one list.
        sh("ip", "-n", bad.ns, "link", "set", bad.iface, "netns", good.ns)
        sh("ip", "-n", good.ns, "link", "set", bad.iface, "up")
        for order in ([bad.iface], [good.iface, bad.iface]):
            with self.subTest(order=order):
                q = Quarlin(good.ns, ["--kafka-server=", ",".join(order)])
                self.assertEqual(q.wait(), 1, q.log)
                self.assertIn("failed to open interface " + bad.iface, q.log)
                self.assertNotIn("Starting sniffer.", q.log)
                for dev in order:
                    line = good.flags(dev)
                    self.assertNotIn("PROMISC", line, q.log)
                    self.assertNotIn("xdp", line, q.log)
                self.assertEqual(q.leftovers(), [], q.log)
        # Workers that cannot be started, after every device is open.
        q = Quarlin(good.ns, ["--kafka-server=", "--workers=100000000", good.iface])
        self.assertEqual(q.wait(), 1, q.log)
        self.assertIn("bytes of memory", q.log)
        self.assertUntouched(good, q)

    def test_a_name_the_kernel_would_cut_touches_nothing(self):
        link = self.link()
        existing = "a1abcdefghijklm"  # 15 characters, the longest the kernel takes
        sh("ip", "-n", link.ns, "link", "add", existing, "type", "veth", "peer", "name", link.iface + "x")
        for args in ([existing + "Z"], [link.iface + "," + existing + "ZZZ"], [link.iface + ",nosuchif9"]):
            with self.subTest(args=args):
                q = Quarlin(link.ns, ["--kafka-server="] + args)
                self.assertEqual(q.wait(), 1, q.log)
                errors = [l for l in q.log.splitlines() if l.startswith("[E")]
                self.assertEqual(len(errors), 1, q.log)
                self.assertRegex(errors[0], r"(too long .*a1abcdefghijklmZ|No such interface: nosuchif9)")
                self.assertNotIn("PROMISC", link.flags(existing), q.log)
                self.assertUntouched(link, q)

    def test_a_second_signal_cuts_the_kafka_flush_short(self):
        link = self.mirror()
        # Port 1 on loopback refuses: every record stays queued.
        q = Quarlin(None, ["--xdp-skb-mode", "--kafka-server=127.0.0.1:1", "--kafka-security=plaintext", link.iface])
        self.assertTrue(q.wait_for("Starting sniffer."), q.log)
        time.sleep(0.3)
        link.curl()
        link.curl("/missing")
        time.sleep(1.5)
        started = time.time()
        q.proc.send_signal(signal.SIGINT)
        self.assertTrue(q.wait_for("Results: 2"), q.log)
        time.sleep(0.3)
        self.assertIsNone(q.proc.poll(), "the first signal alone waits for the flush: " + q.log)
        q.proc.send_signal(signal.SIGINT)
        code = q.wait(seconds=10)
        self.assertLess(time.time() - started, 5.0, q.log)
        self.assertEqual(code, 0, q.log)
        self.assertEqual(q.log.count("Interrupted. Stopping."), 1, q.log)
        self.assertRegex(q.log, r"kafka: \d+ queued records not delivered at shutdown")
        self.assertUntouched(link, q)

    def test_an_inherited_object_path_still_loads_quarlins_program(self):
        link = self.mirror()
        stock = "/usr/lib/x86_64-linux-gnu/bpf"
        q = Quarlin(None, ["--xdp-skb-mode", "--kafka-server=", link.iface],
                    env={"LIBXDP_OBJECT_PATH": stock if os.path.isdir(stock) else "/nonexistent"})
        self.assertTrue(q.wait_for("Starting sniffer."), q.log)
        time.sleep(0.3)
        link.curl()
        time.sleep(1.5)
        q.proc.send_signal(signal.SIGTERM)
        self.assertEqual(q.wait(), 0, q.log)
        self.assertIn("Results: 1", q.log)
        self.assertNotIn("map not found", q.log)
        self.assertNotIn("No bpffs", q.log)  # information only, shown at debug level
        self.assertUntouched(link, q)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
