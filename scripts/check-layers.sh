#!/usr/bin/env bash
# Fails when an include crosses a layer the wrong way:
#   core/ never includes app/; the base folders of core never include a feature folder;
#   the local API never includes the IPC commands, and the commands never include the shell.
set -uo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2

BASE="error json runtime net platform process secrets util archive"
base_re="^core/($(echo "$BASE" | tr ' ' '|'))[/.]"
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

base_violations() {
  for f in $(find core \( -name '*.cpp' -o -name '*.hpp' \) | sort); do
    [[ "$f" =~ $base_re ]] || continue
    grep -nE '#include[[:space:]]*"core/' "$f" | while IFS= read -r line; do
      target=$(sed -E 's/.*#include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
      [[ "$target" =~ $base_re ]] || echo "$f:$line"
    done
  done
}
complain "base includes a feature" < <(base_violations)

complain "api includes commands" < <(grep -rnE '#include[[:space:]]*"(app/src/)?commands/' app/src/api || true)
complain "commands include shell" < <(grep -rnE '#include[[:space:]]*"(app/src/)?shell/' app/src/commands || true)

exit $status
