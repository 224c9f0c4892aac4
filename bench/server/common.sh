# Shared by the server's load scripts: builds what they run, waits for a port and reads the tick
# cadence. Sourced, with $root and $build set by the caller.

# build_bench_targets TARGET...: a Release build of the given bench targets, client left out.
build_bench_targets() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELVIK_BUILD_GUI=OFF \
        -DTRELVIK_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "$@" >/dev/null
}

# wait_for_port PORT: until something accepts on 127.0.0.1:PORT, at most 60 s.
wait_for_port() {
    for _ in $(seq 600); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# cadence: the tick cadence since the previous call, as the server started as $server_pid, with
# its standard output in $work/server.out, counts it.
cadence() {
    local before
    before=$(grep -c '^CADENCE' "$work/server.out" || true)
    kill -USR1 "$server_pid"
    for _ in $(seq 100); do
        [[ $(grep -c '^CADENCE' "$work/server.out" || true) -gt $before ]] && break
        sleep 0.05
    done
    grep '^CADENCE' "$work/server.out" | tail -1
}

# wait_ready FILE: until the holding client writing to FILE has printed READY, at most 120 s.
wait_ready() {
    for _ in $(seq 1200); do
        grep -q '^READY' "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "a client did not get ready: $1" >&2
}
