#!/usr/bin/env bash
# Runs bench/pcap_pipeline beside two single-purpose tools on the same
# capture, one after another in one run, and prints frames per second and
# the ratios:
#   quarlin x1   pcap_pipeline, one worker on one thread (frames to JSON records)
#   quarlin xN   pcap_pipeline --workers N (the pool's threads; default N=4)
#   httpry       first line of each HTTP packet to a log file (no reassembly,
#                no pairing, no bodies)
#   tcpflow      TCP reassembly of every stream to files
# pcap_pipeline reads the whole file into memory before its clock starts;
# the other two read it from the page cache, which is warmed first. Each
# figure is the best of REPEAT runs (default 3). The load average is printed
# because other work on the machine slows every figure.
#
# The two quarlin figures are taken in ROUNDS rounds (default 3) of x1 then
# xN, and each round's xN/x1 is printed beside the ratio of the bests: on a
# shared or virtual machine the speed of a core, and the cost of a cache line
# going from one core to another, change from minute to minute, and one
# round's two figures share the same minute.
#
# Usage: bench/compare.sh PCAP [workers]
#   PCAP_PIPELINE=path   the benchmark binary (default build/bench/pcap_pipeline)
#   REPEAT=n             runs per tool (default 3)
#   ROUNDS=n             rounds of the two quarlin figures (default 3)
# Make a capture with bench/make_capture.sh. Needs httpry and tcpflow
# (scripts/install-deps.sh). uuidd should not run: the product does not need
# it and the figures are meant for hosts without it.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
PCAP=${1:?usage: compare.sh PCAP [workers]}
WORKERS=${2:-4}
REPEAT=${REPEAT:-3}
ROUNDS=${ROUNDS:-3}
BIN=${PCAP_PIPELINE:-$HERE/../build/bench/pcap_pipeline}
case $WORKERS$REPEAT$ROUNDS in *[!0-9]*) echo "workers, REPEAT and ROUNDS must be numbers" >&2; exit 2 ;; esac
[ -r "$PCAP" ] || { echo "compare: cannot read $PCAP" >&2; exit 1; }
[ -x "$BIN" ] || { echo "compare: $BIN is missing: build the project first" >&2; exit 1; }
for tool in httpry tcpflow; do
  command -v "$tool" >/dev/null || { echo "compare: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if pgrep -x uuidd >/dev/null; then
  echo "compare: note: uuidd is running (the product does not use it)"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quarlin-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

now() { date +%s.%N; }

# best_seconds CMD... : the shortest wall time of REPEAT runs.
best_seconds() {
  local best="" t0 t1 d _
  for _ in $(seq "$REPEAT"); do
    rm -rf "$WORK/out"
    mkdir -p "$WORK/out"
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v d="$d" -v b="$best" 'BEGIN { exit !(d < b) }'; then best=$d; fi
  done
  echo "$best"
}

field() {  # key line
  sed -n "s|.* $1=\([^ ]*\).*|\1|p" <<<"$2"
}

cat "$PCAP" >/dev/null
echo "compare: $PCAP, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The best round figures of x1 and xN (x1's whole result line, for its other
# fields), and each round's ratio.
ONE="" Q1=0 QN=0 RATIOS=""
for round in $(seq "$ROUNDS"); do
  one=$("$BIN" "$PCAP" --repeat "$REPEAT" 2>/dev/null | grep '^result:')
  many=$("$BIN" "$PCAP" --workers "$WORKERS" --repeat "$REPEAT" 2>/dev/null | grep '^result:')
  q1=$(field frames/s "$one")
  qn=$(field frames/s "$many")
  RATIOS="$RATIOS $(awk -v a="$qn" -v b="$q1" 'BEGIN { printf "%.2f", a / b }')"
  if [ "$q1" -gt "$Q1" ]; then Q1=$q1; ONE=$one; fi
  if [ "$qn" -gt "$QN" ]; then QN=$qn; fi
  echo "  round $round: x1 $q1, x$WORKERS $qn frames/s"
done
FRAMES=$(field frames "$ONE")

HTTPRY_S=$(best_seconds httpry -q -r "$PCAP" -o "$WORK/out/httpry.log")
TCPFLOW_S=$(best_seconds tcpflow -r "$PCAP" -o "$WORK/out")

awk -v frames="$FRAMES" -v q1="$Q1" -v qn="$QN" -v n="$WORKERS" \
    -v hs="$HTTPRY_S" -v ts="$TCPFLOW_S" -v rounds="${RATIOS# }" \
    -v ex1="$(field exchanges/s "$ONE")" -v rec="$(field records "$ONE")" \
    -v beyond="$(field beyond_frames_mib "$ONE")" -v peak="$(field peak_rss_mib "$ONE")" \
    -v cpu1="$(field cpu_seconds "$ONE")" 'BEGIN {
  h = frames / hs; t = frames / ts
  printf "  %-12s %10.0f frames/s  (%.0f exchanges/s, %d records, cpu %.3f s, peak RSS %.1f MiB, %.1f MiB beyond the frames)\n", "quarlin x1", q1, ex1, rec, cpu1, peak, beyond
  printf "  %-12s %10.0f frames/s\n", "quarlin x" n, qn
  printf "  %-12s %10.0f frames/s\n", "httpry", h
  printf "  %-12s %10.0f frames/s\n", "tcpflow", t
  printf "ratios: x1/httpry %.2f, x1/tcpflow %.2f, x%d/x1 %.2f (by round: %s)\n", q1 / h, q1 / t, n, qn / q1, rounds
}'
echo "compare: load average after $(cut -d' ' -f1-3 /proc/loadavg)"
