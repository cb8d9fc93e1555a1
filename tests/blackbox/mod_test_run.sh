#!/usr/bin/env bash
# The real `torv` against torv-fakeworld, driven as a person would through the local API: an
# offline account and the developer sign-in, then a test run of the fake platform's Paper plugin.
# The launch answers with the instance id, the run is listed, a console command reaches the test
# server and its answer shows in the run's live log stream, and the stop ends the run with the
# client's world pushed to the fake platform.
#
#   tests/blackbox/mod_test_run.sh [build folder]
set -euo pipefail
build=${1:-build/release}
. "$(dirname "$0")/../../bench/headless_torv.sh"
[ -n "${TORV_API_URL:-}" ] || { echo "torv-fakeworld printed no TORV_API_URL" >&2; exit 1; }
data="$work/data"
fail() { echo "$1" >&2; cat "$work/torv.log" >&2; exit 1; }
# Every request has a hang guard; a loaded machine answers far within it.
curl() { command curl --max-time 120 "$@"; }

"$build/tests/torv-command" "$data" dev_login_quillory '{"username":"ann"}' >/dev/null 2>&1

# The fake client keeps running until it is stopped, with a world of its own to push.
DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 NO_COLOR=1 TORV_DATA_DIR="$data" TORV_FAKE_MODE=hang \
  TORV_FAKE_WORLD=Meadow XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" WAYLAND_DISPLAY= \
  "$bin" >"$work/torv.log" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do [ -s "$data/api.json" ] && break; sleep 0.1; done
base=$(sed -n 's/.*"base_url": *"\([^"]*\)".*/\1/p' "$data/api.json")
token=$(sed -n 's/.*"token": *"\([^"]*\)".*/\1/p' "$data/api.json")
[ -n "$base" ] || fail "no api.json"
auth="Authorization: Bearer $token"
curl -sf -H "$auth" -H 'Content-Type: application/json' -d '{"username":"Steve"}' "$base/v1/auth/minecraft/offline" >/dev/null

answer=$(curl -s -X POST -H "$auth" "$base/v1/instances/by-generation/gen-paper/play")
id=$(echo "$answer" | sed -n 's/^{"instance_id":"\([^"]*\)"}$/\1/p')
[ -n "$id" ] || fail "launch answered: $answer"
echo "launched: $answer"
runs=$(curl -sf -H "$auth" "$base/v1/runs")
[ "$runs" = "[\"$id\"]" ] || fail "runs: $runs"

command curl -sN -H "$auth" "$base/v1/runs/$id/logs/stream" >"$work/stream.txt" 2>/dev/null &
pids+=($!)
# The launch answers once the client process runs; its world exists only once the game has
# started and saved it. A stop before that has no world to push.
level="$data/instances/$id/.minecraft/saves/Meadow/level.dat"
for _ in $(seq 1200); do [ -s "$level" ] && break; sleep 0.1; done
[ -s "$level" ] || fail "the client saved no world"
# The stream carries only lines published after it subscribed, and the background curl may not
# have subscribed yet on a loaded machine: the command is sent again until its reply shows.
for _ in $(seq 30); do
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "$auth" -H 'Content-Type: application/json' \
    -d '{"command":"say hi from the console"}' "$base/v1/runs/$id/command")
  [ "$status" = 204 ] || fail "command answered $status"
  for _ in $(seq 20); do grep -q 'hi from the console' "$work/stream.txt" && break 2; sleep 0.1; done
done
grep -a '"source":"server"' "$work/stream.txt" | grep -q '\[Server\] hi from the console' || fail "no reply in the stream"
echo "console reply streamed"

status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "$auth" "$base/v1/runs/$id/stop")
[ "$status" = 204 ] || fail "stop answered $status"
pushed() { grep '^# world pushed: ' "$work/fakeworld.env" || true; }
for _ in $(seq 1200); do [ -n "$(pushed)" ] && break; sleep 0.1; done
case "$(pushed)" in
  *'"display_name":"Meadow"'*'"version_number":1'*) echo "$(pushed)" ;;
  *) fail "the platform received no push of Meadow: $(pushed)" ;;
esac
for _ in $(seq 600); do [ "$(curl -sf -H "$auth" "$base/v1/runs")" = "[]" ] && break; sleep 0.1; done
[ "$(curl -sf -H "$auth" "$base/v1/runs")" = "[]" ] || fail "the run is still listed"
echo "stopped: no run left"
