#!/usr/bin/env bash
# torv-command against torv-fakeworld whose party service, told so by its control file, ends each
# connection with a close frame and then leaves the TCP connection open. Torv must not wait for a
# TCP end that never comes: the session ends with the service's code and reason, and the launcher
# connects again after its back-off.
#
#   tests/blackbox/party_close_keep_open.sh [build folder]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

echo 'TORV_FAKE_PARTY=close-keep-open:4001' >"$work/control"
"$fakeworld" --control "$work/control" >"$work/fakeworld.env" 2>"$work/fakeworld.log" &
pids+=($!)
for _ in $(seq 600); do grep -q '^# control: applied' "$work/fakeworld.env" 2>/dev/null && break; sleep 0.1; done
grep -q '^# control: applied' "$work/fakeworld.env" || { echo "torv-fakeworld applied no control file" >&2; exit 1; }
if grep '^# control: ' "$work/fakeworld.env" | grep -v '^# control: applied'; then exit 1; fi
set -a; . "$work/fakeworld.env"; set +a

D="$work/data"
"$command" "$D" dev_login_quillory '{"username":"alice"}' >/dev/null 2>&1
# One cycle takes the close limit (2 s) and the first back-off (1 s); the rest is room for a
# loaded machine.
"$command" --linger 20 "$D" start_party_realtime '{"partyId":"p1"}' >"$work/out" 2>"$work/err" ||
  { cat "$work/out" "$work/err" >&2; exit 1; }
grep -o '^event party-realtime {"kind".*' "$work/err" | head -n 6 >"$work/status" || true
cat "$work/status"
cat >"$work/expected" <<'END'
event party-realtime {"kind":"connecting"}
event party-realtime {"kind":"connected"}
event party-realtime {"kind":"disconnected","reason":"4001: Fault asked for by the control file"}
event party-realtime {"kind":"reconnecting","attempt":1,"delay_secs":1}
event party-realtime {"kind":"connecting"}
event party-realtime {"kind":"connected"}
END
diff "$work/expected" "$work/status" >&2 || { echo "the party connection did not end at the close and come back" >&2; cat "$work/err" >&2; exit 1; }
echo "the close without a TCP end ended the session and Torv connected again"
