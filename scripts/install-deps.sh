#!/usr/bin/env bash
# Installs what building, running and testing Torv needs on Debian 12. Idempotent: only
# packages that are missing are installed, so a warm machine passes through in a second.
set -euo pipefail

PKGS=(
  build-essential g++ cmake ninja-build pkg-config ccache git clang-format
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev libssl-dev
  libboost1.81-dev libarchive-dev zlib1g-dev libre2-dev libspdlog-dev libfmt-dev
  libcpp-httplib-dev libbrotli-dev libicu-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  openjdk-17-jdk-headless xvfb xauth imagemagick xdotool xclip chromium curl nodejs minisign sqlite3
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq --no-install-recommends npm </dev/null
fi

# The front end's npm packages, exactly as the lock file pins them. Only when node_modules is missing or
# the lock file changed since the last install, so a warm machine does not touch the network.
FRONTEND_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/app/frontend"
if [ -f "$FRONTEND_DIR/package-lock.json" ]; then
  stamp="$FRONTEND_DIR/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$FRONTEND_DIR/package-lock.json" -nt "$stamp" ]; then
    echo "install-deps: installing the front end's npm packages"
    (cd "$FRONTEND_DIR" && npm ci --no-audit --no-fund </dev/null)
    touch "$stamp"
  fi
fi
