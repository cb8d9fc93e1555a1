#!/usr/bin/env bash
# Start-up time of the window: from the process start to the page's first IPC call, on an existing
# data directory, under its own Xvfb. `torv` logs that figure itself at debug level ("Window first
# IPC call N s after the process started", measured from the kernel's start time of the process, so
# the dynamic loader is included; 10 ms resolution), and the milestones on the way ("Window
# start-up: <what> at N s, M s of CPU"). One warm-up run creates the data directory.
#
#   bench/startup.sh [build folder] [runs] [second build folder | bare]
#
# Defaults: build/release, 5. With a second build folder the two programs start in turn (A B A B
# ...), so both see the same machine, and the ratio A/B of each pair is printed as well. `bare`
# as the second program is the floor: the bare web view of bench/bare_window (one view, a page of
# a few bytes posting one message, logged the same way), e.g. `bench/startup.sh build/release 11
# bare` for the start-up ratio torv / bare web view. On a busy
# machine the wall figures swing with the load; the CPU time of the window's process up to each
# milestone is the steadier figure. TORV_* variables of the caller pass through to torv.
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
other=${3:-}
. "$(dirname "$0")/headless_torv.sh"
# The test CA of the fakes is a hook people do not have: with it, the window checks the fake
# platform's certificate (a TLS handshake on the way to the page) so that the page may call it.
# Without it the start is the one people get; calls to the fake platform after the first one fail
# their certificate check, which the measurement never reaches.
unset TORV_EXTRA_CA_FILE
other_cmd=()
if [ "$other" = bare ]; then
  other_cmd=("$build/bench/bench_bare_window" --data "$work/bare")
  [ -x "${other_cmd[0]}" ] || { echo "no ${other_cmd[0]}: build first" >&2; exit 1; }
elif [ -n "$other" ]; then
  other_cmd=("$other/app/torv")
  [ -x "$other/app/torv" ] || { echo "no $other/app/torv: build first" >&2; exit 1; }
fi

# One start of the program (the remaining arguments) until its first IPC call; the log goes to $1.
one_start() {
  local log=$1
  shift
  DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 NO_COLOR=1 TORV_LOG=debug TORV_DATA_DIR="$work/data" \
    TORV_CRASH_DSN= XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" WAYLAND_DISPLAY= \
    "$@" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 600); do
    grep -q "Window first IPC call" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -q "Window first IPC call" "$log" || { echo "no first IPC call logged:" >&2; cat "$log" >&2; exit 1; }
}

# The figures of one log, one "name value" line each: the first IPC call, then each milestone's
# wall and CPU seconds.
figures() {
  sed -n -e 's/.*Window first IPC call \([0-9.]*\) s after the process started.*/first-IPC-call \1/p' \
    -e 's/.*Window start-up: \(.*\) at \([0-9.]*\) s, \([0-9.]*\) s of CPU.*/\1 \2 \3/p' "$1" |
    awk '{ if ($1 == "first-IPC-call") { print "first_IPC_call", $2; next }
           cpu = $NF; wall = $(NF - 1); $NF = ""; $(NF - 1) = ""; name = $0; gsub(/ +$/, "", name);
           gsub(/ /, "_", name); if (name != "first_IPC_call") print name "_wall", wall; print name "_cpu", cpu }'
}

# Medians of "label name value" lines on stdin, in the order the names first appear.
medians() {
  awk '{ key = $1 " " $2; if (!(key in n)) order[++k] = key; v[key, ++n[key]] = $3 }
       END { for (i = 1; i <= k; i++) { key = order[i]; m = n[key];
               for (a = 1; a <= m; a++) for (b = a + 1; b <= m; b++)
                 if (v[key, b] < v[key, a]) { t = v[key, a]; v[key, a] = v[key, b]; v[key, b] = t }
               med = (m % 2) ? v[key, (m + 1) / 2] : (v[key, m / 2] + v[key, m / 2 + 1]) / 2;
               printf "%-4s %-28s median %.3f s  best %.3f s  worst %.3f s  (%d runs)\n", \
                      substr(key, 1, index(key, " ") - 1), substr(key, index(key, " ") + 1), med, v[key, 1], v[key, m], m } }'
}

one_start "$work/warmup.log" "$bin"
[ -z "$other" ] || one_start "$work/warmup.b.log" "${other_cmd[@]}"
all="$work/all"
: >"$all"
for i in $(seq "$runs"); do
  one_start "$work/a.$i.log" "$bin"
  figures "$work/a.$i.log" | sed 's/^/A /' >>"$all"
  line="run $i: A $(figures "$work/a.$i.log" | awk '$1 == "first_IPC_call" { print $2 }') s"
  if [ -n "$other" ]; then
    one_start "$work/b.$i.log" "${other_cmd[@]}"
    figures "$work/b.$i.log" | sed 's/^/B /' >>"$all"
    line="$line, B $(figures "$work/b.$i.log" | awk '$1 == "first_IPC_call" { print $2 }') s"
  fi
  echo "$line"
done
echo "A = $bin${other:+, B = ${other_cmd[*]}}; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
medians <"$all"
if [ -n "$other" ]; then
  # Pairwise ratios A/B of the first IPC call, in run order.
  awk '$2 == "first_IPC_call" { if ($1 == "A") a[++na] = $3; else b[++nb] = $3 }
       END { for (i = 1; i <= na && i <= nb; i++) r[i] = a[i] / b[i]; m = (na < nb) ? na : nb;
             for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (r[y] < r[x]) { t = r[x]; r[x] = r[y]; r[y] = t }
             printf "first IPC call A/B: median %.3f, best %.3f, worst %.3f (%d pairs)", \
                    (m % 2) ? r[(m + 1) / 2] : (r[m / 2] + r[m / 2 + 1]) / 2, r[1], r[m], m }' "$all"
  echo "; load average $(cut -d' ' -f1-3 /proc/loadavg)"
fi
a_first=$(awk '$1 == "A" && $2 == "first_IPC_call"' "$all" | medians | awk '{ print $4 }')
echo "start-up to first IPC call: median $a_first s ($runs runs)"
