#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one for
# the given number of seconds (default 60). Fails on any crash, leak,
# sanitizer report, timeout or out-of-memory; the input that caused it is
# left under $FUZZ_BUILD_DIR/artifacts/<target>/.
#
#   scripts/fuzz.sh [seconds] [target...]     targets: packet http_first_line
#                                             http_parser config_file flows
#                                             tcp_stream access_log net_packet
#
# Each target starts from its corpus in $FUZZ_BUILD_DIR/corpus/<target>
# (kept between runs) plus the seeds built from the pcap fixtures in
# tests/data and the hand-written seeds under fuzz/seeds/. New inputs found
# are kept in the corpus. FUZZ_JOBS (default 1) runs that many fuzzing
# processes per target (libFuzzer's -fork).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(packet http_first_line http_parser config_file flows tcp_stream access_log net_packet)
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${JOBS:-$(nproc)}
FUZZ_JOBS=${FUZZ_JOBS:-1}

CC=clang CXX=clang++ cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS"

SEEDS="$BUILD/seeds"
rm -rf "$SEEDS"
python3 fuzz/make_seeds.py "$SEEDS" tests/data/*.pcap
for d in fuzz/seeds/*/; do
  mkdir -p "$SEEDS/$(basename "$d")"
  cp "$d"* "$SEEDS/$(basename "$d")/"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for t in "${TARGETS[@]}"; do
  bin="$BUILD/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz.sh: no target $t" >&2; status=1; continue; }
  dict=fuzz/http.dict
  [ "$t" = config_file ] && dict=fuzz/config_file.dict
  seeds="$SEEDS/$t"
  # The packet library's target starts from the frames of the packet target.
  [ -d "$seeds" ] || seeds="$SEEDS/packet"
  corpus="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  log="$BUILD/fuzz_$t.log"
  args=(-max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2048 -dict="$dict"
        -artifact_prefix="$artifacts/" -print_final_stats=1)
  # Long synthesised-segment inputs only slow this one down.
  [ "$t" = tcp_stream ] && args+=(-max_len=16384)
  [ "$FUZZ_JOBS" -gt 1 ] && args+=(-fork="$FUZZ_JOBS" -ignore_crashes=0)
  echo "fuzz.sh: $t for ${SECONDS_EACH}s"
  if "$bin" "${args[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$log" | tail -2 || true
  else
    echo "fuzz.sh: $t FAILED; log $log, input under $artifacts/" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -10 >&2 || true
    status=1
  fi
done
exit $status
