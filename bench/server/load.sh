#!/usr/bin/env bash
# Load figures of the world server, with nginx serving static files on the same machine as the
# yardstick. Not run by ./test; run by hand: bench/server/load.sh
#
#   GET "/" against nginx's 24-byte file:   target at least 0.5x nginx's requests per second
#   GET "/world" (about 10 MB of JSON):    target at least 1 GB/s of body (on 8 cores), with one
#                                          connection per server worker and with CONNECTIONS
#   GET "/updates":                        figures only
#   tick cadence during each load:         target p99 lateness at most 50 ms, the worst at most
#                                          100 ms; column "cycles" counts those over 20 ms
#   a burst of 10,000 POST "/block":       every cell is in the world after the next ticks
#
# Settings from the environment: DURATION (default 10s), THREADS (wrk threads, default 4),
# CONNECTIONS (default 64), PORT (default 18080), NGINX_PORT (default 18081), BUILD (build folder,
# default build-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-bench}
duration=${DURATION:-10s}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
port=${PORT:-18080}
nginx_port=${NGINX_PORT:-18081}

source "$here/common.sh"
build_bench_targets server_load_harness block_burst

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
    [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# nginx with a private configuration, root and temporary folders.
mkdir -p "$work/www" "$work/tmp"
printf 'Trelvik World API Server' >"$work/www/small.txt"
head -c 10000000 /dev/urandom >"$work/www/large.bin"
chmod -R a+rX "$work"
user_line=""
[[ $(id -u) == 0 ]] && user_line="user root;"
cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000000;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!

# The server, from the repository root so that it finds conf/.
(cd "$root" && GLIBC_TUNABLES="${SERVER_GLIBC_TUNABLES:-}" exec "$build/bench/server/server_load_harness" "$port" >"$work/server.out" \
    2>"$work/server.log") &
server_pid=$!
wait_for_port "$nginx_port"
wait_for_port "$port"

# run_wrk <connections> <url> [json body]: prints wrk's RESULT line.
run_wrk() {
    WRK_BODY="${3:-}" wrk -t "$threads" -c "$1" -d "$duration" -s "$here/json_body.lua" "$2" |
        grep '^RESULT'
}
field() { sed -n "s/.*[ ]$1=\([0-9.]*\).*/\1/p" <<<"$2"; }

world='{"position":{"x":0,"y":0,"z":0}}'
workers=$(nproc)
echo "machine: $(nproc) cores; server: $workers HTTP workers; wrk -t$threads -d$duration"
cadence >/dev/null  # start-up is not load
nginx_small=$(run_wrk "$connections" "http://127.0.0.1:$nginx_port/small.txt")
nginx_large=$(run_wrk "$connections" "http://127.0.0.1:$nginx_port/large.bin")
idle_cadence=$(cadence)
ours_index=$(run_wrk "$connections" "http://127.0.0.1:$port/")
index_cadence=$(cadence)
ours_updates=$(run_wrk "$connections" "http://127.0.0.1:$port/updates" '{"tick":0}')
updates_cadence=$(cadence)
ours_world_few=$(run_wrk "$workers" "http://127.0.0.1:$port/world" "$world")
world_few_cadence=$(cadence)
ours_world=$(run_wrk "$connections" "http://127.0.0.1:$port/world" "$world")
world_cadence=$(cadence)

# The burst runs while GET "/world" keeps the read lock busy.
WRK_BODY="$world" wrk -t 2 -c "$workers" -d 5s -s "$here/json_body.lua" \
    "http://127.0.0.1:$port/world" >/dev/null &
load_pid=$!
sleep 1
burst_status=0
burst=$("$build/bench/server/block_burst" "$port" 10000 16) || burst_status=$?
wait "$load_pid"
burst_cadence=$(cadence)

printf '\n%-30s %8s %10s %8s %8s %8s %8s %10s %10s %9s\n' "" "req/s" "MB/s" "p50 ms" "p90 ms" \
    "p99 ms" "p99.9 ms" "tick late" "tick late" "cycles"
printf '%-30s %8s %10s %8s %8s %8s %8s %10s %10s %9s\n' "" "" "(all)" "" "" "" "" "p99 ms" "max ms" \
    ">20ms late"
row() {
    awk -v name="$1" -v line="$2" -v cadence="${3:-}" 'BEGIN {
        n = split(line " " cadence, parts, " ")
        for (i = 1; i <= n; i++) { split(parts[i], kv, "="); v[kv[1]] = kv[2] }
        p99 = cadence == "" ? "-" : sprintf("%.1f", v["p99_late_ms"])
        late = cadence == "" ? "-" : sprintf("%.1f", v["max_late_ms"])
        over = cadence == "" ? "-" : v["late_over_20ms"] "/" v["cycles"]
        printf "%-30s %8.0f %10.1f %8.2f %8.2f %8.2f %8.2f %10s %10s %9s\n", name, v["rps"],
            v["bytes_per_s"] / 1e6, v["p50_us"] / 1000, v["p90_us"] / 1000, v["p99_us"] / 1000,
            v["p999_us"] / 1000, p99, late, over }'
}
row "nginx 24-byte file (c$connections)" "$nginx_small"
row "nginx 10 MB file (c$connections)" "$nginx_large"
row "server idle" "" "$idle_cadence"
row "GET / (c$connections)" "$ours_index" "$index_cadence"
row "GET /updates (c$connections)" "$ours_updates" "$updates_cadence"
row "GET /world (c$workers)" "$ours_world_few" "$world_few_cadence"
row "GET /world (c$connections)" "$ours_world" "$world_cadence"
row "POST burst + GET /world" "" "$burst_cadence"
echo
for line in "$nginx_small" "$nginx_large" "$ours_index" "$ours_updates" "$ours_world_few" \
    "$ours_world"; do
    errors=$(($(field socket_errors "$line") + $(field non_2xx "$line")))
    [[ $errors == 0 ]] || echo "warning: $errors failed requests in: $line"
done
awk -v ours="$(field rps "$ours_index")" -v theirs="$(field rps "$nginx_small")" 'BEGIN {
    r = ours / theirs
    printf "GET / vs nginx 24-byte file: %.2fx (target >= 0.5x): %s\n", r, (r >= 0.5 ? "met" : "MISSED") }'
for pair in "c$workers:$ours_world_few" "c$connections:$ours_world"; do
    awk -v label="${pair%%:*}" -v ours="$(field bytes_per_s "${pair#*:}")" \
        -v theirs="$(field bytes_per_s "$nginx_large")" 'BEGIN {
        printf "GET /world (%s): %.2f GB/s of body (target >= 1 GB/s): %s; %.2fx nginx 10 MB file\n",
            label, ours / 1e9, (ours >= 1e9 ? "met" : "MISSED"), ours / theirs }'
done
echo "POST burst: $burst"
if [[ $burst_status == 0 ]]; then echo "  every posted cell is in the world: met"; else echo "  cells missing: MISSED"; fi
