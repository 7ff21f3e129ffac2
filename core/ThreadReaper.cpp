#include "core/ThreadReaper.h"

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

void retire (juce::Thread& thread, std::function<void()> remains)
{
    auto& s = state();
    {
        const std::lock_guard<std::mutex> l (s.mutex);
        ++s.numRetired;
    }

    // Owned by the reaping thread once it runs; left alone (a leak, never a deletion under a
    // running thread) when no thread can be had for it.
    auto* reap = new std::function<void()> ([&thread, remains = std::move (remains)]() mutable {
        // The wait happens here, on the reaper's own thread.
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
