# Sourced by the window benchmarks: checks "$build/app/torv" exists, makes a scratch folder $work
# (removed on exit with every process in $pids), starts an X server of our own ($display) and the
# loopback fakes of the outside services, whose TORV_* variables it exports.
bin="$build/app/torv"
fakeworld="$build/tests/torv-fakeworld"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A process that ignores the polite stop for a minute is killed (the guard holds none of the
  # test's output open).
  for p in "${pids[@]}"; do
    { sleep 60; kill -9 "$p"; } >/dev/null 2>&1 &
    guard=$!
    wait "$p" 2>/dev/null || true
    kill "$guard" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The X server writes its display number to stdout once it accepts clients.
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

if [ -x "$fakeworld" ]; then
  "$fakeworld" >"$work/fakeworld.env" 2>"$work/fakeworld.log" &
  pids+=($!)
  for _ in $(seq 600); do grep -q TORV_ "$work/fakeworld.env" 2>/dev/null && break; sleep 0.1; done
  set -a; . "$work/fakeworld.env"; set +a
fi

# "pid ticks" of a process and all of its descendants. A process's ticks include those of the children
# it has reaped, so a short-lived child (the Doctor's `java -version`, say) counts too.
tree_ticks() {
  local root=$1
  # cat goes on past processes that end while it reads; awk would stop there.
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$root" '
    {
      pid = $1; line = $0; sub(/^[0-9]+ \(.*\) /, "", line); split(line, f, " ")
      parent[pid] = f[2]; ticks[pid] = f[12] + f[13] + f[14] + f[15]
    }
    END {
      for (pid in parent) {
        p = pid
        for (depth = 0; depth < 64 && p != "" && p != 0 && p != root; depth++) p = parent[p]
        if (p == root) print pid, ticks[pid]
      }
    }'
}

# Percent of one core that the process $1 and all of its descendants use over the next $2 seconds.
tree_cpu_percent() {
  local root=$1 seconds=$2 t0 t1
  tree_ticks "$root" >"$work/ticks.before"
  t0=$(awk '{print $1}' /proc/uptime)
  sleep "$seconds"
  tree_ticks "$root" >"$work/ticks.after"
  t1=$(awk '{print $1}' /proc/uptime)
  awk -v hz="$(getconf CLK_TCK)" -v t0="$t0" -v t1="$t1" '
    FNR == NR { before[$1] = $2; next }
    { total += $2 - before[$1] }
    END { printf "%.2f\n", 100 * total / hz / (t1 - t0) }' "$work/ticks.before" "$work/ticks.after"
}

# The median of the numbers on stdin, one a line.
median() {
  sort -g | awk '{ v[++n] = $1 } END { if (n == 0) exit 1; printf "%.3f\n", (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Clicks at X,Y of the window $window (relative to its top-left corner) and gives the page a moment.
click() {
  DISPLAY=$display xdotool mousemove --window "$window" "${1%,*}" "${1#*,}" sleep 0.3 mousedown 1 sleep 0.1 mouseup 1
  sleep 0.7
}

# Starts `$torv_bin` (default $bin) in the background, painting without a GPU, with its log in $1, its
# data folder $2 and its configuration folder $3; further VAR=value arguments are added to (or override)
# its environment. Waits until the page has called the core, then sets $torv_pid and $window.
start_torv() {
  local log=$1 data=$2 config=$3
  shift 3
  env DISPLAY="$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 TORV_LOG=debug TORV_DATA_DIR="$data" TORV_CRASH_DSN= \
    XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$config" WAYLAND_DISPLAY= TORV_WEBVIEW_ACCELERATION=never \
    "$@" "${torv_bin:-$bin}" >"$log" 2>&1 &
  torv_pid=$!
  pids+=("$torv_pid")
  for _ in $(seq 900); do grep -qs "IPC call get_system_doctor_report" "$log" && break; sleep 0.1; done
  grep -q "IPC call get_system_doctor_report" "$log" || { echo "the page never called the core:" >&2; cat "$log" >&2; exit 1; }
  window=$(DISPLAY=$display xdotool search --sync --onlyvisible --name '^Torv$' | head -n1)
}

# Starts the bare web view of bench/bare_window in the background and waits for its page's message;
# sets $bare_pid.
start_bare() {
  local exe="$build/bench/bench_bare_window"
  [ -x "$exe" ] || { echo "no $exe: build first" >&2; exit 1; }
  DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config.bare" \
    WAYLAND_DISPLAY= "$exe" --data "$work/bare" >"$work/bare.log" 2>&1 &
  bare_pid=$!
  pids+=("$bare_pid")
  for _ in $(seq 600); do grep -qs "first IPC call" "$work/bare.log" && break; sleep 0.1; done
  grep -q "first IPC call" "$work/bare.log" || { echo "the bare web view never posted its message:" >&2; cat "$work/bare.log" >&2; exit 1; }
  sleep 2
}

# Stops the process $1 and waits for it.
stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Percent of one core that the process $1 and all of its descendants use while the pointer moves in
# circles over the window named $2 for $3 seconds (sampled from one second in, for $3 - 2 seconds).
pointer_cpu_percent() {
  DISPLAY=$display "$build/bench/bench_x11_input" move "$2" "$3" &
  local mover=$!
  sleep 1
  tree_cpu_percent "$1" $(($3 - 2))
  wait "$mover"
}

# The release feed answers that there is nothing newer (as it does for most people most of the time):
# otherwise the fake's build 99.0.0 puts the update toast over the page, in the pointer's path.
answer_no_update() {
  [ -n "${TORV_FAKEWORLD_CONTROL:-}" ] || return 0
  echo "TORV_FAKE_ROUTE=releases GET /latest.json 204" >"$TORV_FAKEWORLD_CONTROL"
  for _ in $(seq 100); do grep -q "# control: applied" "$work/fakeworld.env" && break; sleep 0.1; done
  grep -q "# control: applied" "$work/fakeworld.env" || { echo "the fakes never read their control file" >&2; exit 1; }
}

# Makes the data folder $1: signed in to the fake platform through its developer sign-in (whose mod
# library gives the Library page its cards), with three profiles of the fake version.
seed_signed_in_with_profiles() {
  TORV_LOG=off "$build/tests/torv-command" "$1" dev_login_quillory '{"username":"ann"}' \
    create_profile '{"name":"Survival World","mcVersion":"torv-fake-1.0","loader":"vanilla"}' \
    create_profile '{"name":"Fabric Tests","mcVersion":"torv-fake-1.0","loader":"fabric"}' \
    create_profile '{"name":"Creative Build","mcVersion":"torv-fake-1.0","loader":"vanilla"}' >/dev/null 2>"$work/seed.log" ||
    { cat "$work/seed.log" >&2; exit 1; }
}

# Waits until the log $1 holds the line $2 more often than $3 times.
wait_for_call() {
  for _ in $(seq 100); do [ "$(grep -c "$2" "$1")" -gt "$3" ] && return; sleep 0.1; done
  echo "no \"$2\" in $1" >&2
  exit 1
}

# With `torv` started and its log in $1: clicks the splash (at $splash) away, waits for the Library's
# mod cards and runs "$2 library", then clicks "Instances" (at $instances), waits for its list and
# runs "$2 instances". The pages and order of the pointer benchmarks.
on_library_then_instances() {
  local log=$1 each=$2 seen
  click "$splash"
  wait_for_call "$log" "IPC call get_mod_library" 0
  sleep 2
  "$each" library
  seen=$(grep -c "IPC call list_profiles" "$log")
  click "$instances"
  wait_for_call "$log" "IPC call list_profiles" "$seen"
  sleep 2
  "$each" instances
}
