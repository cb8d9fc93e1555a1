#!/usr/bin/env bash
# Fails when an include crosses a layer the wrong way:
#   core/ never includes app/;
#   the wings of core (their folders are listed in core/CMakeLists.txt) include only downwards:
#   base includes base; game includes base and game; platform includes base, game and platform;
#   telemetry includes base and telemetry;
#   no two folders of core include each other (a subfolder counts as its top folder);
#   the local API never includes the IPC commands, and the commands never include the shell.
set -uo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2

# The folder lists of one wing, as core/CMakeLists.txt sets them.
wing_folders() {
  sed -nE "s/^set\(TORV_$1_FOLDERS (.*)\)$/\1/p" core/CMakeLists.txt
}
declare -A wing_of=([error]=base)
for wing in BASE GAME PLATFORM TELEMETRY; do
  folders=$(wing_folders "$wing")
  if [ -z "$folders" ]; then
    echo "no TORV_${wing}_FOLDERS list in core/CMakeLists.txt"
    exit 2
  fi
  for folder in $folders; do wing_of[$folder]=${wing,,}; done
done
declare -A may_include=(
  [base]=" base "
  [game]=" base game "
  [platform]=" base game platform "
  [telemetry]=" base telemetry "
)
status=0

# A match is printed as file:line: include.
complain() {
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    echo "layer violation ($1): $hit"
    status=1
  done
}

complain "core includes app" < <(grep -rnE '#include[[:space:]]*"app/' core || true)

# Every include between core folders as "from-folder to-folder file:line: include"; a path's
# folder is its top folder under core/ ("error" for core/error.*).
core_includes() {
  grep -rnE '#include[[:space:]]*"core/' core --include='*.cpp' --include='*.hpp' | sort | awk '
    function top(path,   parts, n) {
      sub(/^core\//, "", path)
      n = split(path, parts, "/")
      if (n > 1) return parts[1]
      sub(/\..*$/, "", path)
      return path
    }
    {
      file = $0; sub(/:.*/, "", file)
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      print top(file), top(target), $0
    }'
}
edges=$(core_includes)

wing_violations() {
  while read -r from to hit; do
    [ -n "$from" ] || continue
    local fw=${wing_of[$from]:-unlisted} tw=${wing_of[$to]:-unlisted}
    if [ "$fw" = unlisted ] || [ "$tw" = unlisted ]; then
      echo "folder in no wing: $hit"
    elif [[ "${may_include[$fw]}" != *" $tw "* ]]; then
      echo "$fw includes $tw: $hit"
    fi
  done <<<"$edges"
}
while IFS= read -r v; do
  [ -n "$v" ] || continue
  complain "${v%%: *}" <<<"${v#*: }"
done < <(wing_violations)

# Each pair of folders that include each other, named once with one include of each way.
pair_violations() {
  declare -A first
  while read -r from to hit; do
    [ -n "$from" ] && [ "$from" != "$to" ] || continue
    [ -n "${first[$from $to]:-}" ] || first[$from $to]=$hit
  done <<<"$edges"
  for key in "${!first[@]}"; do
    read -r a b <<<"$key"
    [[ "$a" < "$b" ]] && [ -n "${first[$b $a]:-}" ] || continue
    echo "$a <-> $b: ${first[$a $b]} | ${first[$b $a]}"
  done | sort
}
complain "two-way folder pair" < <(pair_violations)

complain "api includes commands" < <(grep -rnE '#include[[:space:]]*"(app/src/)?commands/' app/src/api || true)
complain "commands include shell" < <(grep -rnE '#include[[:space:]]*"(app/src/)?shell/' app/src/commands || true)

exit $status
