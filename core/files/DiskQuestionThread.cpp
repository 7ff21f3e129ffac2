/*
 * Runs posted functions one at a time, in order, on a single background thread. The Queue is
 * shared between the owner and the Runner, so it outlives the owner while the thread finishes a
 * question. ask starts the thread on demand. The destructor marks the queue stopping, drops what
 * is pending and wakes the thread; if the thread is still busy, it hands it to ThreadReaper to
 * delete once it ends instead of waiting.
 */
#include "core/files/DiskQuestionThread.h"

#include "core/threads/ThreadReaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>

struct DiskQuestionThread::Queue
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> questions;
    bool running = false;
    bool stopping = false;
};

namespace
{
class Runner : public juce::Thread
{
public:
    Runner (const juce::String& name, std::shared_ptr<DiskQuestionThread::Queue> q)
        : juce::Thread (name)
        , queue (std::move (q))
    {}

protected:
    void run() override
    {
        for (;;)
        {
            std::function<void()> question;
            {
                std::unique_lock<std::mutex> l (queue->mutex);
                // Cleared before waiting, so that getNumPending stops counting a question once it
                // has finished.
                queue->running = false;
                queue->changed.wait (l, [this] { return queue->stopping || ! queue->questions.empty(); });
                if (queue->stopping)
                    return;
                question = std::move (queue->questions.front());
                queue->questions.pop_front();
                queue->running = true;
            }

            // Exceptions are caught so that one failing question does not end the thread for all
            // later ones.
            try
            {
                question();
            }
            catch (...)
            {
                DBG ("A question of thread " << getThreadName() << " ended with an exception");
            }
            question = nullptr; // what it captured goes here, not while the next one runs
        }
    }

private:
    const std::shared_ptr<DiskQuestionThread::Queue> queue;
};

using ReapableRunner = ThreadReaper::Reapable<Runner>;
} // namespace

DiskQuestionThread::DiskQuestionThread (const juce::String& nameOfThread)
    : queue (std::make_shared<Queue>())
{
    auto* thread = new ReapableRunner (nameOfThread, queue);
    runner = thread;
    runnerEnded = thread->getEndSignal();
}

DiskQuestionThread::~DiskQuestionThread()
{
    {
        const std::lock_guard<std::mutex> l (queue->mutex);
        queue->stopping = true;
        queue->questions.clear();
    }
    auto* thread = runner;
    thread->signalThreadShouldExit();
    queue->changed.notify_all();

    if (thread->isThreadRunning())
        ThreadReaper::retire (*thread, runnerEnded, [thread] { delete thread; });
    else
        delete thread;
}

bool DiskQuestionThread::ask (std::function<void()> question)
{
    {
        const std::lock_guard<std::mutex> l (queue->mutex);
        if (queue->stopping)
            return false;
        queue->questions.push_back (std::move (question));
        // Started under the lock, so two callers cannot both start it. On failure the question is
        // taken back, so it is never counted as pending.
        if (! runner->isThreadRunning() && ! runner->startThread (juce::Thread::Priority::normal))
        {
            queue->questions.pop_back();
            return false;
        }
    }
    queue->changed.notify_all();
    return true;
}

int DiskQuestionThread::getNumPending() const
{
    const std::lock_guard<std::mutex> l (queue->mutex);
    // Example: two queued and one running gives 3.
    return (int) queue->questions.size() + (queue->running ? 1 : 0);
}
