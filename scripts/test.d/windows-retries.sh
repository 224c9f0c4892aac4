#!/usr/bin/env bash
# scripts/windows/ctest-under-wine reads which tests timed out, or ended without a word, from
# ctest's own summary and log. Checked here on a throw-away project of stand-in tests, no Wine
# needed: a test that times out once, or ends silently once (failed or passed), is named and
# passes on its retry; one that does so again fails; a failure that says something is not
# retried.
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
         COMMAND sh -c "[ -e hung ] && { echo ran; exit 0; }; touch hung; exec sleep 60")
add_test(NAME hangs.always COMMAND sleep 60)
add_test(NAME "silent once (then passes)"
         COMMAND sh -c "[ -e silenced ] && { echo ran; exit 0; }; touch silenced; exit 3")
add_test(NAME silent.always COMMAND sh -c "exit 3")
add_test(NAME "passes silently once"
         COMMAND sh -c "[ -e quiet ] && { echo ran; exit 0; }; touch quiet; exit 0")
add_test(NAME passes.silently COMMAND true)
add_test(NAME fails COMMAND sh -c "echo 'Expected equality of these values'; exit 1")
add_test(NAME passes COMMAND echo ran)
CMAKE
cmake -S "$scratch" -B "$scratch/build" -G Ninja >/dev/null
failures=0

# expect <status 0 or non-zero> <retries as "why: test", one a line> -- <ctest options>
expect() {
    local want_status=$1 want_retried=$2 status=0
    shift 3
    rm -f "$scratch/build/hung" "$scratch/build/silenced" "$scratch/build/quiet"
    "$runner" "$scratch/build" 3 "$@" >"$scratch/out" 2>&1 || status=$?
    local retried
    retried=$(sed -nE 's/^retried after (.*) under Wine: /\1: /p' "$scratch/out")
    if [[ $retried != "$want_retried" ]] || (((status == 0) != (want_status == 0))); then
        echo "ctest-under-wine $*: status $status, retried '$retried'; wanted status" \
            "$want_status, retried '$want_retried'. Its output:" >&2
        cat "$scratch/out" >&2
        failures=$((failures + 1))
    fi
}

expect 0 "" -- -R '^passes$'
expect 0 "a time-out: hangs once (then passes)" -- -R '^hangs once|^passes$' -j 2
expect 1 "a time-out: hangs.always" -- -R '^hangs.always$|^passes$' -j 2
expect 0 "no output: silent once (then passes)" -- -R '^silent once|^passes$' -j 2
expect 1 "no output: silent.always" -- -R '^silent.always$|^passes$' -j 2
expect 0 "no output: passes silently once" -- -R '^passes silently once|^passes$' -j 2
expect 1 "no output: passes.silently" -- -R '^passes.silently$' -j 2
expect 0 "a time-out: hangs once (then passes)
no output: silent once (then passes)" -- -R '^hangs once|^silent once' -j 2
expect 1 "" -- -R '^hangs once|^silent once|^fails$' -j 3
((failures == 0)) && echo "time-outs and silent tests under Wine: retried as expected"
