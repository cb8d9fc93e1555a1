#!/usr/bin/env bash
# Idle cost of the window: starts `torv` under its own Xvfb (1100x700 window, no GPU) with a fresh
# data directory and the loopback fakes, leaves it alone for a while, then samples the CPU time of
# torv and every process below it (WebKit's web and network processes) from /proc and prints it as
# "% of one core".
#
#   bench/idle_window.sh [build folder] [settle seconds] [sample seconds]
#
# Defaults: build/release, 30, 20. TORV_* variables of the caller (e.g. TORV_WEBVIEW_ACCELERATION)
# pass through to torv.
set -euo pipefail
build=${1:-build/release}
settle=${2:-30}
sample=${3:-20}
. "$(dirname "$0")/headless_torv.sh"

DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 TORV_DATA_DIR="$work/data" TORV_CRASH_DSN= \
  XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" WAYLAND_DISPLAY= \
  "$bin" >"$work/torv.log" 2>&1 &
torv=$!
pids=("$torv" "${pids[@]}")

sleep "$settle"
kill -0 "$torv" 2>/dev/null || { echo "torv ended early:" >&2; cat "$work/torv.log" >&2; exit 1; }
tree_ticks "$torv" >"$work/before"
t0=$(awk '{print $1}' /proc/uptime)
sleep "$sample"
tree_ticks "$torv" >"$work/after"
t1=$(awk '{print $1}' /proc/uptime)
hz=$(getconf CLK_TCK)

echo "torv and its descendants, ${settle} s after start, over $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.1f", b-a}') s:"
awk -v hz="$hz" -v t0="$t0" -v t1="$t1" '
  FNR == NR { before[$1] = $2; next }
  {
    d = $2 - before[$1]; total += d
    cmd = ""; f = "/proc/" $1 "/comm"; if ((getline cmd < f) > 0) close(f)
    printf "  %-8s %-24s %6.2f %%\n", $1, cmd, 100 * d / hz / (t1 - t0)
  }
  END { printf "idle window: %.2f %% of one core\n", 100 * total / hz / (t1 - t0) }' "$work/before" "$work/after"
