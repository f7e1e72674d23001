#!/usr/bin/env bash
# Writes the records that bench/pcap_pipeline makes of a capture, one per
# line in the order made, with the parts that differ from run to run masked:
# the id and the two times (the flow manager stamps them from the clock, not
# from the capture; a time of 0, the epoch, stays as it is). Two builds that make the same records give the same
# output, so a diff of two outputs shows what a change did to the records.
#
# Usage: bench/pcap_pipeline_records.sh PCAP OUT [workers]
#   PCAP_PIPELINE=path   the benchmark binary (default build/bench/pcap_pipeline)
# With one worker (the default) the order is the capture's; with more the
# records of different workers interleave, so sort both outputs first.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
PCAP=${1:?usage: pcap_pipeline_records.sh PCAP OUT [workers]}
OUT=${2:?usage: pcap_pipeline_records.sh PCAP OUT [workers]}
WORKERS=${3:-1}
BIN=${PCAP_PIPELINE:-$HERE/../build/bench/pcap_pipeline}
case $WORKERS in '' | *[!0-9]*) echo "workers must be a number" >&2; exit 2 ;; esac
[ -x "$BIN" ] || { echo "records: $BIN is missing: build the project first" >&2; exit 1; }

LOG=$(mktemp "${TMPDIR:-/tmp}/quarlin-records.XXXXXX")
trap 'rm -f "$LOG"' EXIT
"$BIN" "$PCAP" --workers "$WORKERS" --records "$LOG" >&2
# A debug line is "[D<time>] [<thread>] <text>"; a record's text starts with
# {"accessLog":. The masks keep the fields' places and lengths.
sed -n 's/^\[D[^]]*\] \[[^]]*\] \({"accessLog":.*\)$/\1/p' "$LOG" |
  sed -E -e 's/"id":"[0-9a-f-]{36}"/"id":"-"/' \
    -e 's/"(reqTime|respTime)":"2[0-9]{3}[-0-9: .]{19}"/"\1":"-"/g' >"$OUT"
echo "records: $(wc -l <"$OUT") records in $OUT" >&2
