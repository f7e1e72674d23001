#!/usr/bin/env bash
# Builds quarlin and runs every test. The one test command: CI runs it on a
# clean clone as root.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD_DIR:-$ROOT/build}

bash scripts/install-deps.sh

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS"

status=0
# The one-way folder rule of src/ (core <- net, otel <- http <- export, capture <- main).
bash scripts/check-layout.sh || status=1
# Every ctest summary of this run, for the closing line.
SUMMARY=$(mktemp)
# The Kafka broker of the tests labelled kafka: started fresh, stopped on every
# exit; its addresses and test credentials reach the tests through the env.
trap 'bash scripts/kafka-broker.sh stop >/dev/null 2>&1 || true; rm -f "$SUMMARY"' EXIT
trap 'exit 130' INT TERM
if bash scripts/kafka-broker.sh start; then
  set -a; . "${QUARLIN_KAFKA_DIR:-$ROOT/.kafka}/env"; set +a
else
  echo "test.sh: the Kafka broker did not start; the tests labelled kafka will fail" >&2
  status=1
fi
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 2>&1 | tee -a "$SUMMARY" || status=1
# Only the run above talks to the broker: free its memory for the builds below.
bash scripts/kafka-broker.sh stop || true

# --- Sanitizer run: the unit tests again, built with ASan + UBSan (its own
# build dir; the netns and kafka tests stay in the run above). ---
if [ "${QUARLIN_SANITIZE_RUN:-1}" = 1 ]; then
  bash scripts/sanitize.sh 2>&1 | tee -a "$SUMMARY" || status=1
fi

# --- Fuzzing: each libFuzzer target for QUARLIN_FUZZ_SECONDS (30) seconds. ---
if [ "${QUARLIN_FUZZ_SECONDS:-30}" -gt 0 ]; then
  bash scripts/fuzz.sh "${QUARLIN_FUZZ_SECONDS:-30}" || status=1
fi

# One closing line over both test runs (ctest: "N% tests passed, F tests failed out of T").
read -r passed failed < <(awk '/tests passed, [0-9]+ tests failed out of/ {
  f += $4; t += $NF } END { print t - f, f + 0 }' "$SUMMARY")
echo "tests: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ] || status=1
exit $status
