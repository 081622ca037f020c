#!/usr/bin/env bash
# Installs the Debian packages Qelvara needs (only those missing) and builds
# it into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(qt6-base-dev libqt6sql6-sqlite libsqlite3-dev libcurl4-openssl-dev libgtest-dev cmake ninja-build g++
          xvfb xauth xdotool fonts-wqy-microhei python3-pyftpdlib python3-aiosmtpd ccache
          dpkg-dev desktop-file-utils
          libsodium-dev pkg-config clang libclang-rt-14-dev
          postgresql libqt6sql6-psql iproute2)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

BUILD_DIR="${QV_BUILD:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" -- -j"$(nproc)"
