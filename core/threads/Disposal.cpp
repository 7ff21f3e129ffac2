#include "core/threads/Disposal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace Disposal
{
namespace
{
struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    int pending = 0;      // queued or running
    bool running = false; // a thread serves the queue
    bool ending = false;  // it ends once the queue is empty
    std::shared_ptr<std::thread> thread;
};

State& state()
{
    // Never destroyed: the thread may still use it while the process ends.
    static auto* s = new State();
    return *s;
}

void serve()
{
    auto& s = state();
    std::unique_lock<std::mutex> l (s.mutex);
    for (;;)
    {
        s.changed.wait (l, [&s] { return ! s.queue.empty() || s.ending; });
        if (s.queue.empty())
            break;
        auto remains = std::move (s.queue.front());
        s.queue.pop_front();
        l.unlock();
        if (remains)
            remains();
        remains = nullptr; // what it still holds goes here too, on this thread
        l.lock();
        --s.pending;
        s.changed.notify_all();
    }
    s.running = false;
    s.changed.notify_all();
}

/** The thread, made unless it is there (the mutex held); false when none could be had. */
bool startLocked (State& s)
{
    if (s.running)
        return true;
    if (s.thread != nullptr && s.thread->joinable())
        return false; // ending: end() waits for it and makes none meanwhile
    try
    {
        s.thread = std::make_shared<std::thread> (serve);
        s.running = true;
        return true;
    }
    catch (...)
    {
        s.thread.reset();
        return false;
    }
}
} // namespace

void prepare()
{
    auto& s = state();
    const std::lock_guard<std::mutex> l (s.mutex);
    if (! s.ending)
        startLocked (s);
}

void hand (std::function<void()> remains)
{
    auto& s = state();
    {
        std::lock_guard<std::mutex> l (s.mutex);
        if (! s.ending && startLocked (s))
        {
            s.queue.push_back (std::move (remains));
            ++s.pending;
            s.changed.notify_all();
            return;
        }
    }
    // No thread to be had: done here rather than never.
    if (remains)
        remains();
}

bool waitUntilIdle (int timeoutMs)
{
    auto& s = state();
    std::unique_lock<std::mutex> l (s.mutex);
    const auto idle = [&s] { return s.pending == 0; };
    if (timeoutMs < 0)
    {
        s.changed.wait (l, idle);
        return true;
    }
    return s.changed.wait_for (l, std::chrono::milliseconds (timeoutMs), idle);
}

int getNumPending()
{
    auto& s = state();
    const std::lock_guard<std::mutex> l (s.mutex);
    return s.pending;
}

bool end (int timeoutMs)
{
    auto& s = state();
    std::shared_ptr<std::thread> thread;
    {
        std::unique_lock<std::mutex> l (s.mutex);
        if (s.thread == nullptr)
            return true;
        s.ending = true;
        s.changed.notify_all();
        const auto ended = [&s] { return ! s.running; };
        if (timeoutMs < 0)
            s.changed.wait (l, ended);
        else if (! s.changed.wait_for (l, std::chrono::milliseconds (timeoutMs), ended))
            return false; // still ending: never killed, and no other thread is made meanwhile
        thread = std::move (s.thread);
    }
    thread->join(); // it has left its loop: only its return is left
    const std::lock_guard<std::mutex> l (s.mutex);
    s.ending = false;
    return true;
}
} // namespace Disposal
