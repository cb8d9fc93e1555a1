#!/usr/bin/env bash
# Typing and pointer movement in the window without a GPU (acceleration policy "never"), under its
# own Xvfb, against the loopback fakes. The splash is clicked away and the Accounts page's "Add
# Offline Account" dialog opened, whose name field has the focus; sixteen characters (the most the
# field takes) are typed into it at ten a second, and the time from each key to its letter on screen is read back from the
# X server (bench/x11_input). Then the pointer moves over the window for a while, with the CPU time
# of torv and all of its processes sampled meanwhile, and again once input has stopped for 10 s.
# Run once as the page is, then once with its decorative loops held still (GTK's animations off,
# which the page sees as prefers-reduced-motion), to tell how much of the cost they are; last the
# same pointer movement over the bare web view of bench/bare_window, the engine's own cost of it.
#
#   bench/typing.sh [build folder] [move seconds]
#
# Defaults: build/release, 20. The positions are those of the page's layout in the 1100x700
# window: TORV_BENCH_SPLASH, TORV_BENCH_ACCOUNTS, TORV_BENCH_DIALOG and TORV_BENCH_FIELD (X,Y) move them.
set -euo pipefail
build=${1:-build/release}
move_seconds=${2:-20}
. "$(dirname "$0")/headless_torv.sh"
input="$build/bench/bench_x11_input"
[ -x "$input" ] || { echo "no $input: build first" >&2; exit 1; }
splash=${TORV_BENCH_SPLASH:-550,350}
accounts=${TORV_BENCH_ACCOUNTS:-140,241}
dialog=${TORV_BENCH_DIALOG:-792,432}
field=${TORV_BENCH_FIELD:-365,358}

click() { DISPLAY=$display xdotool mousemove --window "$window" "${1%,*}" "${1#*,}" sleep 0.3 mousedown 1 sleep 0.1 mouseup 1; sleep 0.7; }

one_round() {
  local label=$1 log="$work/torv.$1.log"
  DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 TORV_LOG=debug TORV_DATA_DIR="$work/data.$label" TORV_CRASH_DSN= \
    XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config.$label" WAYLAND_DISPLAY= TORV_WEBVIEW_ACCELERATION=never \
    "$bin" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 600); do grep -qs "IPC call get_system_doctor_report" "$log" && break; sleep 0.1; done
  grep -q "IPC call get_system_doctor_report" "$log" || { echo "the page never called the core:" >&2; cat "$log" >&2; exit 1; }
  window=$(DISPLAY=$display xdotool search --sync --onlyvisible --name '^Torv$' | head -n1)
  click "$splash"
  click "$accounts"
  click "$dialog"
  sleep 1
  echo "$label: load average $(load_average)"
  DISPLAY=$display "$input" type Torv "$field" 16 10 | sed 's/^/  /'
  DISPLAY=$display "$input" move Torv "$move_seconds" &
  local mover=$!
  sleep 1
  echo "  pointer movement: $(tree_cpu_percent "$pid" $((move_seconds - 2))) % of one core (target: at most 20); load average $(load_average)"
  wait "$mover"
  sleep 10
  echo "  after 10 s without input: $(tree_cpu_percent "$pid" 10) % of one core; load average $(load_average)"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

one_round as-is
mkdir -p "$work/config.held/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=false\n' >"$work/config.held/gtk-3.0/settings.ini"
one_round held

bare="$build/bench/bench_bare_window"
if [ -x "$bare" ]; then
  DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config.bare" \
    WAYLAND_DISPLAY= "$bare" --data "$work/bare" >"$work/bare.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -qs "first IPC call" "$work/bare.log" && break; sleep 0.1; done
  sleep 2
  DISPLAY=$display "$input" move bench_bare_window "$move_seconds" &
  mover=$!
  sleep 1
  echo "bare web view: pointer movement $(tree_cpu_percent "$pid" $((move_seconds - 2))) % of one core; load average $(load_average)"
  wait "$mover"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
fi
