#!/usr/bin/env bash
# What the web engine does while the pointer moves, painted without a GPU, in its own words: the same
# data folder, window and movement as bench/pointer.sh (the Library signed in with mod cards, then
# Instances with three profiles), with WebKit's remote inspector recording the page's timeline
# meanwhile (bench/inspector_timeline.mjs). It prints, per second, the main thread's work items,
# paints and their size, style recalculations, layouts, DOM events and the script calls they made,
# and the CSS transitions run: where the frames that bench/pointer.sh counts in CPU time come from.
# The inspector costs a little itself, so take CPU figures from bench/pointer.sh, not while this runs.
#
#   bench/pointer_timeline.sh [build folder] [record seconds]
#
# Defaults: build/release, 10. Positions as in bench/pointer.sh (TORV_BENCH_SPLASH, TORV_BENCH_INSTANCES).
set -euo pipefail
build=${1:-build/release}
record_seconds=${2:-10}
. "$(dirname "$0")/headless_torv.sh"
[ -x "$build/bench/bench_x11_input" ] || { echo "no $build/bench/bench_x11_input: build first" >&2; exit 1; }
splash=${TORV_BENCH_SPLASH:-550,350}
instances=${TORV_BENCH_INSTANCES:-140,166}
recorder="$(dirname "$0")/inspector_timeline.mjs"

answer_no_update
seed_signed_in_with_profiles "$work/data"
port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')

# Records the timeline of the page on screen ($1: library or instances) while the pointer moves over
# the window (from one second into the movement).
record_while_moving() {
  DISPLAY=$display "$build/bench/bench_x11_input" move Torv $((record_seconds + 3)) &
  local mover=$!
  sleep 1
  case $1 in
    library) node "$recorder" "$port" "$record_seconds" "Library, signed in, mod cards" ;;
    instances) node "$recorder" "$port" "$record_seconds" "Instances, three profiles" ;;
  esac
  wait "$mover"
}

log="$work/torv.log"
start_torv "$log" "$work/data" "$work/config" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port"
on_library_then_instances "$log" record_while_moving
stop_process "$torv_pid"
echo "load average $(load_average)"
