#!/usr/bin/env bash
# Fails when a program names a library among its NEEDED entries. libcurl is one: the program loads
# it on first use (core/net/libcurl.cpp) and never links it, so the dynamic loader does not map it
# and its twenty dependencies before main().
#   scripts/check-not-linked.sh <program> <library name prefix, e.g. libcurl>
set -uo pipefail
program="$1"
library="$2"
if ! entries=$(readelf -d "$program" 2>&1); then
  echo "readelf cannot read $program: $entries"
  exit 2
fi
if linked=$(grep -E "\(NEEDED\).*\[${library}[.-]" <<<"$entries"); then
  echo "$program is linked to ${library}:"
  echo "$linked"
  echo "call its functions through the table of core/net/libcurl.cpp instead of linking it"
  exit 1
fi
echo "$program does not link ${library}"
