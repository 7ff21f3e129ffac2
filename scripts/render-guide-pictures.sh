#!/usr/bin/env bash
# Refreshes the pictures of the user guide (doc/user-guide/images) from the main window as
# scripts/render-main-window.sh renders it, reduced to 256 colours so that the
# guide stays small. Run it after a change to the window's look, look at the pictures, and
# commit them with the change. Usage: scripts/render-guide-pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
SHOTS="build/main-window"
scripts/render-main-window.sh "$SHOTS"
for pair in 1-empty:main-window-empty 3-scanned-lufs:main-window-scanned \
            5-details:main-window-details 6-normalised:main-window-normalised; do
  convert "$SHOTS/${pair%%:*}.png" -strip -colors 256 "PNG8:doc/user-guide/images/${pair##*:}.png"
done
ls -l doc/user-guide/images
