#!/usr/bin/env bash
# Configures and builds one build folder: build.sh [plain|asan|tsan|fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
case "$kind" in
    plain) dir=build;      flags=() ;;
    asan)  dir=build-asan; flags=(-DKVT_SANITIZE=address -DKVT_BUILD_BENCH=OFF) ;;
    tsan)  dir=build-tsan; flags=(-DKVT_SANITIZE=thread -DKVT_BUILD_BENCH=OFF) ;;
    fuzz)  dir=build-fuzz; flags=(-DKVT_SANITIZE=address -DKVT_BUILD_FUZZ=ON -DKVT_BUILD_TESTS=OFF
                                  -DKVT_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "usage: build.sh [plain|asan|tsan|fuzz]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
