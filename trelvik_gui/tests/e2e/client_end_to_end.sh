#!/usr/bin/env bash
# The client against the real server on a virtual display, checked from the outside: the clear
# colour while no server runs, the world once it does, blocks put into it through "/block" in
# their colours, a picture that changes while Up is held, the connection message while the server
# is stopped, recovery once it is back, and a clean end when the window is closed. Screenshots and
# logs stay in OUT_DIR.
# usage: client_end_to_end.sh SERVER CLIENT CLOSE_WINDOW OUT_DIR
set -euo pipefail

if [[ "${TRELVIK_E2E_DISPLAY:-}" != 1 ]]; then
    for tool in xvfb-run xdotool xwd convert compare python3 curl; do
        if ! command -v "$tool" >/dev/null; then
            echo "skipped: $tool is not installed"
            exit 77
        fi
    done
    export TRELVIK_E2E_DISPLAY=1
    exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" "$@"
fi

server=$1
client=$2
close_window=$3
out=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
clear_rgb=122,204,232
message="Unable to connect to server. Start trelvik_api first"
pixels=$((1280 * 720))
# Share of the clear colour the screen must show without a server. Wine, with no window
# manager on the display, leaves the place of the window's frame black, about 4 % of it.
min_clear=${TRELVIK_E2E_MIN_CLEAR:-0.99}
server_pid=
client_pid=

# Interrupt, then terminate, then kill: whatever happens, nothing is left running.
end_process() {
    local pid=$1
    for signal in INT TERM KILL; do
        kill -"$signal" "$pid" 2>/dev/null || return 0
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || return 0
            sleep 0.1
        done
    done
}
cleanup() {
    [[ -n "$client_pid" ]] && end_process "$client_pid"
    [[ -n "$server_pid" ]] && end_process "$server_pid"
    return 0
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- client log" >&2
    tail -n 20 "$out/client.log" >&2 || true
    echo "--- server log" >&2
    tail -n 20 "$out/server.log" >&2 || true
    exit 1
}
step() { echo "== $*"; }
shot() { xwd -root -silent | convert xwd:- "$out/$1.png"; }
# Share of the screenshot's pixels in one colour family ("clear" for the clear colour itself).
share() {
    convert "$out/$1.png" ppm:- | python3 "$here/screen_stats.py" "$clear_rgb" |
        awk -v family="$2" '$1 == family { found = $2 } END { print found + 0 }'
}
families_over() {
    convert "$out/$1.png" ppm:- | python3 "$here/screen_stats.py" "$clear_rgb" |
        awk -v least="$2" '$1 != "clear" && $2 >= least { n++ } END { print n + 0 }'
}
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
messages() { grep -c "$message" "$out/client.log" || true; }
differing_pixels() { compare -metric AE "$out/$1.png" "$out/$2.png" null: 2>&1 || true; }
server_answers() { curl -s -o /dev/null --max-time 1 http://127.0.0.1:8080/; }
# put_blocks "ID X Y Z"...: each block goes into its cell at the server's next tick. One curl
# sends them all, one after the other, and stops at the first that is refused.
put_blocks() {
    local args=() block id x y z
    for block in "$@"; do
        read -r id x y z <<<"$block"
        ((${#args[@]} == 0)) || args+=(--next)
        args+=(-sf -o /dev/null --max-time 10 -X POST -H 'Content-Type: application/json'
            -d "{\"block\":{\"id\":$id,\"effects\":[]},\"position\":{\"x\":$x,\"y\":$y,\"z\":$z}}"
            http://127.0.0.1:8080/block)
    done
    curl --fail-early "${args[@]}"
}
client_alive() { kill -0 "$client_pid" 2>/dev/null; }

start_server() {
    "$server" >>"$out/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 180); do
        server_answers && return 0
        kill -0 "$server_pid" 2>/dev/null || fail "the server ended at start"
        sleep 0.5
    done
    fail "the server did not answer within 90 s"
}
stop_server() {
    kill -INT "$server_pid"
    for _ in $(seq 100); do
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$server_pid" 2>/dev/null && fail "the server did not end on the interrupt"
    wait "$server_pid" || true
    server_pid=
}

server_answers && fail "port 8080 is already in use; stop the program holding it"

step "client without a server shows the clear colour and says so"
"$client" >"$out/client.log" 2>&1 &
client_pid=$!
for _ in $(seq 100); do
    [[ $(messages) -ge 1 ]] && break
    client_alive || fail "the client ended"
    sleep 0.1
done
[[ $(messages) -ge 1 ]] || fail "no connection message within 10 s"
sleep 1
shot no_server
below "$(share no_server clear)" "$min_clear" && fail "without a server the window is not the clear colour"

step "the world shows once the server runs"
start_server
for _ in $(seq 60); do
    shot world
    below "$(share world clear)" 0.5 && break
    sleep 1
done
below "$(share world clear)" 0.5 || fail "the world did not show within 60 s (clear share $(share world clear))"

step "blocks put into the world show in their colours"
# The seed changes at every start, so the terrain alone may show one kind of block (a meadow of
# grass). Three kinds of three colour families - lava, stone and water, none of which changes by
# itself - go in a row in the air straight ahead of the camera, which starts 3.5 behind and 2
# above the player at (0, 0, 5) facing +y. The cells between the camera and the row are emptied
# first, so that no tree or hill of any world hides it.
cells=()
for x in -1 0 1; do
    for y in -4 -3 -2 -1 0; do
        for z in 5 6 7; do
            cells+=("0 $x $y $z")
        done
    done
done
blue_before=$(share world blue)
put_blocks "${cells[@]}" "1 -1 1 5" "2 0 1 5" "6 1 1 5" || fail "POST /block was refused"
# The water block alone adds some 5 % of blue to the screen once the row is drawn.
blue_drawn=$(awk -v b="$blue_before" 'BEGIN { print b + 0.02 }')
for _ in $(seq 60); do
    shot world
    below "$(share world blue)" "$blue_drawn" || break
    sleep 1
done
sleep 2  # let the first redraws settle
shot world
[[ $(families_over world 0.002) -ge 3 ]] ||
    fail "fewer than three kinds of blocks on screen: $(convert "$out/world.png" ppm:- | python3 "$here/screen_stats.py" "$clear_rgb" | tr '\n' ' ')"

step "holding Up moves the view"
sleep 1
shot still
window=$(xdotool search --name '^Trelvik$' | head -n 1)
[[ -n "$window" ]] || fail "no client window"
xdotool windowfocus --sync "$window"
xdotool keydown Up
sleep 2
xdotool keyup Up
sleep 0.5
shot moved
idle_change=$(differing_pixels world still)
move_change=$(differing_pixels still moved)
echo "pixels changed: $idle_change at rest, $move_change while moving"
[[ $move_change -gt $((pixels / 10)) && $move_change -gt $((idle_change * 2)) ]] ||
    fail "the picture hardly changed while Up was held"

step "the client keeps running and asking while the server is stopped"
stop_server
before=$(messages)
sleep 3
client_alive || fail "the client ended when the server stopped"
[[ $(messages) -ge $((before + 2)) ]] || fail "no repeated connection messages while the server is stopped"
shot server_stopped
below "$(share server_stopped clear)" 0.5 || fail "the world vanished while the server was stopped"

step "the client recovers when the server is back"
start_server
sleep 3
settled=$(messages)
sleep 3
[[ $(messages) -eq $settled ]] || fail "the client still cannot reach the restarted server"
client_alive || fail "the client ended after the server came back"
shot recovered

step "closing the window ends the client while it waits for a stopped server"
stop_server
sleep 1.5
"$close_window" Trelvik || fail "could not ask the window to close"
for _ in $(seq 50); do
    client_alive || break
    sleep 0.1
done
client_alive && fail "the client did not end when its window was closed"
status=0
wait "$client_pid" || status=$?
client_pid=
[[ $status -eq 0 ]] || fail "the client ended with status $status"
echo "all end-to-end checks passed; screenshots in $out"
