#!/usr/bin/env python3
"""Where the message thread's time went in window_scale_bench, from two perf recordings.

Reads the bench's own record (KELVANE_WINDOW_BENCH_TRACE: its message thread's id, the
list lock's address, the phases and every long lateness, in CLOCK_MONOTONIC nanoseconds),
the bench's threads' switches with their user stacks (--stacks) and the whole machine's
record of the bench's threads' switches and wake-ups (--system), both recorded with
`perf record -k CLOCK_MONOTONIC` (bench/message-thread-trace.sh). Lays out the message
thread's time as on the processor, waiting in the run queue (woken, or pre-empted, and not
running) and asleep, each sleep classed by what it waited for, from its stack:

  job        a job's lock (Job::lock: a CoreLock, i.e. a juce::CriticalSection, taken by our
             code: the other juce::CriticalSections our code takes are named apart)
  list       the list's lock (JobList's CoreLock: the futex is at its address, the first
             argument of the futex call, which the user registers recorded with the stack hold)
  changelog  JobChangeLog's mutex
  allocator  glibc malloc's arena lock (__lll_lock_wait_private in malloc/free)
  futex: ... any other futex, named by its innermost frames
  mmap lock  the kernel's lock of the address space (a page fault, or mmap/munmap/madvise:
             what the allocator does when it grows or gives back an arena)
  idle       the bench's dispatch loop sleeping (juce::Thread::sleep) with nothing to do
  X server   waiting for the X server's answer (a round trip of Xlib's, e.g. XSync)
  poll       waiting for events
  kernel: .. any other sleep, named by its innermost kernel frames

The first four are locks a worker can hold; some of the others are too (the framework's
message queue's lock, "CriticalSection in juce::dispatchNextMessageOnSystemQueue", which a
worker takes to post a message). perf names the frames from the executable as it is now:
read kept recordings before rebuilding the bench. Standard library only.
"""
import argparse
import bisect
import re
import subprocess
import sys
from collections import defaultdict

WORKER_LOCKS = ("job", "list", "changelog", "allocator")
IDLE = ("idle", "poll")
X_WAIT = re.compile(r"^(xcb_wait_for_\w+|xcb_\w+_reply\w*|_XReply|XSync|_XEventsQueued|_XRead\w*|_XFlush|XFlush|_XSend)$")
PHASE_NAMES = {"import": "import", "start": "run start", "run": "run", "removal": "removal", "quit": "quit"}

HEADER = re.compile(r"^\s*(?:(\d+)\s+)?(\d+)\.(\d{9}):\s+(\S+?):\s+(.*)$")
FRAME = re.compile(r"^\s+([0-9a-f]+)\s+(.*?)\s+\((.*)\)$")
SWITCH = re.compile(r"prev_pid=(\d+) prev_prio=\d+ prev_state=(\S+) ==> next_comm=.* next_pid=(\d+) ")
WAKE = re.compile(r"comm=.* pid=(\d+) prio=")
DI = re.compile(r"\bDI:0x([0-9a-f]+)")

MALLOC = re.compile(r"^(__GI_)*(__libc_(malloc|free|calloc|realloc|memalign)|_int_(free|malloc|realloc|memalign)\w*|arena_get2"
                    r"|reused_arena|get_free_list|tcache_\w+|malloc_consolidate|sysmalloc|malloc|free|cfree|calloc|realloc"
                    r"|__malloc_\w+|__free_\w+)(\.\w+)*$")
FUTEX = re.compile(r"futex_wait|do_futex|__x64_sys_futex")
POLL = re.compile(r"do_sys_poll|do_poll|__x64_sys_poll|__x64_sys_ppoll|core_sys_select|do_select|ep_poll|do_epoll_wait")
KERNEL_SCHEDULE = re.compile(r"^(__schedule|schedule\w*|io_schedule\w*|preempt_schedule\w*|__cond_resched)$")
OURS_NOT = re.compile(r"^(juce::|std::|__gnu_cxx::|benchmark::|operator new|operator delete|void std::|\[unknown\])")


def ns(text):
    return int(text)


def perf_script(path, fields, tid=None):
    """perf script's lines, as they come."""
    cmd = ["perf", "script", "-i", path, "--ns", "-F", fields]
    if tid is not None:
        cmd += ["--tid", str(tid)]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace", bufsize=1 << 20)
    yield from proc.stdout
    proc.wait()


def read_phases(path):
    tid, phases, lates, locks = None, {}, [], []
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "tid":
                tid = int(w[1])
            elif w[0] == "phase":
                phases[w[1]] = (ns(w[2]), ns(w[3]))
            elif w[0] == "late":
                lates.append((w[1], ns(w[2]), ns(w[3])))
            elif w[0] == "listlock":
                locks.append((ns(w[1]), int(w[2], 16)))
    return tid, phases, lates, sorted(locks)


class Switch:
    __slots__ = ("time", "state", "kernel", "user", "di")

    def __init__(self, time, state):
        self.time, self.state, self.kernel, self.user, self.di = time, state, [], [], None


def read_switches_out(path, tid):
    """The message thread leaving the processor: time, state, kernel and user frames, DI."""
    out, current = [], None
    for line in perf_script(path, "tid,time,event,trace,ip,sym,dso,uregs", tid):
        m = HEADER.match(line)
        if m and m.group(4) == "sched:sched_switch":
            s = SWITCH.search(m.group(5))
            current = None
            if s and int(s.group(1)) == tid:
                current = Switch(int(m.group(2)) * 1_000_000_000 + int(m.group(3)), s.group(2))
                out.append(current)
            continue
        if current is None:
            continue
        f = FRAME.match(line)
        if f:
            sym, dso = f.group(2), f.group(3)
            sym = re.sub(r"\+0x[0-9a-f]+$", "", sym)
            (current.kernel if "kernel.kallsyms" in dso else current.user).append((sym, dso))
            continue
        d = DI.search(line)
        if d:
            current.di = int(d.group(1), 16)
    return out


def read_system(path, tid):
    """The message thread's switches out (time, state) and in, and its wake-ups (the whole
    machine's view)."""
    outs, ins, wakes = [], [], []
    for line in perf_script(path, "time,event,trace"):
        m = HEADER.match(line)
        if not m:
            continue
        t = int(m.group(2)) * 1_000_000_000 + int(m.group(3))
        if m.group(4) == "sched:sched_switch":
            s = SWITCH.search(m.group(5) + " ")
            if s and int(s.group(3)) == tid:
                ins.append(t)
            if s and int(s.group(1)) == tid:
                outs.append(Switch(t, s.group(2)))
        elif m.group(4) in ("sched:sched_waking", "sched:sched_wakeup"):
            w = WAKE.search(m.group(5))
            if w and int(w.group(1)) == tid:
                wakes.append(t)
    return sorted(outs, key=lambda o: o.time), sorted(ins), sorted(wakes)


def add_stacks(outs, stacked, phases):
    """Gives each switch out the stack recorded for it by the other recording: the same
    tracepoint, but the two stamp it up to a millisecond apart under load (20 us typically),
    more than two switches can be apart. Within the phases the stacks were recorded in, both
    recordings hold every switch of the message thread (it is on the processor when the
    recording starts and when a phase ends), in the same order: they are paired in order.
    Where the counts differ, each takes the nearest stack within 0.2 ms. Returns how many
    switches got a stack."""
    windows = []
    for a, b in sorted(phases.values()):
        if any(a <= s.time < b for s in stacked):
            if windows and a - windows[-1][1] < 1_000_000:
                windows[-1][1] = max(windows[-1][1], b)
            else:
                windows.append([a, b])
    found = 0
    times = [s.time for s in stacked]
    for a, b in windows:
        mine = [o for o in outs if a <= o.time < b]
        theirs = stacked[bisect.bisect_left(times, a):bisect.bisect_left(times, b)]
        if len(mine) == len(theirs) and all(o.state[:1] == s.state[:1] for o, s in zip(mine, theirs)):
            pairs = zip(mine, theirs)
        else:
            pairs = []
            for o in mine:
                i = bisect.bisect_left(times, o.time)
                near = [j for j in (i - 1, i) if 0 <= j < len(times) and abs(times[j] - o.time) <= 200_000 and stacked[j].state[:1] == o.state[:1]]
                if near:
                    pairs.append((o, stacked[min(near, key=lambda j: abs(times[j] - o.time))]))
        for o, s in pairs:
            o.kernel, o.user, o.di = s.kernel, s.user, s.di
            found += 1
    return found


def our_frames(user, bench_dso):
    return [sym for sym, dso in user if dso == bench_dso and not OURS_NOT.match(sym)]


def call_site(user, bench_dso, frames=4):
    """The innermost frames of the bench's executable (the framework's and ours), up to the
    second of ours: where in our code, and through which of the framework's calls."""
    picked, mine = [], 0
    for sym, dso in user:
        if dso != bench_dso or re.match(r"^(std::|__gnu_cxx::|operator new|operator delete|void std::)", sym):
            continue
        picked.append(short(sym))
        mine += 0 if OURS_NOT.match(sym) else 1
        if mine == 2 or len(picked) == frames:
            break
    return " < ".join(picked) or " < ".join(s for s, _ in user[:3]) or "?"


def short(sym):
    """A frame's name without its namespaces (kelvane::, (anonymous namespace)::)."""
    return re.sub(r"^(\(anonymous namespace\)::|kelvane::)+", "", sym)


def classify(sw, list_lock_at, bench_dso):
    """(class, our call site) of a sleep that begins with this switch."""
    if not sw.kernel:
        return "no stack recorded", "?"
    kernel = [k for k, _ in sw.kernel]
    user = sw.user
    ours = our_frames(user, bench_dso)
    site = call_site(user, bench_dso)
    if any(POLL.search(k) for k in kernel):
        return ("X server" if any(X_WAIT.match(s) for s, _ in user) else "poll"), site
    if not any(FUTEX.search(k) for k in kernel):
        if any("rwsem_down" in k for k in kernel):
            how = next((k for k in kernel if re.search(r"page_fault|handle_mm_fault", k)), None)
            how = "page fault" if how else next((re.sub(r"^__x64_sys_", "", k) for k in kernel if k.startswith("__x64_sys_")), "?")
            return "mmap lock (" + how + ")", site
        if any("nanosleep" in k for k in kernel) and any(s.startswith("juce::Thread::sleep") for s, _ in user):
            return "idle", site
        named = [k for k in kernel if not KERNEL_SCHEDULE.match(k)][:2]
        return "kernel: " + " < ".join(named), site
    names = [s for s, _ in user]
    if any(MALLOC.match(s) for s in names) and any("__lll_lock_wait_private" in s or MALLOC.match(s) for s in names[:4]):
        return "allocator", site
    if sw.di is not None and sw.di == list_lock_at(sw.time):
        return "list", site
    if any("JobChangeLog::" in s for s in ours[:2]):
        return "changelog", site
    # A juce::CriticalSection is a priority-inheriting mutex (std::mutex is not), and its
    # enter() is inline: the frame above pthread_mutex_lock is the one that takes it.
    if any("futex_lock_pi" in k for k in kernel):
        caller = next((s for s, dso in user if dso == bench_dso), "?")
        if caller in ours[:1] and not re.search(r"WorkerManager::|JobRun::", caller):
            return "job", site
        return "futex: CriticalSection in " + short(caller), site
    informative = [short(s) for s in names if not re.search(r"futex|lll_|pthread|__GI_|^std::|condition_variable", s)]
    return "futex: " + " < ".join(informative[:2]), site


class Timeline:
    """The message thread's time as intervals (start, end, kind, class, site): kind is
    "cpu", "runq" or "sleep"."""

    def __init__(self, outs, ins, wakes, list_lock_at, bench_dso):
        events = [(s.time, 1, s) for s in outs] + [(t, 0, None) for t in ins] + [(t, 2, None) for t in wakes]
        events.sort(key=lambda e: (e[0], e[1]))
        self.intervals, self.sleeps = [], []
        state, since, cls, site = None, None, None, None
        for t, kind, sw in events:
            if kind == 0:  # switched in
                if state in ("runq", "sleep"):
                    self._add(since, t, state, cls, site)
                state, since = "cpu", t
            elif kind == 1:  # switched out
                if state == "cpu":
                    self._add(since, t, "cpu", None, None)
                if sw.state.startswith("R"):
                    state, cls, site = "runq", None, None
                else:
                    state = "sleep"
                    cls, site = classify(sw, list_lock_at, bench_dso)
                since = t
            elif kind == 2 and state == "sleep":  # woken
                self._add(since, t, "sleep", cls, site)
                state, since = "runq", t
        self.starts = [iv[0] for iv in self.intervals]

    def _add(self, a, b, kind, cls, site):
        if b > a:
            self.intervals.append((a, b, kind, cls, site))
            if kind == "sleep":
                self.sleeps.append((a, b, cls, site))

    def overlapping(self, a, b):
        i = max(0, bisect.bisect_right(self.starts, a) - 1)
        while i < len(self.intervals) and self.intervals[i][0] < b:
            iv = self.intervals[i]
            lo, hi = max(a, iv[0]), min(b, iv[1])
            if hi > lo:
                yield lo, hi, iv
            i += 1

    def split(self, a, b):
        """Nanoseconds of [a, b) on the processor, in the run queue and asleep by class."""
        parts = defaultdict(int)
        for lo, hi, iv in self.overlapping(a, b):
            parts["on the processor" if iv[2] == "cpu" else "run queue" if iv[2] == "runq" else "sleep " + iv[3]] += hi - lo
        return parts

    def longest_stretches(self, a, b, breaks):
        """The most processor time between two sleeps whose class `breaks` accepts, within
        [a, b): (ns on the processor, stretch start, stretch end)."""
        best, cpu, start = (0, a, a), 0, a
        for lo, hi, iv in self.overlapping(a, b):
            if iv[2] == "sleep" and breaks(iv[3]):
                if cpu > best[0]:
                    best = (cpu, start, lo)
                cpu, start = 0, hi
            elif iv[2] == "cpu":
                cpu += hi - lo
        if cpu > best[0]:
            best = (cpu, start, b)
        return best


def p99(values):
    v = sorted(values)
    return v[min(len(v) - 1, int(0.99 * (len(v) - 1) + 0.5))] if v else 0


def ms(x):
    return x / 1e6


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--phases", required=True, help="the bench's record (KELVANE_WINDOW_BENCH_TRACE)")
    ap.add_argument("--stacks", required=True, help="perf data: the bench's threads' switches, with user stacks")
    ap.add_argument("--system", required=True, help="perf data: the whole machine's switches to and wake-ups of them")
    ap.add_argument("--bench-log", help="the bench's output, for its own counters")
    ap.add_argument("--bench", help="the bench's executable as perf names it (default: the stacks' most common)")
    ap.add_argument("--lock-phases", default="start,run", help="phases of the lock table (default start,run)")
    ap.add_argument("--sites", type=int, default=8, help="longest lock sleeps listed with their call sites")
    args = ap.parse_args()

    tid, phases, lates, locks = read_phases(args.phases)
    if tid is None:
        sys.exit("no message thread id in " + args.phases)
    stacked = read_switches_out(args.stacks, tid)
    outs, ins, wakes = read_system(args.system, tid)
    if not outs or not ins:
        sys.exit(f"the message thread ({tid}) is not in the traces: {len(outs)} switches out, {len(ins)} in")
    with_stack = add_stacks(outs, stacked, phases)
    dsos = defaultdict(int)
    for s in stacked:
        for _, dso in s.user:
            if "window_scale" in dso:
                dsos[dso] += 1
    bench_dso = args.bench or (max(dsos, key=dsos.get) if dsos else "")
    lock_times = [t for t, _ in locks]

    def list_lock_at(t):
        i = bisect.bisect_right(lock_times, t) - 1
        return locks[i][1] if i >= 0 else None

    tl = Timeline(outs, ins, wakes, list_lock_at, bench_dso)
    unwound = sum(1 for s in outs if our_frames(s.user, bench_dso))
    print(f"message thread {tid}: {len(outs)} switches out ({with_stack} with a stack, {unwound} with frames of ours; "
          f"{len(stacked)} stacks recorded), {len(ins)} in, {len(wakes)} wake-ups")
    print("phases (s): " + ", ".join(f"{PHASE_NAMES.get(p, p)} {ms(b - a) / 1e3:.2f}" for p, (a, b) in phases.items()))

    # Sleeps by class, per phase of the lock table.
    for p in args.lock_phases.split(","):
        if p not in phases:
            continue
        a, b = phases[p]
        per = defaultdict(list)
        total = defaultdict(int)
        for lo, hi, iv in tl.overlapping(a, b):
            if iv[2] == "sleep":
                total[iv[3]] += hi - lo
                if a <= iv[0] < b:
                    per[iv[3]].append(iv[1] - iv[0])
        span = b - a
        print(f"\n{PHASE_NAMES[p]} ({ms(span) / 1e3:.2f} s): the message thread's sleeps")
        print(f"  {'what it waited for':<44} {'count':>6} {'total ms':>9} {'% phase':>8} {'max ms':>8} {'p99 ms':>8}")
        order = sorted(total, key=lambda c: (c not in WORKER_LOCKS, -total[c]))
        worker_total = worker_count = 0
        worker_max = 0
        for c in order:
            d = per[c]
            if c in WORKER_LOCKS:
                worker_total += total[c]
                worker_count += len(d)
                worker_max = max([worker_max] + d)
            print(f"  {c[:44]:<44} {len(d):>6} {ms(total[c]):>9.1f} {100 * total[c] / span:>7.2f}% {ms(max(d, default=0)):>8.2f} {ms(p99(d)):>8.2f}")
        print(f"  {'locks a worker can hold (the first four)':<44} {worker_count:>6} {ms(worker_total):>9.1f} {100 * worker_total / span:>7.2f}% {ms(worker_max):>8.2f}")
        mm = [c for c in total if c.startswith("mmap lock")]
        if mm:
            t = worker_total + sum(total[c] for c in mm)
            n = worker_count + sum(len(per[c]) for c in mm)
            m = max([worker_max] + [x for c in mm for x in per[c]])
            print(f"  {'  with the mmap lock':<44} {n:>6} {ms(t):>9.1f} {100 * t / span:>7.2f}% {ms(m):>8.2f}")
        split = tl.split(a, b)
        print("  the phase: " + ", ".join(f"{k} {100 * v / span:.1f} %" for k, v in sorted(split.items(), key=lambda kv: -kv[1])[:6]))

        # Our call sites: the longest lock sleeps, and each site's sum.
        lock_sleeps = [s for s in tl.sleeps if a <= s[0] < b and (s[2] in WORKER_LOCKS or s[2].startswith(("futex", "mmap lock")))]
        sites = defaultdict(lambda: [0, 0, 0])
        for s0, s1, c, site in lock_sleeps:
            e = sites[(c, site)]
            e[0] += 1
            e[1] += s1 - s0
            e[2] = max(e[2], s1 - s0)
        print(f"  call sites of ours, by total sleep ({len(sites)} sites):")
        for (c, site), (n, tot, mx) in sorted(sites.items(), key=lambda kv: -kv[1][1])[: args.sites]:
            print(f"    {c:<10} {n:>5} x, {ms(tot):>8.1f} ms, max {ms(mx):>6.2f} ms  {site}")
        print("  the longest lock sleeps:")
        for s0, s1, c, site in sorted(lock_sleeps, key=lambda s: s[0] - s[1])[: args.sites]:
            print(f"    {ms(s1 - s0):>7.2f} ms at {ms(s0 - a) / 1e3:>7.3f} s  {c:<10} {site}")

    # Each phase's longest stall, split.
    print(f"\nthe longest stall of each phase (ms): {'stall':>7} {'on cpu':>7} {'runq':>7} {'sleep':>7} {'unseen':>7}  sleep by class")
    for p, (a, b) in phases.items():
        mine = [(e - s, s, e) for q, s, e in lates if q == p]
        if not mine:
            continue
        length, s, e = max(mine)
        split = tl.split(s, e)
        cpu, runq = split.pop("on the processor", 0), split.pop("run queue", 0)
        sleep = sum(split.values())
        unseen = length - cpu - runq - sleep
        classes = ", ".join(f"{k[6:]} {ms(v):.1f}" for k, v in sorted(split.items(), key=lambda kv: -kv[1]))
        print(f"  {PHASE_NAMES.get(p, p):<10} at {ms(s - a) / 1e3:>7.3f} s: {ms(length):>7.1f} {ms(cpu):>7.1f} {ms(runq):>7.1f} {ms(sleep):>7.1f} {ms(unseen):>7.1f}  {classes}")

    # The longest stretch on the processor between two sleeps (an upper bound of a turn's own
    # processor time), and between two waits for events (a turn's, its lock sleeps included).
    print(f"\nthe most processor time between two sleeps (ms):    {'any sleep':>10} {'wall':>7} {'at s':>7}   {'idle/poll':>10} {'wall':>7} {'at s':>7}")
    for p, (a, b) in phases.items():
        c1, s1, e1 = tl.longest_stretches(a, b, lambda c: True)
        line = f"  {PHASE_NAMES.get(p, p):<48} {ms(c1):>10.1f} {ms(e1 - s1):>7.1f} {ms(s1 - a) / 1e3:>7.3f}"
        if any(iv[2] == "sleep" and iv[3] == "no stack recorded" for _, _, iv in tl.overlapping(a, b)):
            print(line + f"   {'(no stacks)':>10}")  # which sleeps were idle is not known
            continue
        c2, s2, e2 = tl.longest_stretches(a, b, lambda c: c in IDLE)
        print(line + f"   {ms(c2):>10.1f} {ms(e2 - s2):>7.1f} {ms(s2 - a) / 1e3:>7.3f}")

    if args.bench_log:
        print("\nthe bench's own figures:")
        with open(args.bench_log) as f:
            text = f.read().splitlines()
        keep = False
        for line in text:
            if line.startswith("files:") or line.startswith("phase ") and "longest" in line:
                keep = True
            if keep and line.strip() and not line.startswith("---"):
                print("  " + line)
            if line.startswith("lost "):
                break


if __name__ == "__main__":
    main()
