#!/usr/bin/env bash
# The load check: runs the threaded tests (chain, core, workers, reports, engine, table model,
# crash handling) of the ASan and TSan builds, and the window tests of the ASan build under
# Xvfb, ROUNDS times while a CPU hog keeps every core busy. Prints each round's failed tests
# and every "killing thread by force" line, and exits non-zero when there was any.
#
#   scripts/stress-tests.sh [ROUNDS] [LABELS]
#
# ROUNDS defaults to 5. LABELS (a ctest label regex) narrows the labels run, for instance
# 'core|engine'. JOBS sets the builds' and tests' parallelism (default 3: the hog already
# takes every processor). ASAN_DIR and TSAN_DIR choose the build folders (default build/asan
# and build/tsan); an empty one leaves that build out. A folder is configured as
# scripts/test.sh configures it when it has no CMakeCache.txt yet, then built before the hog
# starts (the Debian packages must be installed: scripts/install-deps.sh). The logs stay in
# build/stress/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
ROUNDS="${1:-5}"
LABELS="${2:-}"
JOBS="${JOBS:-3}"
ASAN_DIR="${ASAN_DIR-build/asan}"
TSAN_DIR="${TSAN_DIR-build/tsan}"
THREADED='chain|core|workers|reports|engine|tablemodel|crash'

if ! [[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [ROUNDS] [LABELS]  (ROUNDS a whole number above 0)" >&2
  exit 2
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelvane-ccache}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp"

# The label regex of each build: its own labels, narrowed to LABELS when given.
asanLabels="$THREADED|window"
tsanLabels="$THREADED"
if [[ -n "$LABELS" ]]; then
  asanLabels="$LABELS"
  tsanLabels="$LABELS"
fi

build() { # dir, cmake args for a new folder...
  local dir="$1"
  shift
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$JOBS"
}

echo "== Builds (before the hog starts)"
if [[ -n "$ASAN_DIR" ]]; then
  build "$ASAN_DIR" -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=address -DKELVANE_BUILD_APP=ON -DKELVANE_USE_OPENGL=OFF
fi
if [[ -n "$TSAN_DIR" ]]; then
  build "$TSAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_SANITIZE=thread -DKELVANE_BUILD_APP=OFF
fi

# One busy loop per processor; it and a test run still going are ended on any exit of this
# script. The tests run in a process group of their own, waited for in the background, so that
# a signal to this script ends them at once, with whatever they started.
hogPids=()
testPid=""
cleanUp() {
  if [[ -n "$testPid" ]]; then
    kill -TERM -- "-$testPid" 2>/dev/null || true
    wait "$testPid" 2>/dev/null || true
  fi
  for pid in "${hogPids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${hogPids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanUp EXIT
trap 'exit 130' INT TERM HUP
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  hogPids+=("$!")
done
echo "== CPU hog: ${#hogPids[@]} busy loops"

logs="build/stress"
mkdir -p "$logs"
summary=() # every failure and forced kill of every round, printed again at the end

# Runs one build's tests with every test's output kept (-V), then reports.
runRound() { # build dir, label regex, log file, wrapper...
  local dir="$1" labels="$2" log="$3"
  shift 3
  local status=0
  setsid "$@" ctest --test-dir "$dir" -L "$labels" -V -j"$JOBS" --timeout 600 >"$log" 2>&1 &
  testPid=$!
  wait "$testPid" || status=$?
  testPid=""

  if [[ $status -ne 0 ]]; then
    echo "   failed ($log):"
    local failed line
    failed="$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -a -E '^[[:space:]]+[0-9]+ - ' |
      sed -E 's/^[[:space:]]+[0-9]+ - //' || true)"
    [[ -n "$failed" ]] || failed="ctest ended with status $status"
    while IFS= read -r line; do
      echo "     $line"
      summary+=("round $round, $dir: $line")
    done <<<"$failed"
  fi

  # ctest -V prefixes each line of a test's output with the test's number.
  local forced
  forced="$(grep -a -i 'killing thread by force' "$log" || true)"
  if [[ -n "$forced" ]]; then
    echo "   killing thread by force:"
    while IFS= read -r line; do
      local n="${line%%:*}" name=""
      if [[ "$n" =~ ^[0-9]+$ ]]; then
        name="$(grep -a -m1 -E "^ *Start +$n: " "$log" | sed -E 's/.*Start +[0-9]+: //' || true)"
      fi
      echo "     ${name:-?}: $line"
      summary+=("round $round, $dir: ${name:-?}: $line")
    done <<<"$forced"
  fi
}

for round in $(seq "$ROUNDS"); do
  echo "== Round $round of $ROUNDS"
  if [[ -n "$ASAN_DIR" ]]; then
    echo "   ASan, $ASAN_DIR ($asanLabels)"
    runRound "$ASAN_DIR" "$asanLabels" "$logs/asan-$round.log" xvfb-run -a -s "-screen 0 1280x1024x24"
  fi
  if [[ -n "$TSAN_DIR" ]]; then
    echo "   TSan, $TSAN_DIR ($tsanLabels)"
    runRound "$TSAN_DIR" "$tsanLabels" "$logs/tsan-$round.log"
  fi
done

if [[ ${#summary[@]} -ne 0 ]]; then
  echo "== ${#summary[@]} failure(s) in $ROUNDS round(s):"
  printf '   %s\n' "${summary[@]}"
  exit 1
fi
echo "== $ROUNDS round(s) passed, no thread killed"
