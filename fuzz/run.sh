#!/usr/bin/env bash
# Runs each fuzz target for a bounded time: run.sh <build dir> <seconds> <target>...
# FUZZ_RUNS=N also ends a target after N executions, whichever comes first.
# Seeds come from fuzz/corpus/<target>; inputs that reached new coverage are kept in
# <build dir>/corpus/<target> and loaded again next time. Findings land in fuzz/findings/.
# Runs at a lower priority: the machine is shared with builds.
set -uo pipefail
build=$1 seconds=$2
shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
failed=()
for t in "$@"; do
  mkdir -p "$build/corpus/$t"
  echo "== fuzz_$t (${seconds}s)"
  if ! nice -n 10 "$build/fuzz/fuzz_$t" -seconds="$seconds" -runs="${FUZZ_RUNS:-0}" -dict="$here/dict/$t.dict" -out="$build/corpus/$t" \
      -findings="$here/findings" "$here/corpus/$t" "$build/corpus/$t"; then
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (see $here/findings; reproduce with $build/fuzz/fuzz_<target> <file>)"
  exit 1
fi
echo "fuzz: no findings"
