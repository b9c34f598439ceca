#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the whole test suite:
#   scripts/test.sh          plain build
#   scripts/test.sh asan     under AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan     under ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-plain}
bash scripts/setup.sh
bash scripts/build.sh "$kind"
case "$kind" in plain) dir=build ;; asan) dir=build-asan ;; tsan) dir=build-tsan ;; esac
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp}
# The window tests and the program they start draw nowhere; no display is needed (the
# desktop tests start a private Xvfb with openbox of their own).
export QT_QPA_PLATFORM=offscreen
skip=()
if [ "$kind" = tsan ]; then
    # The desktop tests run the program on X11, whose libraries (Xlib, xcb, Xrender, GLib)
    # are not built for ThreadSanitizer and hand their locks across threads unseen.
    echo "tsan: the Desktop* tests are left out (X11's libraries are not built for ThreadSanitizer)"
    skip=(-E '^Desktop')
fi
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 "${skip[@]}"
