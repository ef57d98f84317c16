#!/usr/bin/env bash
# Installs what building and testing need on Debian: the toolchain and libraries from Debian's
# packages and the local test servers from the pinned npm lock file. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcurl4-openssl-dev libssl-dev libpugixml-dev nlohmann-json3-dev libspdlog-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev
)
if [ "${1:-}" = "--test" ]; then
  # Independent clients for cross-checks, a display for window tests and screenshots.
  packages+=(rclone awscli xvfb xauth xdotool imagemagick curl time)
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_if_needed apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

if [ "${1:-}" = "--test" ]; then
  peers="$here/tests/peers"
  stamp="$peers/node_modules/.installed-lock"
  if ! cmp -s "$peers/package-lock.json" "$stamp" 2>/dev/null; then
    echo "Installing the local test servers (npm ci)"
    (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$peers/package-lock.json" "$stamp"
  fi
fi
