# Shared start of the scripts that drive torv-command against torv-fakeworld: the build folder's
# tools, a scratch folder, and the background processes ended and the folder removed on exit.
# Sourced after `set -euo pipefail` with the build folder as $1.
build=${1:-build/release}
fakeworld="$build/tests/torv-fakeworld"
command="$build/tests/torv-command"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
