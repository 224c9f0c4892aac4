#!/usr/bin/env bash
# scripts/windows/ctest-under-wine reads which tests timed out from ctest's own summary. Checked
# here on a throw-away project of stand-in tests, no Wine needed: a test that times out once is
# named and passes on its retry; one that times out again fails; a plain failure is not retried.
set -euo pipefail
cd "$(dirname "$0")/../.."
runner=$PWD/scripts/windows/ctest-under-wine
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stand_ins NONE)
enable_testing()
add_test(NAME "hangs once (then passes)"
         COMMAND sh -c "[ -e hung ] && exit 0; touch hung; exec sleep 60")
add_test(NAME hangs.always COMMAND sleep 60)
add_test(NAME fails COMMAND false)
add_test(NAME passes COMMAND true)
CMAKE
cmake -S "$scratch" -B "$scratch/build" -G Ninja >/dev/null
failures=0

# expect <status 0 or non-zero> <retried tests, one a line> -- <ctest options>
expect() {
    local want_status=$1 want_retried=$2 status=0
    shift 3
    rm -f "$scratch/build/hung"
    "$runner" "$scratch/build" 3 "$@" >"$scratch/out" 2>&1 || status=$?
    local retried
    retried=$(sed -n 's/^retried after a time-out under Wine: //p' "$scratch/out")
    if [[ $retried != "$want_retried" ]] || (((status == 0) != (want_status == 0))); then
        echo "ctest-under-wine $*: status $status, retried '$retried'; wanted status" \
            "$want_status, retried '$want_retried'. Its output:" >&2
        cat "$scratch/out" >&2
        failures=$((failures + 1))
    fi
}

expect 0 "" -- -R '^passes$'
expect 0 "hangs once (then passes)" -- -R '^hangs once|^passes$' -j 2
expect 1 "hangs.always" -- -R '^hangs.always$|^passes$' -j 2
expect 1 "" -- -R '^hangs once|^fails$' -j 2
((failures == 0)) && echo "time-outs under Wine: retried as expected"
