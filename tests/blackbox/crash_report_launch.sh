#!/usr/bin/env bash
# The real `torv` against torv-fakeworld: a profile launch whose fake game exits with status 1
# (TORV_FAKE_MODE=exit:1 in torv's environment) reaches the fake crash service as one report
# with the message "Minecraft closed with an error" and the tag torv.error_code
# "minecraft_exited". The account and the profile are made with torv-command beforehand; the
# launch goes through the local API.
#
#   tests/blackbox/crash_report_launch.sh [build folder]
set -euo pipefail
build=${1:-build/release}
. "$(dirname "$0")/../../bench/headless_torv.sh"
[ -n "${TORV_CRASH_DSN:-}" ] || { echo "torv-fakeworld printed no TORV_CRASH_DSN" >&2; exit 1; }
command="$build/tests/torv-command"
data="$work/data"
# Every request has a hang guard; a loaded machine answers far within it.
curl() { command curl --max-time 120 "$@"; }

"$command" "$data" add_offline_minecraft_account '{"username":"Steve"}' >/dev/null 2>&1
version=$(curl -sf "$TORV_VERSION_MANIFEST_URL" | sed -n 's/.*"release": *"\([^"]*\)".*/\1/p' | head -n1)
profile=$("$command" "$data" create_profile "{\"name\":\"Crash\",\"mcVersion\":\"$version\",\"loader\":\"vanilla\"}" \
  2>/dev/null | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
[ -n "$profile" ] || { echo "no profile was created" >&2; exit 1; }

log="$work/torv.log"
DISPLAY=$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 NO_COLOR=1 TORV_DATA_DIR="$data" TORV_FAKE_MODE=exit:1 \
  XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" WAYLAND_DISPLAY= "$bin" >"$log" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do [ -s "$data/api.json" ] && break; sleep 0.1; done
base=$(sed -n 's/.*"base_url": *"\([^"]*\)".*/\1/p' "$data/api.json")
token=$(sed -n 's/.*"token": *"\([^"]*\)".*/\1/p' "$data/api.json")
[ -n "$base" ] || { echo "no api.json:" >&2; cat "$log" >&2; exit 1; }
curl -sf -X POST -H "Authorization: Bearer $token" "$base/v1/profiles/$profile/launch" >/dev/null

reports() { grep '^# crash report: ' "$work/fakeworld.env" || true; }
for _ in $(seq 1200); do
  [ -n "$(reports)" ] && break
  sleep 0.1
done
sleep 1  # a second report would arrive by now
mapfile -t lines < <(reports)
[ ${#lines[@]} -eq 1 ] || { echo "expected one report, got ${#lines[@]}:" >&2; printf '%s\n' "${lines[@]}" >&2; cat "$log" >&2; exit 1; }
echo "${lines[0]}"
case "${lines[0]}" in
  *'"message":"Minecraft closed with an error"'*'"torv.error_code":"minecraft_exited"'*) ;;
  *) echo "not the launch failure's report" >&2; exit 1 ;;
esac
echo "one report: Minecraft closed with an error (minecraft_exited)"
