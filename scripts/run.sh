#!/usr/bin/env bash
# Starts the launcher from a build folder. Without a display it runs under Xvfb.
set -euo pipefail
build=${1:-build/release}
bin="$build/app/torv"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  # Nobody sees this display: a start that fails says so on standard error and ends, rather than
  # waiting on a dialog no one can close.
  export TORV_VIRTUAL_DISPLAY=1
  exec xvfb-run -a "$bin"
fi
exec "$bin"
