#!/usr/bin/env python3
"""Reads one replay step: quarlin's statistics block (logged at SIGINT), the
tcpreplay report and the veth drop counters, and prints one key=value line
with every figure and the verdict ("ok", or "loss:" and where it was seen).

usage: read_stats.py QUARLIN_LOG TCPREPLAY_LOG FRAMES EXCHANGES VETH_DROPS \
                     [CPU_START CPU_SENT CPU_DRAINED WALL_US WORKERS]
The CPU_ values are "capture,workers[,waited]" clock ticks of quarlin's
threads (and the workers' microseconds waiting for a CPU) when the replay
starts, when the senders are done and after the drain; WALL_US is
the time from the first to the second.
"""
import os
import re
import sys


def num(pattern, text, default=None):
    m = re.search(pattern, text, re.M)
    return int(m.group(1)) if m else default


def main():
    qlog = open(sys.argv[1], errors="replace").read()
    tlog = open(sys.argv[2], errors="replace").read()
    frames, exchanges, veth_drops = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

    f = {}
    # TCPREPLAY_LOG holds the reports of every sender of the step, which ran
    # at once: the step's rate is all their frames over the longest send time.
    f["senders"] = len(re.findall(r"Successful packets:", tlog))
    f["sent"] = sum(int(v) for v in re.findall(r"Successful packets:\s+(\d+)", tlog))
    f["send_failed"] = sum(int(v) for v in re.findall(r"Failed packets:\s+(\d+)", tlog))
    # A frame the veth refuses at once (its ring full) comes back to tcpreplay
    # as ENOBUFS and is sent again; the veth counts it as dropped all the same.
    f["retried"] = sum(int(v) for v in re.findall(r"Retried packets \((?:ENOBUFS|EAGAIN)\):\s+(\d+)", tlog))
    actual = re.findall(r"Actual: (\d+) packets .*? sent in ([\d.]+) seconds", tlog)
    longest = max([float(t) for _, t in actual] or [0.0])
    f["pps"] = int(sum(int(n) for n, _ in actual) / longest) if longest > 0 else 0
    f["total"] = num(r"^\s+Total: (\d+)", qlog)
    f["redirected"] = num(r"^\s+Redirected: (\d+)", qlog)
    f["bad_redirect"] = num(r"^\s+Bad redirect: (\d+)", qlog)
    f["xsk_rx"] = num(r'"rxPackets": (\d+)', qlog)
    f["xsk_dropped"] = sum(int(v) for v in re.findall(r'"rxDropped\w*Packets": (\d+)', qlog))
    queues = re.findall(r"^\s+(\d+): passed (\d+), dropped (\d+)", qlog, re.M)
    f["queue_passed"] = sum(int(q[1]) for q in queues)
    f["queue_dropped"] = sum(int(q[2]) for q in queues)
    f["queue_split"] = "/".join(str(int(q[1])) for q in queues)
    f["userspace"] = num(r"Userspace total packets: (\d+)", qlog)
    f["results"] = num(r"Results: (\d+)", qlog)
    f["veth_drops"] = veth_drops  # retried ones included
    f["frames"] = frames
    f["exchanges"] = exchanges
    if len(sys.argv) > 10:
        # CPU time of quarlin's threads, from clock ticks.
        hz = os.sysconf("SC_CLK_TCK")
        c0, c1, c2 = ([int(v) for v in a.split(",")] for a in sys.argv[6:9])
        wall = int(sys.argv[9]) / 1e6
        workers = max(int(sys.argv[10]), 1)
        f["cap_us"] = "%.3f" % ((c2[0] - c0[0]) / hz * 1e6 / max(f["sent"], 1))
        f["cap_busy"] = "%.2f" % ((c1[0] - c0[0]) / hz / wall if wall > 0 else 0)
        f["wrk_busy"] = "%.2f" % ((c1[1] - c0[1]) / hz / wall / workers if wall > 0 else 0)
        if len(c0) > 2:
            f["wrk_wait"] = "%.2f" % ((c1[2] - c0[2]) / 1e6 / wall / workers if wall > 0 else 0)

    loss = []
    if None in (f["total"], f["redirected"], f["bad_redirect"], f["xsk_rx"], f["userspace"], f["results"]) \
            or not queues:
        loss.append("no-statistics-block")
    else:
        if f["send_failed"] or f["sent"] < frames:
            loss.append("sender(%d of %d sent)" % (f["sent"], frames))
        # The veth also counts frames that the kernel could not place in the
        # AF_XDP ring as dropped (after the program counted them redirected).
        if veth_drops > f["retried"]:
            loss.append("veth(%d)" % (veth_drops - f["retried"]))
        if f["total"] < f["sent"]:
            loss.append("kernel-total(%d<%d)" % (f["total"], f["sent"]))
        if f["bad_redirect"]:
            loss.append("bad-redirect(%d)" % f["bad_redirect"])
        if f["redirected"] < f["sent"]:
            loss.append("redirected(%d<%d)" % (f["redirected"], f["sent"]))
        if f["xsk_dropped"]:
            loss.append("xsk-rx-dropped(%d)" % f["xsk_dropped"])
        if f["xsk_rx"] < f["redirected"]:
            loss.append("xsk-rx(%d<%d)" % (f["xsk_rx"], f["redirected"]))
        if f["queue_dropped"]:
            loss.append("queue-dropped(%d)" % f["queue_dropped"])
        if f["userspace"] < f["queue_passed"] - f["queue_dropped"]:
            loss.append("unprocessed(%d<%d)" % (f["userspace"], f["queue_passed"] - f["queue_dropped"]))
        if f["results"] < exchanges:
            loss.append("results(%d<%d)" % (f["results"], exchanges))
        if f["results"] > exchanges:
            loss.append("too-many-results(%d>%d)" % (f["results"], exchanges))
    f["verdict"] = "ok" if not loss else "loss:" + ",".join(loss)
    print(" ".join("%s=%s" % (k, v) for k, v in f.items()))


if __name__ == "__main__":
    main()
