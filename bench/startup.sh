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
bin="$build/app/torv"
fakeworld="$build/tests/torv-fakeworld"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

if [ -x "$fakeworld" ]; then
  "$fakeworld" >"$work/fakeworld.env" 2>"$work/fakeworld.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q TORV_ "$work/fakeworld.env" 2>/dev/null && break; sleep 0.1; done
  set -a; . "$work/fakeworld.env"; set +a
fi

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
