#pragma once
// One thread that runs queued tasks in turn (the core's reports on demand). It is never
// killed: stop() drops the tasks not yet begun and waits for the running one to return,
// however long that takes, so that nothing a task uses is deleted under it. A task that
// throws ends only itself; the thread goes on with the next.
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
    /** stop(). */
    ~TaskThread() override;

    /** Queues a task; false (the task dropped) once stop() was called or no thread could be
        started. */
    bool add (std::function<void()> task);

    /** Drops the queued tasks, waits until the running one has returned and the thread has
        ended; tasks added later are refused. A task may ask
        juce::Thread::currentThreadShouldExit() to end early. */
    void stop();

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
