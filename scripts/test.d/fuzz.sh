#!/usr/bin/env bash
# Builds the body-reader fuzz target with clang (address and undefined-behaviour sanitizers) in
# its own build folder and runs it for 60 seconds from a copy of the seed corpus. A crash, leak,
# sanitizer report, slow input or runaway memory stops the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/compiler-cache.sh

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRELVIK_BUILD_FUZZ=ON -DTRELVIK_BUILD_GUI=OFF -DTRELVIK_BUILD_BENCH=OFF >/dev/null
# JOBS when given, otherwise the cores up to 4.
jobs=${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
cmake --build "$build" -j "$jobs" --target trelvik_fuzz_readers

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/* "$corpus/"
mkdir -p "$build/fuzz-artifacts"
"$build/fuzz/trelvik_fuzz_readers" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/fuzz-artifacts/" -print_final_stats=1 "$corpus"
