#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks:
#   setup.sh         everything: build, the tests and the screenshots (the test command's set)
#   setup.sh build   what building and installing the program needs, nothing of the tests
#   setup.sh run     only what an installed program needs to run (a store machine)
set -euo pipefail
run=(libqt6widgets6 libssl3 libx11-6 fonts-dejavu-core)
build=("${run[@]}" build-essential cmake ninja-build pkg-config libssl-dev qt6-base-dev libx11-dev)
case "${1:-all}" in
    run) packages=("${run[@]}") ;;
    build) packages=("${build[@]}") ;;
    all) packages=("${build[@]}" openssl
                   libgtest-dev libgmock-dev googletest libbenchmark-dev libxml2-dev
                   clang libclang-rt-14-dev
                   qt6-qpa-plugins
                   xvfb xauth imagemagick
                   openbox xdotool wmctrl x11-utils) ;;
    *) echo "usage: setup.sh [all|build|run]" >&2; exit 2 ;;
esac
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
