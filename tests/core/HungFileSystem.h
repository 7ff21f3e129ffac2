#pragma once
// A share that stopped answering, planted in the file access (FileModTime's hook): every
// access of a path the predicate picks blocks until the test releases it. A watchdog
// releases it after a long while so that old code which waits for the stuck thread fails
// the test instead of hanging it; whatever the test checks "while the step hangs" it checks
// against stillHeld(), which that release makes false.
//
// The planted hook shares the fake's state: a thread that took the hook from FileModTime
// before the fake went may call it afterwards, and finds the state released (it returns at
// once, without asking the predicate). A predicate call already under way as the fake goes
// ends on that state too; the predicate should read only what outlives the fake.
#include "core/files/FileModTime.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvane::test
{
class HungFileSystem
{
public:
    static constexpr int watchdogMs = 30000;

    /** planted: whether the hook goes into FileModTime (otherwise the test calls access()
        from a hook of its own). */
    explicit HungFileSystem (std::function<bool (const juce::String& path)> hangs, bool planted = true)
        : state (std::make_shared<State> (std::move (hangs)))
        , watchdog ([s = state] {
            std::unique_lock<std::mutex> l (s->mutex);
            if (! s->changed.wait_for (l, std::chrono::milliseconds (watchdogMs), [&s] { return ! s->held; }))
            {
                s->held = false;
                s->releasedByWatchdog = true;
                s->changed.notify_all();
            }
        })
    {
        // The hook owns the state with the fake: a thread that copied the hook before the
        // destructor took it out may call it at any time after, and finds the state there,
        // released, instead of freed memory.
        if (planted)
            FileModTime::setAccessHookForTesting ([s = state] (const juce::String& path) { s->access (path); });
    }

    ~HungFileSystem()
    {
        release();
        watchdog.join();
        FileModTime::setAccessHookForTesting ({});
        // A thread may still be on its way out of the hook.
        std::unique_lock<std::mutex> l (state->mutex);
        state->changed.wait (l, [this] { return state->inside == 0; });
    }

    /** Waits (up to timeoutMs) until a thread hangs in the step. */
    bool waitUntilEntered (int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> l (state->mutex);
        return state->changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return state->entered; });
    }

    /** Whether a thread hangs in the step (or did). */
    bool hasEntered() const
    {
        const std::lock_guard<std::mutex> l (state->mutex);
        return state->entered;
    }

    /** The share answers again. */
    void release()
    {
        {
            const std::lock_guard<std::mutex> l (state->mutex);
            state->held = false;
        }
        state->changed.notify_all();
    }

    /** Whether the step still hangs (neither the test nor the watchdog released it). */
    bool stillHeld() const
    {
        const std::lock_guard<std::mutex> l (state->mutex);
        return state->held;
    }

    bool wasReleasedByWatchdog() const
    {
        const std::lock_guard<std::mutex> l (state->mutex);
        return state->releasedByWatchdog;
    }

    /** How many threads hang in the step now. */
    int getNumInside() const
    {
        const std::lock_guard<std::mutex> l (state->mutex);
        return state->inside;
    }

    /** The thread that hung first, by name. */
    juce::String getHungThreadName() const
    {
        const std::lock_guard<std::mutex> l (state->mutex);
        return state->hungThread;
    }

    /** The step: blocks while held when the predicate picks the path. */
    void access (const juce::String& path) { state->access (path); }

private:
    /** What a call into the fake uses: shared by the fake, its watchdog and every copy of the
        planted hook, so that it outlives the last of them. */
    struct State
    {
        explicit State (std::function<bool (const juce::String&)> hangs)
            : predicate (std::move (hangs))
        {
        }

        void access (const juce::String& path)
        {
            // Once released (the fake is going, or gone), the predicate is not asked: it may
            // read the test's objects, which end with the fake.
            if (! isHeld() || ! predicate (path))
                return;
            std::unique_lock<std::mutex> l (mutex);
            if (! held)
                return;
            ++inside;
            if (! entered)
            {
                entered = true;
                if (auto* t = juce::Thread::getCurrentThread())
                    hungThread = t->getThreadName();
            }
            changed.notify_all();
            changed.wait (l, [this] { return ! held; });
            --inside;
            changed.notify_all();
        }

        bool isHeld()
        {
            const std::lock_guard<std::mutex> l (mutex);
            return held;
        }

        const std::function<bool (const juce::String&)> predicate;
        std::mutex mutex;
        std::condition_variable changed;
        bool held = true, entered = false, releasedByWatchdog = false;
        int inside = 0;
        juce::String hungThread;
    };

    std::shared_ptr<State> state;
    std::thread watchdog;
};
} // namespace kelvane::test
