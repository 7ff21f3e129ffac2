#include "uikit/DiskCall.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix
{
namespace
{
struct Calls
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<std::atomic<bool>>> stopFlags; // of the running calls
    int numStarted = 0;
};

Calls& calls()
{
    // Never destroyed: a call's thread may still end while the process leaves.
    static auto* c = new Calls();
    return *c;
}

void ended (const std::shared_ptr<std::atomic<bool>>& flag)
{
    auto& c = calls();
    {
        const std::lock_guard<std::mutex> l (c.mutex);
        for (auto i = c.stopFlags.begin(); i != c.stopFlags.end(); ++i)
            if (*i == flag)
            {
                c.stopFlags.erase (i);
                break;
            }
    }
    c.changed.notify_all();
}
} // namespace

bool DiskCall::start (std::function<std::function<void()> (const Stop&)> work)
{
    Stop stop;
    auto& c = calls();
    {
        const std::lock_guard<std::mutex> l (c.mutex);
        c.stopFlags.push_back (stop.flag);
        ++c.numStarted;
    }

    try
    {
        // Detached: nothing joins a thread that may sit in a hung share for as long as it
        // hangs. It owns everything it uses.
        std::thread ([work = std::move (work), stop]() mutable {
            std::function<void()> answer;
            try
            {
                answer = work (stop);
            }
            catch (...)
            {
                answer = nullptr; // no answer: the work's own clean-up has run
            }
            work = nullptr;

            if (answer != nullptr && ! stop.isRequested())
                juce::MessageManager::callAsync (std::move (answer)); // dropped here when the loop has gone
            answer = nullptr;
            ended (stop.flag);
        }).detach();
    }
    catch (...)
    {
        ended (stop.flag);
        return false;
    }
    return true;
}

bool DiskCall::stopAll (int timeoutMs)
{
    {
        auto& c = calls();
        const std::lock_guard<std::mutex> l (c.mutex);
        for (auto& flag : c.stopFlags)
            flag->store (true, std::memory_order_release);
    }
    return waitUntilIdle (timeoutMs);
}

bool DiskCall::waitUntilIdle (int timeoutMs)
{
    auto& c = calls();
    std::unique_lock<std::mutex> l (c.mutex);
    const auto idle = [&c] { return c.stopFlags.empty(); };
    if (timeoutMs < 0)
    {
        c.changed.wait (l, idle);
        return true;
    }
    return c.changed.wait_for (l, std::chrono::milliseconds (timeoutMs), idle);
}

int DiskCall::getNumRunning()
{
    auto& c = calls();
    const std::lock_guard<std::mutex> l (c.mutex);
    return (int) c.stopFlags.size();
}
} // namespace quorix

namespace quorix
{
int DiskCall::getNumStarted()
{
    auto& c = calls();
    const std::lock_guard<std::mutex> l (c.mutex);
    return c.numStarted;
}
} // namespace quorix
