#include "core/threads/ThreadReaper.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ThreadReaper
{
namespace
{
struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    int numRetired = 0;
};

State& state()
{
    // Never destroyed: a reaping thread may still use it while the process ends.
    static auto* s = new State();
    return *s;
}
} // namespace

void retire (juce::Thread& thread, std::shared_ptr<EndSignal> ended, std::function<void()> remains)
{
    jassert (ended != nullptr);
    auto& s = state();
    {
        const std::lock_guard<std::mutex> l (s.mutex);
        ++s.numRetired;
    }

    // Owned by the reaping thread once it runs; left alone (a leak, never a deletion under a
    // running thread) when no thread can be had for it.
    auto* reap = new std::function<void()> ([&thread, ended = std::move (ended), remains = std::move (remains)]() mutable {
        // The wait happens here, on the reaper's own thread, asleep until the thread's run()
        // has returned; the framework's own wait then only covers the few steps the thread
        // takes after that (it looks every 2 ms, which for a thread stuck on a share would
        // wake this one 500 times a second).
        ended->wait();
        thread.waitForThreadToExit (-1);
        if (remains)
            remains();
        remains = nullptr;
    });

    try
    {
        std::thread ([reap] {
            (*reap)();
            delete reap;
            auto& st = state();
            {
                const std::lock_guard<std::mutex> l (st.mutex);
                --st.numRetired;
            }
            st.changed.notify_all();
        }).detach();
    }
    catch (...)
    {
        const std::lock_guard<std::mutex> l (s.mutex);
        --s.numRetired;
    }
}

bool waitUntilIdle (int timeoutMs)
{
    auto& s = state();
    std::unique_lock<std::mutex> l (s.mutex);
    const auto idle = [&s] { return s.numRetired == 0; };
    if (timeoutMs < 0)
    {
        s.changed.wait (l, idle);
        return true;
    }
    return s.changed.wait_for (l, std::chrono::milliseconds (timeoutMs), idle);
}

int getNumRetired()
{
    auto& s = state();
    const std::lock_guard<std::mutex> l (s.mutex);
    return s.numRetired;
}
} // namespace ThreadReaper
