#!/usr/bin/env bash
# Lists functions in core/ and app/src/ longer than 100 lines (see long-functions.py).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/long-functions.py "$@"
