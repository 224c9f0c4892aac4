#!/usr/bin/env bash
# The Windows x64 build, cross-compiled with MinGW-w64 against the libraries of
# scripts/windows/build-deps (cached outside the clone), and its checks under Wine: the unit and
# server tests, a smoke test of trelvik_api.exe, its resilience under hostile connections, and
# the client against the server on a virtual display. Wine runs in a prefix of its own inside the
# build folder. Needs the Linux build in build/ for the reader tool and the window closer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/compiler-cache.sh
root=$PWD
build=$root/build-windows
linux=$root/build

deps=$(scripts/windows/build-deps)
echo "Windows libraries: $deps"

export WINEPREFIX=$build/wine WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: nothing here needs them, and asking to install them would hang the run.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# The first start of a fresh prefix takes a while; do it once, before anything is timed.
# One Wine server for the whole run instead of one per process; its background services start
# here, with no pipe of a test's output held open by them.
# Each Wine process lifts its own limit of open files to the hard limit, but a server started by
# hand keeps the shell's soft limit, 1024 on a stock system. The server holds descriptors for
# every thread, mapped file and socket of every Wine process; once out of them, a process that
# starts fails to load its program, or waits.
(ulimit -Sn "$(ulimit -Hn)" && exec wineserver -p)
wineboot -i >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DTRELVIK_WINDOWS_DEPS="$deps" -DTRELVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
# A test that times out, or ends without a word, is named and run once more, alone; doing so
# again fails the run.
scripts/windows/ctest-under-wine "$build" 60 -j "${JOBS:-$(nproc)}"

echo "== smoke test of trelvik_api.exe"
python3 scripts/windows/smoke_test.py "$build/trelvik_api/trelvik_api.exe" conf \
    "$linux/wire/tests/wire_read_world_reply" "$build/smoke"

echo "== trelvik_api.exe through resets and a heavy mix, then a console interrupt"
python3 scripts/windows/server_resilience_test.py "$build/trelvik_api/trelvik_api.exe" conf \
    "$build/resilience"

echo "== client end to end under Wine"
for program in trelvik_api trelvik_gui; do
    printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$build/$program/$program.exe" >"$build/$program.sh"
    chmod +x "$build/$program.sh"
done
# Wine's display side must come up on the virtual display the check starts: a Wine server of
# its own inside it.
wineserver -k 2>/dev/null || true
wineserver -w
status=0
TRELVIK_E2E_MIN_CLEAR=0.95 bash trelvik_gui/tests/e2e/client_end_to_end.sh \
    "$build/trelvik_api.sh" "$build/trelvik_gui.sh" \
    "$linux/trelvik_gui/tests/e2e/e2e_close_window" "$build/screenshots" || status=$?
if [[ $status -eq 77 ]]; then
    echo "client end to end skipped: a tool of the virtual display is missing"
elif [[ $status -ne 0 ]]; then
    exit "$status"
fi
