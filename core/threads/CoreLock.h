#pragma once
// The lock of the job list (the core lock) and of each job. It is the framework's recursive
// lock, with one check in builds with assertions: the message thread must not take it while a
// worker thread lives, since a worker pre-empted while it holds the lock would stop the
// window. Where the message thread still takes it, a MessageThreadMayTake in scope names why
// no worker can hold it across work there (the list is in doc/architecture.md, "Locks").
//
// Every way of taking it goes through the check: juce::ScopedLock and its kin reach the lock
// by the conversion below, enter() and tryEnter() by themselves.
#include <juce_core/juce_core.h>

#include <atomic>

class CoreLock
{
public:
    CoreLock() = default;

    /** For juce::ScopedLock and its kin; the take is checked here. */
    operator const juce::CriticalSection&() const noexcept
    {
        checkTake();
        return section;
    }
    void enter() const noexcept
    {
        checkTake();
        section.enter();
    }
    bool tryEnter() const noexcept
    {
        checkTake();
        return section.tryEnter();
    }
    void exit() const noexcept { section.exit(); }

    /** Counts a worker thread from its start to its end (workers/Worker.cpp). */
    struct WorkerThreadScope
    {
        WorkerThreadScope() noexcept;
        ~WorkerThreadScope();
        WorkerThreadScope (const WorkerThreadScope&) = delete;
        WorkerThreadScope& operator= (const WorkerThreadScope&) = delete;
    };
    /** The worker threads alive now. */
    static int getNumWorkerThreads() noexcept;

    /** While in scope, the message thread may take these locks: `why` says why no worker can
        hold them across work here. Nests. */
    struct MessageThreadMayTake
    {
        explicit MessageThreadMayTake (const char* why) noexcept;
        ~MessageThreadMayTake();
        MessageThreadMayTake (const MessageThreadMayTake&) = delete;
        MessageThreadMayTake& operator= (const MessageThreadMayTake&) = delete;
    };

    /** The takes the check found since the start (tests read it). */
    static int getNumForbiddenTakes() noexcept;

private:
#if JUCE_DEBUG
    static void checkTake() noexcept;
#else
    static void checkTake() noexcept {}
#endif

    juce::CriticalSection section;
    JUCE_DECLARE_NON_COPYABLE (CoreLock)
};
