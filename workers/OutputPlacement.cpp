#include "workers/OutputPlacement.h"

#include "core/AudioFileLocationSet.h"

OutputPlacement::OutputPlacement()
    : juce::Thread ("placement")
{
}

OutputPlacement::~OutputPlacement()
{
    abandonAll();
    signalThreadShouldExit();
    workArrived.signal();
    // Never killed: it may be between a rename and the sync of its folder.
    while (! waitForThreadToExit (1000))
    {
    }
    // Anything that came in after the thread ended still finishes (as stopped).
    std::vector<Entry> rest;
    {
        const juce::ScopedLock sl (lock);
        rest.swap (queue);
    }
    if (! rest.empty())
        placeBatch (rest);
}

void OutputPlacement::add (std::unique_ptr<JobCompletion> completion, WorkerListener& listener)
{
    {
        const juce::ScopedLock sl (lock);
        becameIdle.reset();
        queue.push_back ({ std::move (completion), &listener });
    }
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::normal);
    workArrived.signal();
}

void OutputPlacement::abandonAll()
{
    const juce::ScopedLock sl (lock);
    for (auto& e : queue)
        e.completion->abandon();
    for (auto* c : inProgress)
        c->abandon();
}

bool OutputPlacement::waitUntilIdle (int timeoutMs)
{
    if (getNumPending() == 0)
        return true;
    return becameIdle.wait (timeoutMs) && getNumPending() == 0;
}

int OutputPlacement::getNumPending() const
{
    const juce::ScopedLock sl (lock);
    return (int) (queue.size() + inProgress.size());
}

void OutputPlacement::run()
{
    for (;;)
    {
        std::vector<Entry> batch;
        {
            const juce::ScopedLock sl (lock);
            batch.swap (queue);
            for (auto& e : batch)
                inProgress.push_back (e.completion.get());
            if (batch.empty())
                becameIdle.signal();
        }

        if (batch.empty())
        {
            if (threadShouldExit())
                return;
            workArrived.wait (-1);
            continue;
        }

        if (threadShouldExit())
            for (auto& e : batch)
                e.completion->abandon();

        placeBatch (batch);
    }
}

void OutputPlacement::placeBatch (std::vector<Entry>& batch)
{
    // Every file synced and renamed first, then each folder synced once: only then does an
    // output count as placed (checked, its input removable).
    juce::StringArray folders;
    for (auto& e : batch)
        e.outcome = e.completion->place (folders);
    const auto synced = syncFolders (folders);

    for (auto& e : batch)
    {
        e.completion->complete (e.outcome, synced);
        auto* job = &e.completion->getJob();
        {
            const juce::ScopedLock sl (lock);
            inProgress.erase (std::remove (inProgress.begin(), inProgress.end(), e.completion.get()), inProgress.end());
        }
        e.completion.reset();
        // The last touch of the job here: the listener may let it be deleted.
        e.listener->workerJobHasFinished (job);
    }
}
