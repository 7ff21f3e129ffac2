#!/usr/bin/env bash
# Installs what is needed, builds the application in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
APP="$(find build/release -type f -name Kelvane -perm -u+x 2>/dev/null | head -n1)"
if [[ -z "$APP" ]]; then
  echo "The application window is not built yet: the measuring core, pipeline and reports"
  echo "are libraries for now. Run scripts/test.sh to build and test them."
  exit 0
fi
exec "$APP"
