#include "core/threads/TaskThread.h"

TaskThread::TaskThread (const juce::String& nameOfThread)
    : juce::Thread (nameOfThread)
{
}

TaskThread::~TaskThread()
{
    stop();
    // Never the framework's timed stop: it kills a thread that overruns, and a report thread
    // killed in the middle of its work leaves its job held and its locks taken.
    waitForThreadToExit (-1);
}

bool TaskThread::add (std::function<void()> task)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        if (stopping)
            return false;
        queue.push_back (std::move (task));

        // Started under the lock: two callers racing to start it would otherwise see one
        // start fail, and that caller would drop the other's task with its queue.
        // (The thread, once started, runs until stop(); it takes this lock only after its start.)
        if (! isThreadRunning() && ! startThread (juce::Thread::Priority::normal))
        {
            queue.pop_back(); // no thread: this task cannot run, the caller keeps what it holds
            return false;
        }
    }
    changed.notify_all();
    return true;
}

void TaskThread::stop()
{
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard<std::mutex> l (mutex);
        stopping = true;
        dropped.swap (queue);
    }
    signalThreadShouldExit();
    changed.notify_all();
}

bool TaskThread::waitForThreadToEnd (int timeoutMs)
{
    // The framework's wait sleeps 2 ms before its first look: a look is a look.
    return timeoutMs == 0 ? ! isThreadRunning() : waitForThreadToExit (timeoutMs);
}

int TaskThread::getNumPending() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return (int) queue.size() + (running ? 1 : 0);
}

void TaskThread::run()
{
    for (;;)
    {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> l (mutex);
            running = false;
            changed.wait (l, [this] { return stopping || ! queue.empty(); });
            if (stopping)
                return;
            task = std::move (queue.front());
            queue.pop_front();
            running = true;
        }

        try
        {
            task();
        }
        catch (...)
        {
            // The task's own clean-up (its scope guards) has run; the next task still comes.
            DBG ("A task of thread " << getThreadName() << " ended with an exception");
        }
        task = nullptr; // what it captured goes here, not while the next one runs
    }
}
