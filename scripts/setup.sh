#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the server.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config openssl libssl-dev
          libgtest-dev libgmock-dev googletest libbenchmark-dev libxml2-dev
          clang libclang-rt-14-dev
          qt6-base-dev qt6-qpa-plugins libx11-dev
          xvfb xauth imagemagick fonts-dejavu-core
          openbox xdotool wmctrl x11-utils)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
