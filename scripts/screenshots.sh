#!/usr/bin/env bash
# Screenshots of the windows and dialogs on a virtual X display with a real window
# manager (openbox), so the title bars are the ones an operator sees:
# screenshots.sh [folder] (default docs/screens). Builds what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screens}
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target dialog_screens window_screens
# Runs a program on a fresh display under openbox, once the window manager is up.
on_desktop() {
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        openbox & wm=$!
        for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
        "$@"; rc=$?
        kill "$wm"; wait "$wm" 2>/dev/null
        exit "$rc"' on_desktop "$@"
}
on_desktop build/tests/dialog_screens "$out"
on_desktop build/tests/window_screens "$out"
