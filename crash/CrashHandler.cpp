#include "crash/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorix::crashhandler
{
namespace
{
constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr int crashSignalCount = (int) (sizeof (crashSignals) / sizeof (crashSignals[0]));

std::atomic<HandOver*> published { nullptr };
std::mutex publishLock;

std::atomic<bool> installed { false };
struct sigaction previousActions[crashSignalCount];

// Set by the first thread that enters the handler; later ones leave the work to it.
std::atomic<int> handling { 0 };
std::atomic<long> handlingThread { 0 };

// A signal stack for the installing thread, so that a stack overflow there can still be
// reported. Static, so nothing is allocated and nothing looks leaked.
constexpr size_t signalStackSize = 128 * 1024;
constexpr size_t smallestUsableStack = 32 * 1024;
alignas (16) char signalStack[signalStackSize];
std::atomic<bool> signalStackTaken { false };

long currentThreadId() noexcept
{
    return (long) syscall (SYS_gettid);
}

const char* signalName (int sig) noexcept
{
    switch (sig)
    {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

/** Buffered writing to the record; remembers whether any write failed. */
class RecordFile
{
public:
    explicit RecordFile (int fileDescriptor) noexcept
        : fd (fileDescriptor)
    {}

    void put (const char* text, size_t length) noexcept
    {
        for (size_t i = 0; i < length; ++i)
        {
            if (used == sizeof (buffer))
                flush();
            buffer[used++] = text[i];
        }
    }

    void put (const char* text) noexcept { put (text, strlen (text)); }

    /** One line of outside text: control characters would break the line format. */
    void putLine (const char* text) noexcept
    {
        for (; *text != 0; ++text)
        {
            const char c = ((unsigned char) *text < 0x20 || *text == 0x7f) ? ' ' : *text;
            put (&c, 1);
        }
        put ("\n", 1);
    }

    bool flush() noexcept
    {
        size_t done = 0;
        while (ok && done < used)
        {
            const ssize_t n = ::write (fd, buffer + done, used - done);
            if (n > 0)
                done += (size_t) n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }
        used = 0;
        return ok;
    }

    bool good() const noexcept { return ok; }

private:
    int fd;
    bool ok = true;
    char buffer[1024];
    size_t used = 0;
};

uint32_t millisecondCounter (const timespec& monotonic) noexcept
{
    // The same counter as juce::Time::getMillisecondCounter(): CLOCK_MONOTONIC in ms, 32 bits.
    return (uint32_t) ((uint64_t) monotonic.tv_sec * 1000u + (uint64_t) monotonic.tv_nsec / 1000000u);
}

void fillCrashTimeValues (HandOver& h, const timespec& realtime, const timespec& monotonic) noexcept
{
    if (h.uptimeArgument < h.arguments.size())
    {
        crashtext::FixedText uptime (&h.arguments[h.uptimeArgument][h.uptimeValueOffset], crashValueCapacity);
        crashtext::appendUptime (uptime, h.startMs, millisecondCounter (monotonic));
    }
    if (h.crashTimeArgument < h.arguments.size())
    {
        crashtext::FixedText when (&h.arguments[h.crashTimeArgument][h.crashTimeValueOffset], crashValueCapacity);
        const int64_t millis = (int64_t) realtime.tv_sec * 1000 + realtime.tv_nsec / 1000000;
        crashtext::appendIsoTime (when, millis, h.utcOffsets);
    }
}

// Paths built during a crash; only the one thread that owns the handling uses them.
char recordPath[PATH_MAX + 64];
char partPath[PATH_MAX + 80];

/** Creates "<pending>/crash-<utc>-<pid>[-n].crash.part" exclusively; -1 when it cannot. */
int createPartFile (const HandOver& h, const timespec& realtime) noexcept
{
    for (unsigned attempt = 0; attempt < 20; ++attempt)
    {
        crashtext::FixedText path (recordPath, sizeof (recordPath));
        path.add (h.pendingFolder.c_str()).add ("/crash-");
        crashtext::appendCompactUtc (path, (int64_t) realtime.tv_sec);
        path.addChar ('-').addUnsigned ((uint64_t) getpid());
        if (attempt > 0)
            path.addChar ('-').addUnsigned (attempt);
        path.add (".crash");

        crashtext::FixedText part (partPath, sizeof (partPath));
        part.add (recordPath).add (".part");
        if (path.overflowed() || part.overflowed())
            return -1;

        struct stat existing;
        if (::lstat (recordPath, &existing) == 0)
            continue;

        const int fd = ::open (partPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

/** Writes the record under a temporary name and renames it when it is complete, so a
    record under its final name is always whole. True when it was written. */
bool writeRecord (const HandOver& h, int sig, const siginfo_t* info) noexcept
{
    timespec realtime {};
    clock_gettime (CLOCK_REALTIME, &realtime);

    // The folder may have gone since start-up; its parents are left alone.
    ::mkdir (h.pendingFolder.c_str(), 0700);

    const int fd = createPartFile (h, realtime);
    if (fd < 0)
        return false;

    RecordFile out (fd);
    char line[128];
    out.put ("kelvane crash record\n");

    crashtext::FixedText text (line, sizeof (line));
    text.add ("signal: ").addSigned (sig).addChar (' ').add (signalName (sig)).addChar ('\n');
    out.put (text.text());

    if (info != nullptr)
    {
        text = crashtext::FixedText (line, sizeof (line));
        text.add ("code: ").addSigned (info->si_code).addChar ('\n');
        if (info->si_code > 0) // raised by the kernel: the address is meaningful
            text.add ("address: 0x").addHex ((uint64_t) (uintptr_t) info->si_addr, 16).addChar ('\n');
        else
            text.add ("sent by process: ").addSigned (info->si_pid).addChar ('\n');
        out.put (text.text());
    }

    text = crashtext::FixedText (line, sizeof (line));
    text.add ("process: ").addSigned (getpid()).add ("\nthread: ").addSigned (currentThreadId()).addChar ('\n');
    out.put (text.text());

    out.put ("annotations:\n");
    for (size_t i = h.firstAnnotation; i + 1 < h.argv.size(); ++i)
        out.putLine (h.argv[i] + annotationPrefixLength);

    out.put ("backtrace:\n");
    if (out.flush())
    {
        void* frames[64];
        const int count = backtrace (frames, 64);
        backtrace_symbols_fd (frames, count, fd);
    }
    out.put ("end of record\n");

    bool written = out.flush() && ::fsync (fd) == 0;
    written = (::close (fd) == 0) && written;
    written = written && ::rename (partPath, recordPath) == 0;
    if (! written)
        ::unlink (partPath);
    return written;
}

// What the sibling's process needs, as plain pointers taken before it is started.
struct SiblingStart
{
    const char* path;
    char* const* argv;
    char* const* envp;
    long highestFd;
};
SiblingStart siblingStart;
alignas (16) char siblingStack[32 * 1024];

/** Runs in the new process, which shares the crashed process's memory until execve:
    raw system calls only, and no sanitizer code that would write into that memory. */
__attribute__ ((no_sanitize ("address", "undefined", "thread"))) int execSibling (void* arg)
{
    const auto* start = static_cast<const SiblingStart*> (arg);
    const unsigned long noSignals = 0; // the kernel's signal set: 64 bits
    syscall (SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, sizeof (noSignals));

    // Open files of the crashed process (the single-instance lock among them) must not
    // be held on to by the sibling.
    if (syscall (SYS_close_range, 3u, ~0u, 0u) != 0)
        for (long fd = 3; fd < start->highestFd; ++fd)
            syscall (SYS_close, fd);

    syscall (SYS_execve, start->path, start->argv, start->envp);
    syscall (SYS_exit, 127);
    return 127;
}

/** Starts the sibling with the prepared lists: no shell, nothing allocated. Not fork:
    glibc's fork takes the allocator's locks, which the crashed thread may hold. Not
    vfork: the new process would run on this very stack, and the address sanitizer's vfork
    handling cannot cope with a signal stack. So clone with a stack of its own, the way
    posix_spawn does it; the crashed process waits only until execve has run. The sibling
    itself is not waited for. */
void startSibling (const HandOver& h) noexcept
{
    if (h.argv.empty() || h.argv[0] == nullptr)
        return;

    siblingStart = { h.argv[0], h.argv.data(), h.envp.data(), (long) h.highestFd };
    clone (execSibling, siblingStack + sizeof (siblingStack), CLONE_VM | CLONE_VFORK | SIGCHLD, &siblingStart);
}

/** Ends the process with `sig` and its default action (a core dump where enabled). */
[[noreturn]] void endWith (int sig) noexcept
{
    struct sigaction defaultAction
    {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    sigaction (sig, &defaultAction, nullptr);

    syscall (SYS_tgkill, (long) getpid(), currentThreadId(), (long) sig);

    // The other crash signals stay blocked, so this one, not a later one, ends the process.
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, sig);
    sigprocmask (SIG_UNBLOCK, &only, nullptr);

    // Reached only if the signal could not be delivered. The raw call: a sanitizer's
    // _exit would run its exit checks in this broken process.
    syscall (SYS_exit_group, 128L + sig);
    for (;;)
        pause();
}

void onCrashSignal (int sig, siginfo_t* info, void*)
{
    int expected = 0;
    if (! handling.compare_exchange_strong (expected, 1))
    {
        // Another thread is writing its record: give it time to end the process. If it
        // is stuck, or this is the handling thread itself, end with this signal.
        if (handlingThread.load() != currentThreadId())
            for (int i = 0; i < 100; ++i)
            {
                timespec pause { 0, 50 * 1000 * 1000 };
                nanosleep (&pause, nullptr);
            }
        endWith (sig);
    }
    handlingThread.store (currentThreadId());

    if (HandOver* h = published.load())
    {
        timespec realtime {}, monotonic {};
        clock_gettime (CLOCK_REALTIME, &realtime);
        clock_gettime (CLOCK_MONOTONIC, &monotonic);
        fillCrashTimeValues (*h, realtime, monotonic);

        // A crash is handed over only with its record.
        if (! h->pendingFolder.empty() && writeRecord (*h, sig, info))
            startSibling (*h);
    }
    endWith (sig);
}

void ensureSignalStack()
{
    stack_t existing {};
    if (sigaltstack (nullptr, &existing) == 0 && (existing.ss_flags & SS_DISABLE) == 0
        && existing.ss_size >= smallestUsableStack)
        return;

    if (signalStackTaken.exchange (true))
        return; // one thread has it; others use their own stacks

    stack_t stack {};
    stack.ss_sp = signalStack;
    stack.ss_size = signalStackSize;
    sigaltstack (&stack, nullptr);
}
} // namespace

void publish (std::unique_ptr<HandOver> next)
{
    // Old hand-overs are never freed: a crash on another thread may still read one.
    static auto* retired = new std::vector<std::unique_ptr<HandOver>>();

    std::lock_guard<std::mutex> lock (publishLock);
    published.store (next.get());
    retired->push_back (std::move (next));
}

const HandOver* current() noexcept
{
    return published.load();
}

void install()
{
    // backtrace() loads the unwinder on its first call, which allocates: do it now.
    void* frames[4];
    backtrace (frames, 4);

    ensureSignalStack();

    struct sigaction action
    {};
    action.sa_sigaction = onCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);
    for (int s : crashSignals)
        sigaddset (&action.sa_mask, s); // a second crash signal waits until this one is handled

    const bool first = ! installed.exchange (true);
    for (int i = 0; i < crashSignalCount; ++i)
        sigaction (crashSignals[i], &action, first ? &previousActions[i] : nullptr);
}

void uninstall()
{
    if (! installed.exchange (false))
        return;
    for (int i = 0; i < crashSignalCount; ++i)
        sigaction (crashSignals[i], &previousActions[i], nullptr);
}

bool isInstalled() noexcept
{
    return installed.load();
}

const std::vector<int>& handledSignals()
{
    static const std::vector<int> signals (std::begin (crashSignals), std::end (crashSignals));
    return signals;
}
} // namespace quorix::crashhandler
