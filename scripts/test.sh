#!/usr/bin/env bash
# Installs what is needed, builds and runs every test:
#  1. Debug build with AddressSanitizer + UndefinedBehaviorSanitizer, all tests (GUI ones under Xvfb)
#     but those at 100,000 jobs;
#  2. ThreadSanitizer build of the chain, core, worker, report, engine, table-model and crash
#     tests that start threads;
#  3. Release build of the application, the benchmarks (compiled, not timed), the tests at
#     100,000 jobs (tests/turns, tests/scale) and the core's tests, the application started end
#     to end (tests/e2e), and those at 100,000 jobs and the allocator's (with jemalloc) run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
# The tests run at once (default JOBS). Many wait on events (a watch folder's quiet time, a child
# program) rather than compute: more tests than processors may fill those gaps.
TEST_JOBS="${TEST_JOBS:-$JOBS}"

# Each stage's wall time and the processor time (user, system) of all it ran, with the load
# average at its end: every log shows where the time went. The processor times are this
# shell's reaped children's, from /proc (fields 16 and 17 of its stat line).
TICKS="$(getconf CLK_TCK)"
STAGES=()
children_ticks() { local s; s="$(</proc/$$/stat)"; s="${s##*) }"; set -- $s; echo "$((${14} + 0)) $((${15} + 0))"; }
stage_start() { # title
  STAGE_TITLE="$1"; STAGE_WALL="$(date +%s%N)"; read -r STAGE_USER STAGE_SYS <<<"$(children_ticks)"
  echo "== $1"
}
stage_end() {
  local user sys wall load
  read -r user sys <<<"$(children_ticks)"
  wall=$((($(date +%s%N) - STAGE_WALL) / 1000000))
  read -r load _ </proc/loadavg
  STAGES+=("$(printf '%8.1f s wall %8.1f s user %7.1f s sys  load %5s  %s' "${wall}e-3" \
    "$(((user - STAGE_USER) * 1000 / TICKS))e-3" "$(((sys - STAGE_SYS) * 1000 / TICKS))e-3" "$load" "$STAGE_TITLE")")
  echo "${STAGES[-1]}"
}
# The slowest tests of a ctest run, from the times ctest keeps for its scheduling.
slowest_tests() { # build dir
  local costs="$1/Testing/Temporary/CTestCostData.txt"
  [[ -f "$costs" ]] || return 0
  echo "-- slowest tests of $1 (seconds, ctest's average over the runs of this tree):"
  # "<name> <runs> <seconds>", the name possibly with spaces; the failed tests follow "---".
  # (awk, not head, takes the first lines: head would leave sort writing to a closed pipe,
  # which pipefail makes the script's failure.)
  sed '/^---/,$d' "$costs" | awk '$(NF-1) > 0 {t = $NF; NF -= 2; printf "%8.1f  %s\n", t, $0}' | sort -g -r | awk 'NR <= 15'
}
trap 'echo "== Stage times (JOBS=$JOBS, TEST_JOBS=$TEST_JOBS, $(nproc) processors)"; printf "%s\n" "${STAGES[@]}"' EXIT

stage_start "Packages"
scripts/install-deps.sh
stage_end

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelvane-ccache}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
# Tests that need root, a namespace, a mount or inotify fail rather than skip (doc/development.md).
export KELVANE_REQUIRE_ALL_HOST_TESTS="${KELVANE_REQUIRE_ALL_HOST_TESTS:-1}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp"

# Every build treats a warning in our own code as an error.
configure() { # dir, extra cmake args...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DKELVANE_WERROR=ON "$@" >/dev/null
}

stage_start "ASan/UBSan build"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=address -DKELVANE_BUILD_APP=ON -DKELVANE_USE_OPENGL=OFF
cmake --build build/asan -j"$JOBS"
stage_end

stage_start "TSan build"
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_SANITIZE=thread -DKELVANE_BUILD_APP=OFF
cmake --build build/tsan -j"$JOBS"
stage_end

# The tests at 100,000 jobs (the sanitizers multiply their work tenfold and more), and the
# allocator's tests with the release programs' allocator (jemalloc), which the sanitizer builds
# leave out.
stage_start "Release build (application, benchmarks, the tests at 100,000 jobs and the core's tests)"
configure build/release -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_BENCH=ON -DKELVANE_BUILD_TESTS=ON \
  -DKELVANE_TEST_FOLDERS="turns;scale;core"
cmake --build build/release -j"$JOBS"
stage_end

stage_start "The application end to end (the real program on its own 1440x900 X server)"
tests/e2e/run_application.sh build/release/bin/kelvane build/release/generated
tests/e2e/drop_files.sh build/release/bin/kelvane build/release/generated
tests/e2e/check_install.sh build/release
stage_end

# The tests at 100,000 jobs, the allocator's with jemalloc (the sanitizer builds leave jemalloc
# out), and the stored list's, whose writer's thread meets the jobs at another pace here.
stage_start "Release tests: at 100,000 jobs (turns of the message loop, the list's scale), the allocator's with jemalloc, the stored list's"
ctest --test-dir build/release -L 'turns|scale' --output-on-failure -j"$TEST_JOBS" --timeout 600
ctest --test-dir build/release -R '^(AllocatorTest|SessionTest)\.' --output-on-failure -j"$TEST_JOBS" --timeout 600
stage_end
slowest_tests build/release

stage_start "TSan tests (threaded chain, core, workers, reports, engine, table model and crash handling)"
ctest --test-dir build/tsan -L 'chain|core|workers|reports|engine|tablemodel|crash' --output-on-failure -j"$TEST_JOBS" --timeout 600
stage_end
slowest_tests build/tsan

stage_start "ASan/UBSan tests (all)"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build/asan --output-on-failure -j"$TEST_JOBS" --timeout 600
stage_end
slowest_tests build/asan
