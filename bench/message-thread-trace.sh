#!/usr/bin/env bash
# Runs window_scale_bench under perf and says, from the message thread's side, where its time
# went: its sleeps on locks by lock, and each phase's longest stall split into its own
# processor time, run-queue wait and sleep (bench/message_thread_trace.py reads the traces).
#
#   bench/message-thread-trace.sh [--hog] [--files N] [--bench PATH] [--out DIR] [--keep]
#                                 [--stack N] [--stacks-in PHASES]
#
# --hog      one busy loop per processor beside the bench, all ended at the end
# --files N  KELVANE_WINDOW_BENCH_FILES (default 100000)
# --bench    the benchmark (default build/release/bench/window_scale_bench)
# --out DIR  where the traces and the logs go (default a new folder under /tmp)
# --keep     keep perf's data files (they take hundreds of MB at 100,000 files)
# --stack N  bytes of user stack recorded at each switch (default 8192: enough for our frames above a wait)
# --stacks-in PHASES  the phases whose sleeps get stacks (default start,run; "all": every
#            phase; the import's thread has the bench's name too, and doubles the data)
#
# Two recordings on CLOCK_MONOTONIC, the clock the bench's own record uses:
# - the bench's unnamed threads (the message thread among them) leaving the processor, with
#   their user stacks (DWARF: the release build has no frame pointers); perf unwinds no
#   user stack recorded in system-wide mode here, so this one follows the bench alone;
# - the whole machine, without stacks, for every switch of the bench's unnamed threads and
#   the moments they are woken: the one who wakes the message thread or runs before it is
#   often another process (the X server, the hog, the idle task), which a process's own
#   recording does not see.
# Needs root (or perf_event_paranoid -1), perf and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

HOG=0
FILES=100000
BENCH=build/release/bench/window_scale_bench
OUT=""
KEEP=0
STACK=8192
STACKS_IN=start,run
while [[ $# -gt 0 ]]; do
  case "$1" in
    --hog) HOG=1 ;;
    --files) FILES="$2"; shift ;;
    --bench) BENCH="$2"; shift ;;
    --out) OUT="$2"; shift ;;
    --keep) KEEP=1 ;;
    --stack) STACK="$2"; shift ;;
    --stacks-in) STACKS_IN="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[[ -x "$BENCH" ]] || { echo "no benchmark at $BENCH (build the release tree's window_scale_bench)" >&2; exit 2; }
BENCH="$(realpath "$BENCH")"
OUT="${OUT:-$(mktemp -d /tmp/message-thread-trace.XXXXXX)}"
mkdir -p "$OUT"
OUT="$(realpath "$OUT")"
# The name the kernel gives the bench's unnamed threads (the message thread among them): the
# executable's, cut to 15 characters. The workers and the framework's threads name themselves.
COMM="$(basename "$BENCH" | cut -c1-15)"

HOGS=()
SYSTEM_PERF=""
cleanup() {
  for p in "${HOGS[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "$SYSTEM_PERF" ]] && kill -INT "$SYSTEM_PERF" 2>/dev/null || true
  rm -f "$OUT/perf-control.fifo" "$OUT/perf-ack.fifo"
  if [[ "$KEEP" == 0 ]]; then rm -f "$OUT/stacks.data" "$OUT/system.data" "$OUT"/*.data.old; fi
}
trap cleanup EXIT

# The whole machine: the bench's unnamed threads switching in and out, and woken.
perf record -o "$OUT/system.data" -a -k CLOCK_MONOTONIC -m 8M \
  -e sched:sched_switch --filter "next_comm == \"$COMM\" || prev_comm == \"$COMM\"" \
  -e sched:sched_waking --filter "comm == \"$COMM\"" \
  -e sched:sched_wakeup --filter "comm == \"$COMM\"" \
  2>"$OUT/system-perf.log" &
SYSTEM_PERF=$!
# perf has its events open once it writes its header; the bench starts after that.
for _ in $(seq 100); do [[ -s "$OUT/system.data" ]] && break; sleep 0.1; done
sleep 1

if [[ "$HOG" == 1 ]]; then
  for _ in $(seq "$(nproc)"); do sh -c 'while :; do :; done' & HOGS+=($!); done
fi

echo "bench: $BENCH, $FILES files, hog: $HOG, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The bench's threads leaving the processor, each with the top STACK bytes of its user stack,
# in the phases of --stacks-in only: the bench turns the recording on and off through perf's
# control fifos (between the phases its loop sleeps a millisecond at a time, a switch each).
CTL="$OUT/perf-control.fifo"
ACK="$OUT/perf-ack.fifo"
rm -f "$CTL" "$ACK"
mkfifo "$CTL" "$ACK"
exec 9<>"$ACK" # perf opens the acknowledgements' fifo for writing: it waits for a reader
# perf inside xvfb-run, not around it: perf unwinds no user stack of a process that its
# recording saw start as another program (xvfb-run's shell) and exec.
[[ "$STACKS_IN" == all ]] && STACKS_IN=""
KELVANE_WINDOW_BENCH_FILES="$FILES" KELVANE_WINDOW_BENCH_TRACE="$OUT/phases.txt" KELVANE_WINDOW_BENCH_PERF_CONTROL="$CTL,$ACK" \
  KELVANE_WINDOW_BENCH_PERF_PHASES="$STACKS_IN" \
  xvfb-run -a -s "-screen 0 1440x900x24" \
  perf record -o "$OUT/stacks.data" -k CLOCK_MONOTONIC -m 16M --call-graph "dwarf,$STACK" -D -1 --control "fifo:$CTL,$ACK" \
  -e sched:sched_switch --filter "prev_comm == \"$COMM\"" \
  -- "$BENCH" >"$OUT/bench.log" 2>"$OUT/stacks-perf.log" || {
  echo "the bench failed: $OUT/bench.log, $OUT/stacks-perf.log" >&2; exit 1; }

for p in "${HOGS[@]}"; do kill "$p" 2>/dev/null || true; done
HOGS=()
kill -INT "$SYSTEM_PERF"
wait "$SYSTEM_PERF" || true
SYSTEM_PERF=""
cat "$OUT/system-perf.log" "$OUT/stacks-perf.log" | grep -i "lost" || true

python3 bench/message_thread_trace.py --phases "$OUT/phases.txt" --bench-log "$OUT/bench.log" \
  --stacks "$OUT/stacks.data" --system "$OUT/system.data" | tee "$OUT/report.txt"
echo "logs and report: $OUT"
