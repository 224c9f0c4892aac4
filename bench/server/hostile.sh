#!/usr/bin/env bash
# The world server under read load and under clients that misbehave: does the world keep its
# clock, does memory stay bounded and come back, does a flood of idle connections lock others
# out? Not run by ./test; run by hand, in a private network namespace so that nothing else on the
# machine is disturbed:
#
#   unshare -rn sh -c 'ip link set lo up && bench/server/hostile.sh'
#
# Per mix it prints the tick cadence (cycles per second in the slowest and fastest 5-second
# window, how many cycles the counter fell behind wall-clock time, p99 and worst lateness of a
# cycle), the server's peak RSS during the mix and the 10 s after it, and its RSS at their end.
#
# Targets: >= 19 cycles/s in every window, at most 5 cycles behind; p99 late <= 50 ms, worst
# <= 100 ms; peak RSS <= 1 GiB and back under 300 MB after 10 s; with 20,100 idle connections
# a new GET "/" answered within 1 s; with 1,500 slow-header connections GET "/" p99 < 50 ms.
#
# hostile_numbered.sh runs the numbered mixes, each on a fresh server, with the posts they lose.
#
# Settings from the environment: DURATION (wrk mixes, default 10s), HOLD (seconds the holding
# mixes hold their connections, default 10), PORT (default 18080), BUILD (build folder, default
# build-bench), MIXES (space-separated subset of: world64 spread64 world8 burst reset pipeline uploads
# idle slow).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-bench}
duration=${DURATION:-10s}
hold=${HOLD:-10}
port=${PORT:-18080}
mixes=${MIXES:-world64 spread64 world8 burst reset pipeline uploads idle slow}

source "$here/common.sh"
build_bench_targets server_load_harness block_burst hostile_clients
clients="$build/bench/server/hostile_clients"

ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
server_pid=""
cleanup() {
    jobs -p | xargs -r kill 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$root" && GLIBC_TUNABLES="${SERVER_GLIBC_TUNABLES:-}" exec "$build/bench/server/server_load_harness" "$port" >"$work/server.out" \
    2>"$work/server.log") &
server_pid=$!
wait_for_port "$port"

rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$server_pid/status"; }
# Samples the server's RSS until the file $work/stop-sampling appears; the peak goes to $1. A
# server past MAX_RSS_MB (default 8192) is killed before it takes the machine's memory from others.
sample_rss() {
    local peak=0 now
    rm -f "$work/stop-sampling"
    while [[ ! -e "$work/stop-sampling" ]]; do
        now=$(rss_mb 2>/dev/null || echo 0)
        ((now > peak)) && peak=$now
        if ((now > ${MAX_RSS_MB:-8192})); then
            kill -9 "$server_pid"
            echo "KILLED" >>"$1.killed"
        fi
        echo "$peak" >"$1"
        sleep 0.1
    done
}

world='{"position":{"x":0,"y":0,"z":0}}'
wrk_world() {
    WRK_BODY="$world" wrk -t 4 -c "$1" -d "$duration" -s "$here/json_body.lua" \
        "http://127.0.0.1:$port/world" | grep '^RESULT'
}

mix_world64() { wrk_world 64; }
# Every request for a window of its own near the origin: the bodies are built, not shared.
mix_spread64() { WRK_SPREAD=20 wrk_world 64; }
mix_world8() { wrk_world 8; }
mix_burst() {
    WRK_BODY="$world" wrk -t 2 -c 8 -d 5s -s "$here/json_body.lua" \
        "http://127.0.0.1:$port/world" >/dev/null &
    local load=$!
    sleep 1
    local status=0 line
    line=$("$build/bench/server/block_burst" "$port" 10000 16) || status=$?
    wait "$load"
    echo "$line (cells all there: $([[ $status == 0 ]] && echo yes || echo NO))"
}
mix_reset() { "$clients" reset "$port" 4000 300 | grep '^RESULT'; }
mix_pipeline() { "$clients" pipeline "$port" 100 20 "$hold" | grep -v '^READY'; echo "held ${hold}s"; }
mix_uploads() { "$clients" uploads "$port" 200 "$hold" 2>/dev/null | grep -v '^READY'; echo "held ${hold}s"; }
# 20,100 idle connections from two processes (each has the same file limit as the server).
mix_idle() {
    "$clients" idle "$port" 10050 "$hold" >"$work/idle1" &
    local first=$!
    "$clients" idle "$port" 10050 "$hold" >"$work/idle2" &
    local second=$!
    wait_ready "$work/idle1"
    wait_ready "$work/idle2"
    sleep 1
    "$clients" probe "$port" 5 5000 | grep '^RESULT'
    wait "$first" "$second"
}
mix_slow() {
    "$clients" slowheader "$port" 1500 "$hold" >"$work/slow" &
    local slow=$!
    wait_ready "$work/slow"
    "$clients" probe "$port" 200 5000 | grep '^RESULT'
    wait "$slow"
}

field() { sed -n "s/.*[ ]$1=\([-0-9.]*\).*/\1/p" <<<"$2"; }

echo "machine: $(nproc) cores; file limit $(ulimit -n); server RSS at start: $(rss_mb) MB"
cadence >/dev/null  # start-up is not load
printf '\n%-9s %7s %7s %7s %8s %8s %7s %7s  %s\n' mix "cyc/s" "cyc/s" behind "p99" worst \
    "peak" "RSS" "load figures"
printf '%-9s %7s %7s %7s %8s %8s %7s %7s\n' "" "min 5s" "max 5s" cycles "late ms" "late ms" \
    "RSS MB" "+10s MB"
for mix in $mixes; do
    kill -0 "$server_pid" 2>/dev/null || break
    sample_rss "$work/peak" &
    sampler=$!
    out=$("mix_$mix" 2>&1 || true)
    line=$(cadence)
    sleep 10
    after=$(rss_mb)
    touch "$work/stop-sampling"
    wait "$sampler"
    peak=$(cat "$work/peak")
    extra=$out
    if [[ $out == RESULT*bytes_per_s* ]]; then
        extra=$(awk -v b="$(field bytes_per_s "$out")" -v p="$(field p99_us "$out")" \
            -v e="$(field socket_errors "$out")" -v n="$(field non_2xx "$out")" \
            'BEGIN { printf "%.2f GB/s, p99 %.0f ms, errors %d", b / 1e9, p / 1000, e + n }')
    fi
    printf '%-9s %7s %7s %7s %8s %8s %7s %7s  %s\n' "$mix" "$(field min_5s_rate "$line")" \
        "$(field max_5s_rate "$line")" "$(field max_behind "$line")" \
        "$(field p99_late_ms "$line")" "$(field max_late_ms "$line")" "$peak" "$after" \
        "$(tr '\n' ' ' <<<"$extra")"
    cadence >/dev/null  # the quiet 10 s are not part of the next mix
done
if ! kill -0 "$server_pid" 2>/dev/null; then
    [[ -e "$work/peak.killed" ]] && echo "the server passed ${MAX_RSS_MB:-8192} MB and was killed"
    echo "the server is gone; its log ends: $(tail -5 "$work/server.log")"
fi
