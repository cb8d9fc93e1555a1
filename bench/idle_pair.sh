#!/usr/bin/env bash
# Idle cost of the window against its floor: `torv` and the bare web view of bench/bare_window
# start in turn under the same X server (1100x700, no GPU), each is left alone to settle, then the
# CPU time of the program and every process below it (WebKit's web and network processes) is
# sampled from /proc. Prints each pair, then the medians and the median difference in points of
# one core, with the machine's load.
#
#   bench/idle_pair.sh [build folder] [pairs] [settle seconds] [sample seconds]
#
# Defaults: build/release, 5, 30, 60 (about a quarter of an hour); `bench/idle_pair.sh
# build/release 1 10 10` is a quick look. TORV_* variables of the caller pass through to torv.
set -euo pipefail
build=${1:-build/release}
pairs=${2:-5}
settle=${3:-30}
sample=${4:-60}
. "$(dirname "$0")/headless_torv.sh"
bare="$build/bench/bench_bare_window"
[ -x "$bare" ] || { echo "no $bare: build first" >&2; exit 1; }

# Starts the program (the arguments), lets it settle, prints its idle CPU percent, stops it.
idle_of() {
  DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 TORV_DATA_DIR="$work/data" TORV_CRASH_DSN= \
    XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" WAYLAND_DISPLAY= \
    "$@" >"$work/idle.log" 2>&1 &
  local pid=$!
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "$1 ended early:" >&2; cat "$work/idle.log" >&2; exit 1; }
  tree_cpu_percent "$pid" "$sample"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

: >"$work/pairs"
for i in $(seq "$pairs"); do
  a=$(idle_of "$bin")
  b=$(idle_of "$bare" --data "$work/bare")
  echo "$a $b" >>"$work/pairs"
  echo "pair $i: torv $a %, bare web view $b %, difference $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a - b }') points; load average $(load_average)"
done
a_med=$(awk '{ print $1 }' "$work/pairs" | median)
b_med=$(awk '{ print $2 }' "$work/pairs" | median)
d_med=$(awk '{ print $1 - $2 }' "$work/pairs" | median)
echo "idle over ${sample} s after ${settle} s: torv median $a_med % of one core, bare web view median $b_med %," \
  "difference median $d_med points (target: at most 0.5; $pairs pairs); load average $(load_average)"
