#!/usr/bin/env bash
# torv-command against torv-fakeworld, as a person would drive it: signed in as alice with an
# offline account, the launcher opens the party connection, subscribes to alice's own game log
# and plays a profile of the small fake version. The fake game's lines come back from the party
# service as "log_chunk_broadcast" events, and the member-log fetch lists them afterwards.
#
#   tests/blackbox/party_logs.sh [build folder]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

"$fakeworld" >"$work/fakeworld.env" 2>"$work/fakeworld.log" &
pids+=($!)
for _ in $(seq 600); do grep -q TORV_PARTY_WS_URL "$work/fakeworld.env" 2>/dev/null && break; sleep 0.1; done
set -a; . "$work/fakeworld.env"; set +a
[ -n "${TORV_PARTY_WS_URL:-}" ] || { echo "torv-fakeworld printed no TORV_PARTY_WS_URL" >&2; exit 1; }

D="$work/data"
"$command" "$D" dev_login_quillory '{"username":"alice"}' >/dev/null 2>&1
"$command" "$D" add_offline_minecraft_account '{"username":"Steve"}' >/dev/null 2>&1
ID=$("$command" "$D" create_profile '{"name":"Party","mcVersion":"torv-fake-1.0","loader":"vanilla"}' 2>/dev/null |
  sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
[ -n "$ID" ] || { echo "no profile was created" >&2; exit 1; }

# The game's lines must make the round trip while the tool lingers: long enough for a loaded
# machine to start the fake game's JVM.
"$command" --linger 30 "$D" start_party_realtime '{"partyId":"p1"}' subscribe_party_logs '{"targetUserId":"dev_alice"}' \
  play_profile '{"profileId":"'"$ID"'"}' >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err" >&2; exit 1; }
grep '^event party-realtime ' "$work/err" >"$work/events" || true
cat "$work/events"
grep -q '"type":"log_subscription_ack","target_user_id":"dev_alice"' "$work/events" ||
  { echo "no log_subscription_ack" >&2; cat "$work/err" >&2; exit 1; }
grep '"type":"log_chunk_broadcast","user_id":"dev_alice"' "$work/events" | grep -q 'Fake client starting' ||
  { echo "the fake game's lines did not come back" >&2; cat "$work/err" >&2; exit 1; }

"$command" "$D" fetch_party_member_logs '{"partyId":"p1","memberUserId":"dev_alice"}' >"$work/fetched" 2>"$work/fetched.err"
cat "$work/fetched"
grep -q '"user_id":"dev_alice","display_name":"alice","body":"[^"]*Fake client starting' "$work/fetched" ||
  { echo "the fetch does not list the game's lines" >&2; cat "$work/fetched" "$work/fetched.err" >&2; exit 1; }
echo "alice's game lines went through the party service and back"
