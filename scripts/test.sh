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
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 || status=$?
exit $status
