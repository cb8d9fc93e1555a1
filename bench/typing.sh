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

one_round() {
  local label=$1
  start_torv "$work/torv.$label.log" "$work/data.$label" "$work/config.$label"
  click "$splash"
  click "$accounts"
  click "$dialog"
  sleep 1
  echo "$label: load average $(load_average)"
  DISPLAY=$display "$input" type Torv "$field" 16 10 | sed 's/^/  /'
  local moving
  moving=$(pointer_cpu_percent "$torv_pid" Torv "$move_seconds")
  echo "$moving" >"$work/moving.$label"
  echo "  pointer movement: $moving % of one core; load average $(load_average)"
  sleep 10
  echo "  after 10 s without input: $(tree_cpu_percent "$torv_pid" 10) % of one core; load average $(load_average)"
  stop_process "$torv_pid"
}

one_round as-is
mkdir -p "$work/config.held/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=false\n' >"$work/config.held/gtk-3.0/settings.ini"
one_round held

start_bare
bare=$(pointer_cpu_percent "$bare_pid" bench_bare_window "$move_seconds")
stop_process "$bare_pid"
echo "bare web view: pointer movement $bare % of one core; load average $(load_average)"
for label in as-is held; do
  echo "$label: pointer movement $(awk -v a="$(cat "$work/moving.$label")" -v b="$bare" \
    'BEGIN { printf "%.2f points above the bare web view (target: at most 8), ratio %.2f", a - b, (b > 0 ? a / b : 0) }')"
done
