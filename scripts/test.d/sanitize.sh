#!/usr/bin/env bash
# The server's tests once more, built with address and undefined-behaviour sanitizers in a build
# directory of their own. Only the server's test programs are built, without optimisation, which
# keeps this quick on a small machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/compiler-cache.sh
dir=build-sanitize
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1" \
    -DTRELVIK_SANITIZE=ON -DTRELVIK_BUILD_GUI=OFF -DTRELVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target trelvik_api_tests trelvik_api
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" -L server --output-on-failure -j "$jobs" --timeout 300
