#!/usr/bin/env bash
# Installs what is needed, builds the application in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelvane-ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target kelvane
# Without a display the program says so in one line and leaves with status 2.
exec build/release/bin/kelvane "$@"
