#!/usr/bin/env bash
# Renders one PNG sheet of every interface image (each frame of each strip) and a sample of
# each widget state the look-and-feels draw, for a person to look at.
#   scripts/render-artwork-sheet.sh [output.png]     (default: build/artwork-sheet.png)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="$(realpath -m "${1:-build/artwork-sheet.png}")"
BUILD="${BUILD_DIR:-build/sheet}"

scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelvane-ccache}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_APP=OFF >/dev/null
cmake --build "$BUILD" --target style_artwork_sheet_test -j"${JOBS:-$(nproc)}"
mkdir -p "$(dirname "$OUT")"
# Painting needs no display.
env -u DISPLAY KELVANE_ARTWORK_SHEET="$OUT" KELVANE_TEST_TMP="$PWD/$BUILD/tests/tmp" \
  "$BUILD/tests/style_artwork_sheet_test" --gtest_brief=1 >/dev/null
echo "Artwork sheet written to $OUT"
