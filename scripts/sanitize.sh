#!/usr/bin/env bash
# Builds quarlin and its unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (QUARLIN_SANITIZE; tcmalloc is left out) and runs
# every test except those labelled netns or kafka, which need network
# namespaces or the broker and stay in the normal build's run. Any sanitizer
# report fails the test it happens in.
#
#   scripts/sanitize.sh          build dir: $ASAN_BUILD_DIR (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
BUILD=${ASAN_BUILD_DIR:-$ROOT/build-asan}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARLIN_SANITIZE=ON \
  -DQUARLIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# Leaks fail too; a report stops the test at once.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The crash handler's signal test writes through a null pointer on purpose:
# UBSan stops it before the signal, so it runs in the normal build only.
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 -LE 'netns|kafka' \
  -E '^CrashHandlerTest\.SignalsEndWithTheirNumberAndATrace$'
