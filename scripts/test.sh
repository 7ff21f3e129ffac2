#!/usr/bin/env bash
# Installs what is needed, builds and runs every test:
#  1. Debug build with AddressSanitizer + UndefinedBehaviorSanitizer, all tests (GUI ones under Xvfb);
#  2. ThreadSanitizer build of the threaded chain, core, worker, report and engine tests;
#  3. Release build of the application and the benchmarks (compiled, not timed), and the
#     application started end to end (tests/e2e).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"

scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelvane-ccache}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp"

# Every build treats a warning in our own code as an error.
configure() { # dir, extra cmake args...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DKELVANE_WERROR=ON "$@" >/dev/null
}

echo "== ASan/UBSan build"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=address -DKELVANE_BUILD_APP=ON -DKELVANE_USE_OPENGL=OFF
cmake --build build/asan -j"$JOBS"

echo "== TSan build"
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_SANITIZE=thread -DKELVANE_BUILD_APP=OFF
cmake --build build/tsan -j"$JOBS"

echo "== Release build (application and benchmarks)"
configure build/release -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_BENCH=ON -DKELVANE_BUILD_TESTS=OFF
cmake --build build/release -j"$JOBS"

echo "== The application end to end (the real program on its own 1440x900 X server)"
tests/e2e/run_application.sh build/release/bin/kelvane build/release/generated/KelvaneVersion.h
tests/e2e/drop_files.sh build/release/bin/kelvane build/release/generated/KelvaneVersion.h
tests/e2e/check_install.sh build/release

echo "== TSan tests (threaded chain, core, workers, reports, engine, table model and crash handling)"
ctest --test-dir build/tsan -L 'chain|core|workers|reports|engine|tablemodel|crash' --output-on-failure -j"$JOBS" --timeout 600

echo "== ASan/UBSan tests (all)"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build/asan --output-on-failure -j"$JOBS" --timeout 600
