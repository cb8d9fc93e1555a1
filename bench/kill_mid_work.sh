#!/usr/bin/env bash
# Kills torv-command with SIGKILL at a random moment of each long operation, round after round,
# against the loopback fakes, and checks what a player finds afterwards:
#   bad        rounds after which (once the program had started again) the player's data was
#              wrong or missing: a world, a mods folder, a game folder, a Java runtime or the
#              executable that is neither the old one nor the new one, a world listed twice, a
#              record naming mods or a runtime that are not there;
#   at start   for import, party and java: temporary files and folders still there right after
#              that start, before any other operation (what the start itself leaves), summed over
#              the rounds ("-" for the others);
#   leftovers  temporary files and folders still there after that start and one more operation
#              of the same kind, summed over the rounds;
#   integrity  the database's own check after the last round.
# Run by hand after a build (not part of `make test`):
#   bench/kill_mid_work.sh [rounds] [operation...]
# Operations: pull push experience party import update java (all when none is named).
set -euo pipefail

ROUNDS=${1:-20}
shift || true
OPS=("$@")
[ ${#OPS[@]} -eq 0 ] && OPS=(pull push experience party import update java)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=${BUILD_DIR:-$ROOT/build/release}
CMD=$B/tests/torv-command
W=$(mktemp -d /tmp/torv-kill.XXXXXX)

"$B/tests/torv-fakeworld" >"$W/fake.env" 2>"$W/fake.log" &
FAKE=$!
cleanup() {
  kill "$FAKE" 2>/dev/null || true
  wait "$FAKE" 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT
# The control file is the last export: everything before it is there once it is (a loaded machine takes a while).
for _ in $(seq 600); do grep -q TORV_FAKEWORLD_CONTROL "$W/fake.env" 2>/dev/null && break; sleep 0.1; done
set -a
# shellcheck disable=SC1091
. "$W/fake.env"
set +a
export TORV_DEV_MODE=1 TORV_LOG=warn NO_COLOR=1 TORV_CRASH_DSN=

now() { date +%s.%N; }
# A uniform random moment between $1 and $2 seconds.
pick() { awk -v a="$1" -v b="$2" -v r="$RANDOM$RANDOM" 'BEGIN { srand(r); printf "%.3f", a + (b - a) * rand() }'; }
run() { "$CMD" "$@" >>"$W/run.log" 2>&1; }
# Runs a command in the background and kills it with SIGKILL after $1 seconds.
killed() {
  local delay=$1 exe=$2
  shift 2
  "$exe" "$@" >>"$W/run.log" 2>&1 &
  local pid=$!
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# The seconds one complete run of the command takes, and of a start alone.
timed() {
  local t0
  t0=$(now)
  "$@" >>"$W/run.log" 2>&1
  awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'
}
# The content of a folder as one digest (names and bytes), "missing" when there is none.
digest() {
  [ -d "$1" ] || {
    echo missing
    return
  }
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum | sha256sum | cut -c1-16)
}
integrity() { sqlite3 "$1/data.db" 'PRAGMA integrity_check' | tr '\n' ' ' | sed 's/ $//'; }
json() { grep -v "^\[20" | jq -r "$1"; }
report() { printf '%-11s %6s %4s %8s %10s  %s\n' "$@"; }

RESULTS=()

# ---- world pull and push: one large world of instance i1, pushed once --------------------------
setup_world() {
  D=$W/world
  mkdir -p "$D"
  run "$D" dev_login_quillory '{"username":"ann"}'
  sqlite3 "$D/data.db" "INSERT INTO instance (id, name, generation_id, mod_version, mc_version, loader, mod_name,
    instance_dir, status) VALUES ('i1','Run','g1',1,'1.21.1','fabric','Mod','$D/instances/i1','ready')"
  SAVES=$D/instances/i1/.minecraft/saves
  mkdir -p "$SAVES/Big/region"
  echo "level" >"$SAVES/Big/level.dat"
  for i in $(seq 400); do head -c 131072 /dev/urandom >"$SAVES/Big/region/r.$i.mca"; done
  WORLD=$("$CMD" "$D" list_local_worlds '{"instanceId":"i1"}' | json '.[0].world_id')
  run "$D" sync_world_now "{\"instanceId\":\"i1\",\"worldId\":\"$WORLD\"}"
  CLOUD=$(digest "$SAVES/Big")
  START=$(timed "$CMD" "$D" get_sync_device)
}

# The player's view after a start: one world "Big" holding $1 (the player's copy) or $2, and when
# it holds $2, the player's copy kept beside it as a conflict copy; no other world, none twice.
world_ok() {
  local listed
  listed=$("$CMD" "$D" list_local_worlds '{"instanceId":"i1"}' | json '.[].folder_name' | sort)
  [ "$(grep -cx 'Big' <<<"$listed")" -eq 1 ] || return 1
  # "Big (conflict <date>)", then " 2", " 3"… after names already taken (the rows of earlier rounds' copies stay).
  [ -z "$(grep -vx -e 'Big' -e 'Big (conflict [0-9-]*)\( [0-9][0-9]*\)\{0,1\}' <<<"$listed")" ] || return 1
  [ -z "$(uniq -d <<<"$listed")" ] || return 1
  local now_digest
  now_digest=$(digest "$SAVES/Big")
  [ "$now_digest" = "$1" ] && return 0
  [ "$now_digest" = "$2" ] || return 1
  local copy
  for copy in "$SAVES"/Big\ \(conflict*; do
    [ -d "$copy" ] && [ "$(digest "$copy")" = "$1" ] && return 0
  done
  return 1
}

sync_leftovers() {
  local n=0
  n=$((n + $(find "$SAVES" -maxdepth 1 -name '.*pull-*' | wc -l)))
  n=$((n + $(find "$D/tmp" -maxdepth 1 -name 'torv-sync-*' 2>/dev/null | wc -l)))
  echo $n
}

# $ROUNDS kills of one world command ($2 with $3) at a random moment, each after a local edit:
# the world is then the player's copy or $4 (the cloud's, for a pull, with the player's copy
# kept as a conflict copy; empty: the player's copy only), and one whole run of the command
# afterwards leaves nothing behind.
world_rounds() {
  local name=$1 command=$2 args=$3 other=$4
  local total bad=0 left=0
  echo "edit" >>"$SAVES/Big/level.dat"
  total=$(timed "$CMD" "$D" "$command" "$args")
  for r in $(seq "$ROUNDS"); do
    echo "$name $r" >>"$SAVES/Big/level.dat"
    local mine
    mine=$(digest "$SAVES/Big")
    killed "$(pick "$START" "$total")" "$CMD" "$D" "$command" "$args"
    world_ok "$mine" "${other:-$mine}" || bad=$((bad + 1))
    run "$D" "$command" "$args"
    left=$((left + $(sync_leftovers)))
    # The conflict copies kept this round go, so the next round starts from one world.
    rm -rf "$SAVES"/Big\ \(conflict*
  done
  RESULTS+=("$(report "$name" "$ROUNDS" "$bad" - "$left" "$(integrity "$D")")")
}

op_pull() {
  world_rounds pull pull_cloud_world "{\"args\":{\"world_id\":\"$WORLD\",\"target_instance_id\":\"i1\"}}" "$CLOUD"
}

op_push() {
  world_rounds push sync_world_now "{\"instanceId\":\"i1\",\"worldId\":\"$WORLD\"}" ""
}

# ---- experience re-install -----------------------------------------------------------------------
op_experience() {
  local D=$W/experience
  mkdir -p "$D"
  run "$D" dev_login_quillory '{"username":"ann"}'
  local install='{"experienceId":"exp-fabric-demo","revisionId":null}'
  local start total bad=0 left=0
  start=$(timed "$CMD" "$D" get_sync_device)
  total=$(timed "$CMD" "$D" install_experience "$install")
  local game revision mods
  game=$(sqlite3 "$D/data.db" "SELECT game_dir FROM profile WHERE source_experience_id='exp-fabric-demo'")
  revision=$(sqlite3 "$D/data.db" "SELECT revision_id FROM experience_install WHERE experience_id='exp-fabric-demo'")
  mods=$(digest "$game/mods")
  for _ in $(seq "$ROUNDS"); do
    killed "$(pick "$start" "$total")" "$CMD" "$D" install_experience "$install"
    run "$D" get_sync_device
    local recorded
    recorded=$(sqlite3 "$D/data.db" "SELECT revision_id FROM experience_install WHERE experience_id='exp-fabric-demo'")
    [ "$(digest "$game/mods")" = "$mods" ] && [ "$recorded" = "$revision" ] || bad=$((bad + 1))
    run "$D" install_experience "$install"
    left=$((left + $(find "$game" -maxdepth 1 -name '.mods-*' | wc -l)))
  done
  RESULTS+=("$(report experience "$ROUNDS" "$bad" - "$left" "$(integrity "$D")")")
}

# ---- party deployment apply: the leader applies its own deployment of a large profile ---------
op_party() {
  local D=$W/party
  mkdir -p "$D"
  run "$D" dev_login_quillory '{"username":"ann"}'
  local source party
  source=$("$CMD" "$D" create_profile '{"name":"Pack","mcVersion":"torv-fake-1.0"}' | json .id)
  local src_game
  src_game=$(sqlite3 "$D/data.db" "SELECT game_dir FROM profile WHERE id='$source'")
  mkdir -p "$src_game/mods" "$src_game/config"
  for i in $(seq 6); do head -c 8388608 /dev/urandom >"$src_game/mods/pack-$i.jar"; done
  for i in $(seq 200); do head -c 4096 /dev/urandom >"$src_game/config/c$i.toml"; done
  party=$("$CMD" "$D" create_party '{"name":"Crew"}' | json .id)
  run "$D" deploy_to_party "{\"partyId\":\"$party\",\"deployableKind\":\"profile\",\"deployableId\":\"$source\"}"
  local pull="{\"partyId\":\"$party\"}"
  local start total bad=0 at_start=0 left=0
  start=$(timed "$CMD" "$D" get_sync_device)
  total=$(timed "$CMD" "$D" pull_party_deployment "$pull")
  local game bundle
  game=$(sqlite3 "$D/data.db" "SELECT game_dir FROM profile WHERE source_party_id='$party'")
  bundle=$(digest "$game")
  party_leftovers() {
    echo $(($(find "$(dirname "$game")" -maxdepth 1 -name '.party-*' | wc -l) +
      $(find "$D/cache" -maxdepth 1 -name 'party-*.zip' 2>/dev/null | wc -l)))
  }
  for _ in $(seq "$ROUNDS"); do
    killed "$(pick "$start" "$total")" "$CMD" "$D" pull_party_deployment "$pull"
    run "$D" get_sync_device
    at_start=$((at_start + $(party_leftovers)))
    # The game folder is whole (the bundle of the deployment, old or new alike here).
    [ "$(digest "$game")" = "$bundle" ] || bad=$((bad + 1))
    run "$D" pull_party_deployment "$pull"
    left=$((left + $(party_leftovers)))
  done
  RESULTS+=("$(report party "$ROUNDS" "$bad" "$at_start" "$left" "$(integrity "$D")")")
}

# ---- mod import: five large JARs under new names each round ------------------------------------
op_import() {
  local D=$W/import
  mkdir -p "$D/src"
  local profile game
  profile=$("$CMD" "$D" create_profile '{"name":"Mods","mcVersion":"torv-fake-1.0","loader":"fabric"}' | json .id)
  game=$(sqlite3 "$D/data.db" "SELECT game_dir FROM profile WHERE id='$profile'")
  for i in $(seq 5); do head -c 33554432 /dev/urandom >"$D/src/big-$i.jar"; done
  local size
  size=$(stat -c %s "$D/src/big-1.jar")
  # sources named for one round and pass
  sources() {
    local list="" i
    for i in $(seq 5); do
      ln -f "$D/src/big-$i.jar" "$D/src/$1-$i.jar"
      list="$list\"$D/src/$1-$i.jar\","
    done
    echo "{\"profileId\":\"$profile\",\"sourcePaths\":[${list%,}]}"
  }
  local start total bad=0 at_start=0 left=0
  start=$(timed "$CMD" "$D" get_sync_device)
  total=$(timed "$CMD" "$D" import_local_profile_mods "$(sources first)")
  for r in $(seq "$ROUNDS"); do
    killed "$(pick "$start" "$total")" "$CMD" "$D" import_local_profile_mods "$(sources "k$r")"
    run "$D" get_sync_device
    at_start=$((at_start + $(find "$game/mods" -maxdepth 1 -name '.torv-import-*' | wc -l)))
    # Every JAR in the folder is whole.
    local jar whole=1
    for jar in "$game"/mods/*.jar; do [ "$(stat -c %s "$jar")" = "$size" ] || whole=0; done
    [ $whole = 1 ] || bad=$((bad + 1))
    run "$D" import_local_profile_mods "$(sources "n$r")"
    left=$((left + $(find "$game/mods" -maxdepth 1 -name '.torv-import-*' | wc -l)))
  done
  RESULTS+=("$(report import "$ROUNDS" "$bad" "$at_start" "$left" "$(integrity "$D")")")
}

# ---- self-update download: a copy of torv-command is the executable the update replaces --------
op_update() {
  local D=$W/update
  mkdir -p "$D/bin"
  local exe=$D/bin/torv-command
  cp "$CMD" "$exe.orig"
  cp "$exe.orig" "$exe"
  local old new start total bad=0 left=0
  old=$(sha256sum <"$exe")
  start=$(timed "$exe" "$D" get_sync_device)
  total=$(timed "$exe" "$D" install_update)
  new=$(sha256sum <"$exe")
  if [ "$old" = "$new" ]; then
    echo "update: the fake feed offered no update (is minisign installed?)" >&2
    RESULTS+=("$(report update 0 - - - "$(integrity "$D")")")
    return
  fi
  for _ in $(seq "$ROUNDS"); do
    cp "$exe.orig" "$exe"
    killed "$(pick "$start" "$total")" "$exe" "$D" install_update
    local now_sum
    now_sum=$(sha256sum <"$exe")
    [ "$now_sum" = "$old" ] || [ "$now_sum" = "$new" ] || bad=$((bad + 1))
    cp "$exe.orig" "$exe"
    "$exe" "$D" get_sync_device >>"$W/run.log" 2>&1
    "$exe" "$D" install_update >>"$W/run.log" 2>&1
    left=$((left + $(find "$D/bin" -maxdepth 1 -name '.torv-command.update.*' | wc -l)))
  done
  RESULTS+=("$(report update "$ROUNDS" "$bad" - "$left" "$(integrity "$D")")")
}

# ---- Java runtime re-install: the runtime host's package, unpacked over the installed one ------
op_java() {
  local D=$W/java
  mkdir -p "$D"
  local install='{"majorVersion":17}'
  local start total bad=0 at_start=0 left=0
  start=$(timed "$CMD" "$D" get_sync_device)
  total=$(timed "$CMD" "$D" install_java "$install")
  local runtime whole
  runtime=$(sqlite3 "$D/data.db" "SELECT install_path FROM java_installation WHERE major_version=17")
  whole=$(digest "$runtime")
  for _ in $(seq "$ROUNDS"); do
    killed "$(pick "$start" "$total")" "$CMD" "$D" install_java "$install"
    run "$D" get_sync_device
    at_start=$((at_start + $(find "$D/java" -mindepth 1 -maxdepth 1 ! -path "$runtime" | wc -l)))
    # One runtime of 17 is recorded, and it is whole where the record says.
    local recorded
    recorded=$(sqlite3 "$D/data.db" "SELECT install_path FROM java_installation WHERE major_version=17")
    [ "$recorded" = "$runtime" ] && [ "$(digest "$runtime")" = "$whole" ] || bad=$((bad + 1))
    run "$D" install_java "$install"
    left=$((left + $(find "$D/java" -mindepth 1 -maxdepth 1 ! -path "$runtime" | wc -l)))
  done
  RESULTS+=("$(report java "$ROUNDS" "$bad" "$at_start" "$left" "$(integrity "$D")")")
}

for op in "${OPS[@]}"; do
  case $op in
    pull | push) [ -n "${WORLD:-}" ] || setup_world ;;
  esac
  "op_$op"
done
report operation rounds bad "at start" leftovers integrity
for line in "${RESULTS[@]}"; do echo "$line"; done
