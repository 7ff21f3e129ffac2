#pragma once
// Where a thread that was asked to stop, and what it still uses, go when their owner moves
// on without waiting (the watch folder switched off while its listing hangs on a share that
// stopped answering). The reaper deletes them on a thread of its own once the thread has
// ended; the owner's thread never waits for it, and no thread is ever killed.
//
// A thread that may be retired is made as Reapable<T>: it tells the reaper as its run()
// returns, so the reaper sleeps until then instead of asking the framework, which looks every
// 2 ms, for as long as the share hangs.
#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ThreadReaper
{
/** Set by a Reapable thread as its run() returns; cleared as it begins. */
class EndSignal
{
public:
    void begin()
    {
        const std::lock_guard<std::mutex> l (mutex);
        ended = false;
    }

    void end()
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            ended = true;
        }
        changed.notify_all();
    }

    /** Sleeps until end() was called (without a timeout: the owner never waits here). */
    void wait()
    {
        std::unique_lock<std::mutex> l (mutex);
        changed.wait (l, [this] { return ended; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

/** A thread of the framework's kind ThreadType that signals the end of its run(). */
template <class ThreadType>
class Reapable : public ThreadType
{
public:
    using ThreadType::ThreadType;

    const std::shared_ptr<EndSignal>& getEndSignal() const noexcept { return endSignal; }

private:
    void run() override
    {
        struct Mark
        {
            ~Mark() { signal.end(); } // also when run() throws (the framework catches it)
            EndSignal& signal;
        } mark { *endSignal };
        endSignal->begin();
        ThreadType::run();
    }

    // Shared with the reaper, which may still be waking up when the thread object goes.
    const std::shared_ptr<EndSignal> endSignal = std::make_shared<EndSignal>();
};

/** Takes over `remains` (which owns `thread` or is owned along with it) and runs it (its
    destruction, typically) once `thread` has ended. The thread must have been asked to
    stop; `ended` is its end signal. Any thread. */
void retire (juce::Thread& thread, std::shared_ptr<EndSignal> ended, std::function<void()> remains);

template <class ThreadType>
void retire (Reapable<ThreadType>& thread, std::function<void()> remains)
{
    retire (thread, thread.getEndSignal(), std::move (remains));
}

/** Waits up to timeoutMs (-1: no limit) until everything retired has been deleted; true
    when nothing is left. */
bool waitUntilIdle (int timeoutMs);

/** What was retired and is not deleted yet. */
int getNumRetired();
} // namespace ThreadReaper
