#!/usr/bin/env bash
# Fails when a C++ file under core, app, tests, bench or fuzz differs from what clang-format makes of it
# with the committed .clang-format. `scripts/check-format.sh --fix` rewrites the files instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -t files < <(find core app tests bench fuzz \( -name node_modules -o -name dist \) -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print 2>/dev/null | sort)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
