#!/usr/bin/env bash
# The assistant's open panel at rest: `torv` against the loopback fakes (signed in to the platform,
# so the assistant's tab shows) under its own Xvfb, the splash clicked away, the tab clicked, which
# opens the panel with the focus in its input; then nobody touches the window. The CPU time of torv
# and all of its processes is sampled twice: right after the panel opened (its loops running) and
# again once the window has been left alone past its quiet time.
#
#   bench/assistant_panel.sh [build folder] [always|never] [sample seconds]
#
# Defaults: build/release, always (compositing forced on through TORV_WEBVIEW_ACCELERATION, as on a
# machine with a GPU; without one the compositor runs on Mesa's software renderer), 20. The tab's
# place in the 1100x700 window: TORV_BENCH_TAB (X,Y).
set -euo pipefail
build=${1:-build/release}
acceleration=${2:-always}
sample=${3:-20}
. "$(dirname "$0")/headless_torv.sh"
splash=${TORV_BENCH_SPLASH:-550,350}
tab=${TORV_BENCH_TAB:-1082,644}

start_torv "$work/torv.log" "$work/data" "$work/config" TORV_WEBVIEW_ACCELERATION="$acceleration"
log="$work/torv.log"
pid=$torv_pid
click "$splash"
sleep 2
click "$tab"
# The panel asks for the profiles of its folder strip when it opens.
wait_for_call "$log" "IPC call list_profiles" "$(grep -c "IPC call list_profiles" "$log")"
# The pointer leaves the window, so that no hover holds anything. Without a window manager the
# X server's focus follows the pointer, which would leave the window in the background (its loops
# and caret stopped): the window is given the keyboard focus itself, as a window manager would.
DISPLAY=$display xdotool mousemove 1270 790
DISPLAY=$display xdotool windowfocus --sync "$window"
sleep 1
echo "assistant panel open, input focused ($acceleration): $(tree_cpu_percent "$pid" 6) % of one core while its loops run; load average $(load_average)"
sleep 5
echo "  at rest, past the window's quiet time: $(tree_cpu_percent "$pid" "$sample") % of one core (target: at most 5); load average $(load_average)"
