#!/usr/bin/env bash
# Screenshots of the windows and dialogs under a virtual X display: screenshots.sh [folder]
# (default docs/screens). Builds what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screens}
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target dialog_screens window_screens
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/tests/dialog_screens "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/tests/window_screens "$out"
