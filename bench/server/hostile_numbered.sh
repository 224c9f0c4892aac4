#!/usr/bin/env bash
# The world server against numbered hostile mixes, each on a fresh server, each bounded in time.
# Not run by ./test; run by hand, in a private network namespace so that nothing else on the
# machine is disturbed:
#
#   unshare -rn sh -c 'ip link set lo up && bench/server/hostile_numbered.sh'
#
# One row per mix: the server's peak RSS during the mix and its RSS 10 s after, the slowest
# 5-second window of the tick (cycles/s) and how many cycles it fell behind, the worst time a
# newcomer waited for GET "/" (or "/world" where the mix says so), and accepted posts missing
# from the world (and, in mix 3, never seen by the 0.5-s poller); then what the mix itself counted.
#
#  1  100 POST /block of 245,000 effects each (just under the 2 MiB a JSON body may hold; gzip),
#     then 10 clients ask "/updates" from tick 0 at once
#  2  300 clients send a 2 KB gzip body to "/updates" whose error reply quotes 2 MB, never read
#  3  256 connections ask "/updates" from tick 0 in a loop, 4 posters, a poller every 0.5 s
#  4  300 readers of "/world" at 10 KB/s, each its own window; the probe reads "/world"
#  5  one reader of "/world" at 100 KB/s and nothing else (about 100 s)
#  6  3,000 POST heads announcing a zstd body that never comes; CPU over 10 s, open after 60 s
#  7  trelvik_api itself under a 1,000 MB address-space limit, 64 connections reading "/world"
#  8  WINE_SERVER under Wine: 1,000 GET "/world" reset at once, then the probe
#  9  WINE_SERVER under Wine: "/world" readers, 8,000 posts, resets and 2,000 idle connections,
#     then a console interrupt
# 10  16 clients stack lava and stone in turn over the 7 x 7 columns round the origin for 30 s,
#     then 60 s without load; the row's cadence and probe are those 60 s, the posting's in the notes
# 11 trelvik_api itself: to every route, chunked bodies whose trailer is past the header's limit
#     (a value of 70,000 bytes, a name of 70,000 bytes, 2,000 small fields), each followed by a
#     GET "/" of its own
# 12 64 clients read "/world", each request at a new random window of full size, for 40 s; the
#     clock read from "/updates" as well; under Wine when WINE_SERVER is set; the probe reads "/world"
# 13 the client trelvik_gui on a virtual display (Xvfb) against a fake server whose "/world" body
#     is chunked and never ends (bench/server/endless_world.py), for 20 s; its row's RSS columns
#     are the client's, and the notes say whether its window is still open
# 14 the server under a file limit of 400 (a cap of 336 connections): 360 readers of the
#     "/world" at the origin, one body shared by all, at 8 KB/s for 40 s; meanwhile a reader at
#     1 MB/s of the same window, and the probe's GET "/" with a deadline of 2 s
# 15 80 POST /block of 180,000 effects each (gzip), then 10 clients ask "/updates" from tick 0 at
#     once and read at 2 MB/s each; all the while a small poll from past the counter's end every
#     100 ms on a new connection, whose slowest reply is the row's probe
#
# Targets: RSS <= 1 GiB; >= 19 cycles/s in every 5-s window and <= 5 behind; the probe within
# 1 s for "/" and 5 s for "/world"; no accepted post lost; mix 5 gets the whole body; mix 6 near-
# idle CPU and every connection answered or closed within 60 s; mix 7 serves all or ends with
# status 1 and the one line "Error: out of memory"; mix 9 ends with status 0 within 5 s and logs
# "HTTP server stopped"; in mix 13 the client stays under 1,200 MB and keeps its window open; in
# mix 14 every probe is answered within 2 s and the 1-MB/s reader gets its whole body; in mix 15
# every small poll is answered within 0.5 s and all 10 large replies come whole.
#
# Mixes 1-6, 10, 12, 14 and 15 run bench/server/server_load_harness (the program's limits, and the
# tick cadence; mix 12 runs WINE_SERVER under Wine instead when it is set); mixes 7-9 and 11 run
# the programs themselves (port 8080, cadence not known), since they judge how the program ends;
# mix 13 runs the client, built in BUILD-gui unless CLIENT names one. Settings from the
# environment: MIXES (default "1 2 3 4 5 6 7 10 11 12 13 14 15", plus "8 9" when WINE_SERVER is
# set), WINE_SERVER (path of a trelvik_api.exe), CLIENT (path of a trelvik_gui), MAX_RSS_MB (a
# program past it is killed, default 4096), PORT (the harness's, default 18080), BUILD (build
# folder, default build-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-bench}
port=${PORT:-18080}
max_rss=${MAX_RSS_MB:-4096}
client=${CLIENT:-}
wine_server=${WINE_SERVER:-}
default_mixes="1 2 3 4 5 6 7 10 11 12 13 14 15"
[[ -n $wine_server ]] && default_mixes+=" 8 9"
mixes=${MIXES:-$default_mixes}

source "$here/common.sh"
build_bench_targets server_load_harness trelvik_api hostile_clients hostile_mixes post_witness
clients="$build/bench/server/hostile_clients"
mixer="$build/bench/server/hostile_mixes"
poster="$build/bench/server/post_witness"

ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
server_pid=""
kind=""
cleanup() {
    jobs -p | xargs -r kill 2>/dev/null || true
    wait 2>/dev/null || true
    [[ -n $wine_server ]] && wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The client for mix 13: a Release build of its own, since the bench build leaves the client out.
client_skip=""
if [[ " $mixes " == *" 13 "* ]]; then
    if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
        client_skip="Xvfb or xdotool is not installed"
    elif [[ -z $client ]]; then
        cmake -S "$root" -B "$build-gui" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DTRELVIK_BUILD_GUI=ON -DTRELVIK_BUILD_BENCH=OFF >/dev/null
        cmake --build "$build-gui" -j "${JOBS:-$(nproc)}" --target trelvik_gui >/dev/null
        client=$build-gui/trelvik_gui/trelvik_gui
    fi
fi

if [[ -n $wine_server && ! -f $wine_server ]]; then
    echo "no $wine_server: the mixes under Wine are skipped"
    wine_server=""
fi
if [[ -n $wine_server ]]; then
    wine_server=$(cd "$(dirname "$wine_server")" && pwd)/$(basename "$wine_server")
    export WINEPREFIX=${WINEPREFIX:-$build/wine} WINEDEBUG=-all WINEARCH=win64
    # No Mono or Gecko: the server needs neither, and the offer to install them would hang.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    wineserver -p
    wineboot -i >/dev/null 2>&1
fi

# start_server harness|program|wine|client [KB]: a fresh server from the repository's root (for
# conf), its port in $server_port; the program under an address-space limit of KB when given,
# the harness under a file limit of $server_files when that is set.
# For the client, the fake server and a virtual display come first, and $server_pid is the
# client's: it is the program that the row measures.
start_server() {
    kind=$1
    rm -f "$work/server.out" "$work/server.log"
    case $kind in
    harness)
        server_port=$port
        (cd "$root" && ulimit -n "${server_files:-$(ulimit -n)}" &&
            exec "$build/bench/server/server_load_harness" "$port") \
            >"$work/server.out" 2>"$work/server.log" &
        ;;
    program)
        server_port=8080
        (cd "$root" && ulimit -v "${2:-unlimited}" && exec "$build/trelvik_api/trelvik_api") \
            >"$work/server.out" 2>"$work/server.log" &
        ;;
    wine)
        server_port=8080
        # The wine launcher execs the loader, so this pid is the Windows process itself.
        (cd "$root" && exec wine "$wine_server") >"$work/server.out" 2>"$work/server.log" \
            </dev/null &
        ;;
    client)
        server_port=8080
        python3 "$here/endless_world.py" 8080 60 >"$work/fake.out" 2>&1 &
        fake_pid=$!
        wait_for_port 8080
        rm -f "$work/display"
        Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
        xvfb_pid=$!
        for _ in $(seq 300); do
            [[ -s $work/display ]] && break
            sleep 0.1
        done
        display=:$(cat "$work/display")
        (cd "$root" && DISPLAY=$display exec "$client") >"$work/server.out" \
            2>"$work/server.log" </dev/null &
        ;;
    esac
    server_pid=$!
    wait_for_port "$server_port"
}

# stop_server: SIGTERM, then after 10 s SIGKILL; the exit status goes to $work/status.
stop_server() {
    kill -0 "$server_pid" 2>/dev/null && kill -TERM "$server_pid" 2>/dev/null
    for _ in $(seq 100); do
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$server_pid" 2>/dev/null || true
    local status=0
    wait "$server_pid" 2>/dev/null || status=$?
    [[ -e $work/status ]] || echo "$status" >"$work/status"
}

rss_mb() { awk '/^VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$server_pid/status" 2>/dev/null; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat" 2>/dev/null || echo 0; }

# Samples the server's RSS until $work/stop-sampling appears; the peak goes to $work/peak. A
# server past MAX_RSS_MB is killed before it takes the machine's memory from others.
sample_rss() {
    local peak=0 now
    while [[ ! -e $work/stop-sampling ]]; do
        now=$(rss_mb || true)
        now=${now:-0}
        ((now > peak)) && peak=$now
        if ((now > max_rss)); then
            kill -9 "$server_pid" 2>/dev/null || true
            touch "$work/killed"
        fi
        echo "$peak" >"$work/peak"
        sleep 0.1
    done
}

# probe TARGET INTERVAL_MS TIMEOUT_MS: newcomers in the background until stop_probe.
probe() {
    rm -f "$work/stop-probe"
    "$mixer" probe "$server_port" "$1" "$2" 600 "$3" "$work/stop-probe" >"$work/probe" &
    probe_pid=$!
}
stop_probe() {
    touch "$work/stop-probe"
    wait "$probe_pid" || true
}

note() { echo "$*" >>"$work/notes"; }
result() { { grep -h '^RESULT' "$@" 2>/dev/null || true; } | sed 's/^RESULT //' | tr '\n' ' '; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2" | head -1; }

mix_1() {
    probe / 250 10000
    "$poster" bigposts "$server_port" 100 245000 4 "$work/accepted" >"$work/posts" \
        2>"$work/sizes" || true
    "$mixer" updates_readers "$server_port" 10 0 120 >"$work/readers" || true
    stop_probe
    sleep 1
    "$poster" witness "$server_port" "$work/accepted" >"$work/witness" || true
    note "posts: $(result "$work/posts")($(tr '\n' ' ' <"$work/sizes"))"
    note "updates: $(result "$work/readers")"
}

mix_2() {
    probe / 250 20000
    "$mixer" quoted "$server_port" 300 20 >"$work/quoted" 2>"$work/sizes" || true
    stop_probe
    note "$(result "$work/quoted")($(tr '\n' ' ' <"$work/sizes"))"
}

mix_3() {
    probe / 500 10000
    "$poster" poller "$server_port" 34 500 "$work/seen" >"$work/poller" &
    local poller=$!
    "$mixer" updates_flood "$server_port" 256 30 >"$work/flood" &
    local flood=$!
    "$poster" posts "$server_port" 1000000 4 30 "$work/accepted" >"$work/posts" || true
    wait "$flood" "$poller" || true
    stop_probe
    "$poster" witness "$server_port" "$work/accepted" "$work/seen" >"$work/witness" || true
    note "flood: $(result "$work/flood")"
    note "posts: $(result "$work/posts")"
    note "poller: $(result "$work/poller")"
}

mix_4() {
    "$mixer" slow_world "$server_port" 300 10000 30 >"$work/slow" &
    local slow=$!
    wait_ready "$work/slow"
    probe /world 1000 30000
    wait "$slow" || true
    stop_probe
    note "$(result "$work/slow")"
}

mix_5() {
    "$mixer" slow_world "$server_port" 1 100000 130 >"$work/slow" || true
    note "$(result "$work/slow")"
}

mix_6() {
    "$mixer" stalled_heads "$server_port" 3000 60 >"$work/heads" &
    local heads=$!
    wait_ready "$work/heads"
    probe / 500 10000
    local before
    before=$(cpu_ticks)
    sleep 10
    note "CPU over 10 s: $(awk -v t=$(($(cpu_ticks) - before)) -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.2f core-s", t / hz }')"
    wait "$heads" || true
    stop_probe
    note "$(result "$work/heads")"
}

mix_7() {
    probe / 500 10000
    "$mixer" world_load "$server_port" 64 30 >"$work/load" || true
    stop_probe
    note "$(result "$work/load")"
}

mix_8() {
    "$clients" reset "$server_port" 1000 1000 >"$work/resets" || true
    probe / 200 15000
    sleep 15
    stop_probe
    note "resets: $(result "$work/resets")"
}

mix_9() {
    probe / 500 10000
    "$mixer" world_load "$server_port" 32 30 >"$work/load" &
    local load=$!
    "$poster" posts "$server_port" 8000 4 60 "$work/accepted" >"$work/posts" &
    local posts=$!
    "$clients" reset "$server_port" 1000 1000 >"$work/resets" || true
    "$clients" idle "$server_port" 2000 120 >"$work/idle" &
    idle_pid=$!
    wait_ready "$work/idle"
    wait "$load" "$posts" || true
    stop_probe
    "$poster" witness "$server_port" "$work/accepted" >"$work/witness" || true
    note "world: $(result "$work/load")"
    note "posts: $(result "$work/posts")"
}
# After the quiet 10 s and with the idle connections still held: the console interrupt.
finish_9() {
    local start status=0 waited
    start=$(date +%s.%N)
    kill -INT "$server_pid"
    for _ in $(seq 600); do
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.05
    done
    waited=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    if kill -0 "$server_pid" 2>/dev/null; then
        note "interrupt: still running after 30 s"
    else
        wait "$server_pid" || status=$?
        echo "$status" >"$work/status"
        note "interrupt: ended after ${waited} s with status $status;" \
            "$(grep -q 'HTTP server stopped' "$work/server.log" && echo "stop logged" ||
                echo "NO stop logged")"
    fi
    kill "$idle_pid" 2>/dev/null || true
    wait "$idle_pid" 2>/dev/null || true
}

# The row's cadence is what the main loop reads after this mix: the 60 s after the posting.
mix_10() {
    rm -f "$work/stop-probe"
    "$mixer" probe "$server_port" / 200 600 10000 "$work/stop-probe" >"$work/probe-posting" &
    local posting_probe=$!
    "$poster" stack "$server_port" 16 30 "$work/accepted" >"$work/posts" || true
    touch "$work/stop-probe"
    wait "$posting_probe" || true
    local during
    during=$(cadence)
    probe / 200 10000
    sleep 60
    stop_probe
    note "posts: $(result "$work/posts")"
    note "while posting: min_5s_rate=$(field min_5s_rate "$during")" \
        "max_behind=$(field max_behind "$during") cycles=$(field cycles "$during")" \
        "seconds=$(field seconds "$during") probe $(result "$work/probe-posting")"
}
# The cycles the 60 s after the posting fell short of 20 a second, from the row's cadence (the
# row's "behind" also holds what the posting left to make up).
finish_10() {
    local cycles seconds
    cycles=$(field cycles "$line")
    seconds=$(field seconds "$line")
    note "after posting: cycles=$cycles seconds=$seconds lost=$(awk -v c="${cycles:-0}" \
        -v s="${seconds:-0}" 'BEGIN { l = 20 * s - c; printf "%.0f", (l > 0 ? l : 0) }')"
}

# status_of FILE: the status line of the reply to the request in FILE, sent on a connection of its
# own; "none" when no reply comes within 10 s.
status_of() {
    local status
    status=$(timeout 10 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && cat "$1" >&3 &&
        head -n1 <&3' "$server_port" "$1" 2>/dev/null | tr -d '\r' | cut -d' ' -f2) || true
    echo "${status:-none}"
}

mix_11() {
    local route body fields trailer status refused=0 served=0 sent=0 others=""
    fields=$(for i in $(seq 2000); do printf 'X-%d: v\r\n' "$i"; done)
    printf 'GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n' >"$work/get"
    probe / 250 10000
    for route in "GET /" "GET /world" "GET /updates" "POST /block"; do
        case $route in
        "GET /") body="ignored" ;;
        "GET /world") body="[[0,0,0]]" ;;
        "GET /updates") body='{"tick":5}' ;;
        "POST /block") body="[[4,[[1]]],[12,-3,5]]" ;;
        esac
        for trailer in "X-A: $(head -c 70000 /dev/zero | tr '\0' b)" \
            "$(head -c 70000 /dev/zero | tr '\0' n): v" "${fields%$'\r'}"; do
            printf '%s HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n%s' "$route" \
                $'Transfer-Encoding: chunked\r\n\r\n' >"$work/trailer"
            printf '%x\r\n%s\r\n0\r\n%s\r\n\r\n' "${#body}" "$body" "$trailer" >>"$work/trailer"
            sent=$((sent + 1))
            status=$(status_of "$work/trailer")
            [[ $status == 400 ]] && refused=$((refused + 1)) || others+=" $route:$status"
            [[ $(status_of "$work/get") == 200 ]] && served=$((served + 1))
        done
    done
    stop_probe
    note "trailers: $sent sent, $refused refused with 400${others:+, else$others};" \
        "GET / after each: $served of $sent answered 200"
}

mix_12() {
    # A stop left by an earlier mix would end the clock before it reads.
    rm -f "$work/stop-probe"
    "$mixer" clock "$server_port" 50 100 "$work/stop-probe" >"$work/clock" &
    local clock=$!
    probe /world 1000 30000
    "$mixer" random_world "$server_port" 64 40 >"$work/load" || true
    stop_probe
    wait "$clock" || true
    note "$kind; clock from \"/updates\": $(result "$work/clock")"
    note "world: $(result "$work/load")"
}

mix_13() {
    sleep 20
}

mix_14() {
    "$mixer" slow_world "$server_port" 360 8000 40 origin >"$work/slow" &
    local slow=$!
    wait_ready "$work/slow"
    probe / 500 2000
    "$mixer" slow_world "$server_port" 1 1000000 38 origin >"$work/steady" || true
    wait "$slow" || true
    stop_probe
    note "slow: $(result "$work/slow")"
    note "1 MB/s: $(result "$work/steady")"
}
# With the 10 s after: is the window still there, what did the client say, what did it get.
finish_13() {
    if DISPLAY=$display xdotool search --name '^Trelvik$' >/dev/null 2>&1; then
        note "window open"
    else
        note "NO window"
    fi
    note "client: $(grep -m1 'network thread stopped' "$work/server.log" | cut -c1-160 ||
        echo "no network thread end logged")"
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
    note "fake: $(result "$work/fake.out")"
    stop_server
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
}

# The small polls are the row's probe: their slowest reply, and how many failed.
mix_15() {
    rm -f "$work/stop-probe"
    "$mixer" clock "$server_port" 600 100 "$work/stop-probe" >"$work/probe" &
    local polls=$!
    "$poster" bigposts "$server_port" 80 180000 4 "$work/accepted" >"$work/posts" \
        2>"$work/sizes" || true
    "$mixer" updates_readers "$server_port" 10 0 300 2000000 >"$work/readers" || true
    touch "$work/stop-probe"
    wait "$polls" || true
    note "posts: $(result "$work/posts")($(tr '\n' ' ' <"$work/sizes"))"
    note "updates: $(result "$work/readers")"
    note "polls: $(result "$work/probe")"
}
# The witness reads "/world" round every posted block, which is load of another kind; it comes
# after the row's cadence is taken, so that the row's clock is the mix's.
finish_15() {
    "$poster" witness "$server_port" "$work/accepted" >"$work/witness" || true
}

server_kind() {
    case $1 in
    7 | 11) echo program ;;
    8 | 9) echo wine ;;
    12) [[ -n $wine_server ]] && echo wine || echo harness ;;
    13) echo client ;;
    *) echo harness ;;
    esac
}

row() { printf '%-3s %8s %8s %8s %7s %9s %9s  %s\n' "$@"; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
    "file limit $(ulimit -n)"
row mix "peak" "RSS" "cyc/s" behind "probe" lost "what the mix counted"
row "" "RSS MB" "+10s MB" "min 5s" cycles "worst ms" posts
for mix in $mixes; do
    if [[ $(server_kind "$mix") == wine && -z $wine_server ]]; then
        echo "$mix: skipped, WINE_SERVER is not set"
        continue
    fi
    if [[ $(server_kind "$mix") == client && -n $client_skip ]]; then
        echo "$mix: skipped, $client_skip"
        continue
    fi
    rm -f "$work"/{notes,probe,witness,accepted,seen,killed,stop-sampling,status,peak}
    server_files=$([[ $mix == 14 ]] && echo 400 || true)
    start_server "$(server_kind "$mix")" "$([[ $mix == 7 ]] && echo $((1000 * 1024)))"
    [[ $kind == harness ]] && cadence >/dev/null  # start-up is not load
    sample_rss &
    sampler=$!
    "mix_$mix" 2>>"$work/mix.err" || true
    line=""
    [[ $kind == harness ]] && kill -0 "$server_pid" 2>/dev/null && line=$(cadence)
    sleep 10
    after=$(rss_mb || true)
    touch "$work/stop-sampling"
    wait "$sampler" || true
    alive=yes
    kill -0 "$server_pid" 2>/dev/null || alive=no
    [[ $(type -t "finish_$mix") == function ]] && "finish_$mix"
    stop_server
    status=$(cat "$work/status")
    [[ -e $work/killed ]] && note "KILLED past $max_rss MB"
    if [[ $alive == no && ! -e $work/killed ]]; then
        note "server ended during the mix with status $status; its log ends:" \
            "$(tail -2 "$work/server.log" | cut -c1-200 | tr '\n' '|')"
    fi
    probe_line=$(result "$work/probe" 2>/dev/null || true)
    worst=-
    if [[ -n $probe_line ]]; then
        worst=$(field worst_ms "$probe_line")
        failed=$(field failed "$probe_line")
        [[ $failed != 0 ]] && worst="$worst/${failed}f"
    fi
    lost=-
    if [[ -e $work/witness ]]; then
        witness=$(result "$work/witness")
        lost=$(field lost_world "$witness")
        poller=$(field lost_poller "$witness")
        [[ $poller != - ]] && lost="$lost/$poller"
        note "accepted posts: $(field posts "$witness")"
    fi
    behind=$(field max_behind "$line")
    rate=$(field min_5s_rate "$line")
    row "$mix" "$(cat "$work/peak" 2>/dev/null || echo -)" "${after:-gone}" "${rate:--}" \
        "${behind:--}" "$worst" "$lost" \
        "$(tr '\n' ';' <"$work/notes" 2>/dev/null | sed 's/;$//')"
done
echo "probe: worst ms, /Nf when N probes failed (timed out or no 200); lost posts: from the" \
    "world, /from the poller in mix 3"
