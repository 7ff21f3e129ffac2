#pragma once
// One thread that runs queued tasks in turn (the core's reports on demand). It is never
// killed, and stop() never waits for it: stop() drops the tasks not yet begun and asks the
// running one to end, and the owner waits (waitForThreadToEnd, with a limit) only where it
// must, before deleting what a task uses. A task that throws ends only itself; the thread
// goes on with the next.
#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class TaskThread : private juce::Thread
{
public:
    /** Not started until the first task comes. */
    explicit TaskThread (const juce::String& nameOfThread);
    /** stop(), then waits until the thread has ended: the thread uses this object. The owner
        deletes it only once waitForThreadToEnd said so, or where nothing else is possible. */
    ~TaskThread() override;

    /** Queues a task; false (the task dropped) once stop() was called or no thread could be
        started. Any thread. */
    bool add (std::function<void()> task);

    /** Drops the queued tasks and asks the running one to end; tasks added later are refused.
        Returns at once. A task may ask juce::Thread::currentThreadShouldExit() to end early. */
    void stop();

    /** Waits up to timeoutMs (-1: no limit, 0: only a look) until the thread has ended (or
        was never started); true when it has. */
    bool waitForThreadToEnd (int timeoutMs);

    /** Tasks queued or running. */
    int getNumPending() const;

private:
    void run() override;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool running = false;
    bool stopping = false;

    JUCE_DECLARE_NON_COPYABLE (TaskThread)
};
