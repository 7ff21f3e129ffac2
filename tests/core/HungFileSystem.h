#pragma once
// A share that stopped answering, planted in the file access (FileModTime's hook): every
// access of a path the predicate picks blocks until the test releases it. A watchdog
// releases it after a long while so that old code which waits for the stuck thread fails
// the test instead of hanging it; whatever the test checks "while the step hangs" it checks
// against stillHeld(), which that release makes false.
#include "core/files/FileModTime.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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
        : predicate (std::move (hangs))
        , watchdog ([this] {
            std::unique_lock<std::mutex> l (mutex);
            if (! changed.wait_for (l, std::chrono::milliseconds (watchdogMs), [this] { return ! held; }))
            {
                held = false;
                releasedByWatchdog = true;
                changed.notify_all();
            }
        })
    {
        if (planted)
            FileModTime::setAccessHookForTesting ([this] (const juce::String& path) { access (path); });
    }

    ~HungFileSystem()
    {
        release();
        watchdog.join();
        FileModTime::setAccessHookForTesting ({});
        // A thread may still be on its way out of the hook.
        std::unique_lock<std::mutex> l (mutex);
        changed.wait (l, [this] { return inside == 0; });
    }

    /** Waits (up to timeoutMs) until a thread hangs in the step. */
    bool waitUntilEntered (int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> l (mutex);
        return changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return entered; });
    }

    /** Whether a thread hangs in the step (or did). */
    bool hasEntered() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return entered;
    }

    /** The share answers again. */
    void release()
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            held = false;
        }
        changed.notify_all();
    }

    /** Whether the step still hangs (neither the test nor the watchdog released it). */
    bool stillHeld() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return held;
    }

    bool wasReleasedByWatchdog() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return releasedByWatchdog;
    }

    /** How many threads hang in the step now. */
    int getNumInside() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return inside;
    }

    /** The thread that hung first, by name. */
    juce::String getHungThreadName() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return hungThread;
    }

    /** The step: blocks while held when the predicate picks the path. */
    void access (const juce::String& path)
    {
        if (! predicate (path))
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

private:
    std::function<bool (const juce::String&)> predicate;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool held = true, entered = false, releasedByWatchdog = false;
    int inside = 0;
    juce::String hungThread;
    std::thread watchdog;
};
} // namespace kelvane::test
