#!/usr/bin/env bash
# Renders the main window in its everyday states (empty; with imported files; after a scan in
# LUFS and in LU; details open; after a "Scan & Normalize" run; a run in progress; a row opened
# by its details button; "Scan & Normalize" at the minimum window size scrolled to the table's
# right end; the minimum window size with every row selected; at the start size and at the
# minimum size, the sort list with its menu open and the folder fields of "Files & Reports")
# to PNG files for a person to look at.
# Usage: scripts/render-main-window.sh [output folder, default build/main-window]
# The window opens 100 px smaller than the screen each way, and some states are taken at the
# minimum size (650x550); SCREEN sets the screen (default 1440x900: SCREEN=1540x1000 gives a
# 1440x900 window).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="$(realpath -m "${1:-build/main-window}")"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelvane-ccache}"
cmake -S . -B build/shots -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_APP=OFF -DKELVANE_USE_OPENGL=OFF >/dev/null
cmake --build build/shots -j"${JOBS:-4}" --target shell_main_window_states_window_test
mkdir -p "$OUT"
KELVANE_MAIN_WINDOW_SHOTS="$OUT" xvfb-run -a -s "-screen 0 ${SCREEN:-1440x900}x24" \
  build/shots/tests/shell_main_window_states_window_test 2> >(grep -v BadAtom >&2)
echo "Pictures in $OUT:"
ls -1 "$OUT"
