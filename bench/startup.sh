#!/usr/bin/env bash
# Start-up time of the window: from the process start to the page's first IPC call, on an existing
# data directory, under its own Xvfb. `torv` logs that figure itself at debug level ("Window first
# IPC call N s after the process started", measured from the kernel's start time of the process, so
# the dynamic loader is included; 10 ms resolution). One warm-up run creates the data directory.
#
#   bench/startup.sh [build folder] [runs]
#
# Defaults: build/release, 5. TORV_* variables of the caller pass through to torv.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
. "$(dirname "$0")/headless_torv.sh"

# One start of torv until its first IPC call; prints the seconds torv logged.
one_start() {
  local log="$work/torv.$1.log"
  DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 NO_COLOR=1 TORV_LOG=debug TORV_DATA_DIR="$work/data" \
    TORV_CRASH_DSN= XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" WAYLAND_DISPLAY= \
    "$bin" >"$log" 2>&1 &
  local pid=$!
  local figure=""
  for _ in $(seq 600); do
    figure=$(sed -n 's/.*Window first IPC call \([0-9.]*\) s after the process started.*/\1/p' "$log" | head -n1)
    [ -n "$figure" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$figure" ] || { echo "no first IPC call logged:" >&2; cat "$log" >&2; exit 1; }
  echo "$figure"
}

one_start warmup >/dev/null
figures=()
for i in $(seq "$runs"); do
  f=$(one_start "$i")
  figures+=("$f")
  echo "run $i: ${f} s"
done
printf '%s\n' "${figures[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "start-up to first IPC call: median %.3f s, best %.3f s, worst %.3f s (%d runs)\n",
         (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR], NR }'
