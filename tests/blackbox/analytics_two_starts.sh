#!/usr/bin/env bash
# Two starts of the real `torv` on one data directory, one after the other, against
# torv-fakeworld: each start uploads a batch holding its one "app_opened" event, and both name
# the install id that data.db keeps as `device_id`.
#
#   tests/blackbox/analytics_two_starts.sh [build folder]
set -euo pipefail
build=${1:-build/release}
. "$(dirname "$0")/../../bench/headless_torv.sh"
[ -n "${TORV_API_URL:-}" ] || { echo "torv-fakeworld printed no TORV_API_URL" >&2; exit 1; }

batches() { grep -c '^# analytics batch: .*"name":"app_opened"' "$work/fakeworld.env" || true; }

# One start until the fake has seen `want` batches with app_opened (the first tick of the
# analytics timer is due at once; a start that stores the event after it uploads at the next).
one_start() {
  local want=$1 log="$work/torv.$1.log"
  DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 NO_COLOR=1 TORV_LOG=debug TORV_DATA_DIR="$work/data" \
    TORV_API_DISABLED=1 XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" WAYLAND_DISPLAY= \
    "$bin" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 900); do
    [ "$(batches)" -ge "$want" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$(batches)" -lt "$want" ]; then
    echo "start $want: no analytics batch arrived" >&2
    cat "$log" >&2
    exit 1
  fi
}

one_start 1
one_start 2

device_id=$(sqlite3 "$work/data/data.db" "SELECT value FROM setting WHERE key = 'device_id'")
[ ${#device_id} -eq 36 ] || { echo "no device_id in data.db: '$device_id'" >&2; exit 1; }
mapfile -t lines < <(grep '^# analytics batch: .*"name":"app_opened"' "$work/fakeworld.env")
sessions=()
for line in "${lines[@]}"; do
  echo "$line"
  case "$line" in
    *"\"install_id\":\"$device_id\""*) ;;
    *) echo "batch without install_id $device_id" >&2; exit 1 ;;
  esac
  n=$(grep -o '"name":"app_opened"' <<<"$line" | wc -l)
  [ "$n" -eq 1 ] || { echo "expected one app_opened per batch, got $n" >&2; exit 1; }
  sessions+=("$(sed -n 's/.*"session_id":"\([^"]*\)".*/\1/p' <<<"$line")")
done
[ "${sessions[0]}" != "${sessions[1]}" ] || { echo "both starts had session ${sessions[0]}" >&2; exit 1; }
echo "two starts, two batches, install_id $device_id, sessions ${sessions[*]}"
