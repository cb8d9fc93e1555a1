#!/usr/bin/env bash
# Pointer movement over the pages people use, painted without a GPU, against the bare web view of
# bench/bare_window under the same movement. The data folder is signed in to the loopback platform
# (whose mod library gives the Library page its cards) and holds three profiles. Each round starts the
# bare web view, then `torv`, clicks its splash away, moves the pointer in circles over the Library page
# and then, after a click on "Instances", over that page's list, sampling the CPU time of the program
# and all of its processes meanwhile. Each figure is printed with its difference to the bare web view
# of its round (in points of one core) and their ratio, then the medians over the rounds.
#
#   bench/pointer.sh [build folder] [rounds] [move seconds] [second build folder]
#
# Defaults: build/release, 3, 20. With a second build folder its `torv` is measured as well, after the
# first one in every round, so the two see the same machine. Run it on the cores kept for benchmarks
# (taskset -c 0,1) and print nothing else meanwhile. The release feed offers no update unless
# TORV_BENCH_UPDATE=offered. The positions are those of the 1100x700 window:
# TORV_BENCH_SPLASH and TORV_BENCH_INSTANCES (X,Y) move them.
set -euo pipefail
build=${1:-build/release}
rounds=${2:-3}
move_seconds=${3:-20}
other=${4:-}
. "$(dirname "$0")/headless_torv.sh"
[ -x "$build/bench/bench_x11_input" ] || { echo "no $build/bench/bench_x11_input: build first" >&2; exit 1; }
[ -z "$other" ] || [ -x "$other/app/torv" ] || { echo "no $other/app/torv: build first" >&2; exit 1; }
splash=${TORV_BENCH_SPLASH:-550,350}
instances=${TORV_BENCH_INSTANCES:-140,166}

[ "${TORV_BENCH_UPDATE:-none}" = offered ] || answer_no_update

seed=$work/seed
seed_signed_in_with_profiles "$seed"

# One program's two pages: "library instances" (percent of one core each) into $work/figures.
measure_torv() {
  local label=$1 log="$work/torv.$1.log"
  rm -rf "$work/data.$label"
  cp -a "$seed" "$work/data.$label"
  start_torv "$log" "$work/data.$label" "$work/config.$label"
  : >"$work/figures"
  on_library_then_instances "$log" measure_page
  echo >>"$work/figures"
  stop_process "$torv_pid"
}

# Appends the CPU figure of pointer movement over the page on screen to $work/figures.
measure_page() {
  printf '%s ' "$(pointer_cpu_percent "$torv_pid" Torv "$move_seconds")" >>"$work/figures"
}

# "X % (+D points, ratio R)" of the figure $1 against the bare web view's $2.
against_bare() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f %% (%+.2f points, ratio %.2f)", a, a - b, (b > 0 ? a / b : 0) }'
}

labels=(torv)
[ -z "$other" ] || labels+=(other)
: >"$work/rounds"
for round in $(seq "$rounds"); do
  start_bare
  bare=$(pointer_cpu_percent "$bare_pid" bench_bare_window "$move_seconds")
  stop_process "$bare_pid"
  line="$bare"
  echo "round $round: bare web view $bare % of one core; load average $(load_average)"
  for label in "${labels[@]}"; do
    if [ "$label" = other ]; then torv_bin="$other/app/torv"; else torv_bin=$bin; fi
    measure_torv "$label"
    read -r library instances_figure <"$work/figures"
    line="$line $library $instances_figure"
    echo "  $label: Library $(against_bare "$library" "$bare"), Instances $(against_bare "$instances_figure" "$bare");" \
      "load average $(load_average)"
  done
  echo "$line" >>"$work/rounds"
done

bare_median=$(awk '{ print $1 }' "$work/rounds" | median)
echo "medians over $rounds rounds of ${move_seconds} s, pointer moving without a GPU (target: at most the bare web view + 8 points):"
echo "  bare web view $bare_median % of one core"
column=2
for label in "${labels[@]}"; do
  for page in Library Instances; do
    figure=$(awk -v c="$column" '{ print $c }' "$work/rounds" | median)
    difference=$(awk -v c="$column" '{ print $c - $1 }' "$work/rounds" | median)
    ratio=$(awk -v c="$column" '{ print $c / $1 }' "$work/rounds" | median)
    echo "  $label, $page: $figure % of one core, $difference points above the bare web view (median of the rounds), ratio $ratio"
    column=$((column + 1))
  done
done
echo "load average $(load_average)"
