#include "workers/OutputPlacement.h"

#include "core/files/AudioFileLocationSet.h"
#include "core/ExceptionText.h"

OutputPlacement::OutputPlacement (int max)
    : juce::Thread ("placement")
    , maxPending (juce::jmax (1, max))
{
}

OutputPlacement::~OutputPlacement()
{
    abandonAll();
    {
        const std::lock_guard<std::mutex> l (mutex);
        exitWhenEmpty = true;
    }
    signalThreadShouldExit();
    workArrived.notify_all();
    // Never killed: it may be between a rename and the sync of its folder.
    waitForThreadToExit (-1);

    // Anything that came in after the thread ended still finishes (as stopped).
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            if (queue.empty())
                break;
            batch.swap (queue);
            numInBatchLeft = (int) batch.size();
        }
        for (auto& e : batch)
            e.completion->abandon();
        placeBatch();
        const std::lock_guard<std::mutex> l (mutex);
        batch.clear();
    }
}

OutputPlacement::Handed OutputPlacement::tryAdd (std::unique_ptr<JobCompletion>& completion, WorkerListener& listener,
                                                 const std::function<bool()>& stopRequested)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        if (stopRequested && stopRequested())
            return Handed::stopped;
        if (pendingLocked() >= maxPending)
            return Handed::full;
        // Room first: once the completion has left the caller it must not be lost.
        queue.reserve (queue.size() + 1);
        auto& entry = queue.emplace_back();
        entry.completion = std::move (completion);
        entry.listener = &listener;
    }

    if (! isThreadRunning())
    {
        const std::lock_guard<std::mutex> l (startLock);
        if (! isThreadRunning() && ! startThread (juce::Thread::Priority::normal))
        {
            // No thread for it: the caller places it itself.
            const std::lock_guard<std::mutex> ql (mutex);
            completion = std::move (queue.back().completion);
            queue.pop_back();
            return Handed::noThread;
        }
    }
    workArrived.notify_all();
    return Handed::queued;
}

void OutputPlacement::waitForRoom (int timeoutMs)
{
    std::unique_lock<std::mutex> l (mutex);
    jobFinished.wait_for (l, std::chrono::milliseconds (juce::jmax (0, timeoutMs)), [this] { return pendingLocked() < maxPending; });
}

void OutputPlacement::setMaxPending (int max)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        maxPending = juce::jmax (1, max);
    }
    jobFinished.notify_all();
}

int OutputPlacement::getMaxPending() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return maxPending;
}

void OutputPlacement::abandonAll()
{
    const std::lock_guard<std::mutex> l (mutex);
    for (auto& e : queue)
        e.completion->abandon();
    for (auto& e : batch)
        e.completion->abandon();
}

bool OutputPlacement::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> l (mutex);
    const auto idle = [this] { return pendingLocked() == 0; };
    if (timeoutMs < 0)
    {
        jobFinished.wait (l, idle);
        return true;
    }
    return jobFinished.wait_for (l, std::chrono::milliseconds (timeoutMs), idle);
}

int OutputPlacement::getNumPending() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return pendingLocked();
}

void OutputPlacement::run()
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> l (mutex);
            workArrived.wait (l, [this] { return ! queue.empty() || exitWhenEmpty; });
            if (queue.empty())
                return;
            batch.swap (queue);
            numInBatchLeft = (int) batch.size();
        }

        if (threadShouldExit())
            for (auto& e : batch)
                e.completion->abandon();

        placeBatch();

        // The completions go outside the lock; their jobs may be gone already.
        std::vector<Entry> done;
        {
            const std::lock_guard<std::mutex> l (mutex);
            done.swap (batch);
        }
    }
}

void OutputPlacement::placeBatch()
{
    // Every file synced and renamed first, then each folder synced once: only then does an
    // output count as placed (checked, its input removable).
    for (auto& e : batch)
    {
        try
        {
            e.outcome = e.completion->place (e.folders);
        }
        catch (...)
        {
            e.completion->giveUpOnException();
            e.outcome = JobCompletion::Outcome::failed;
        }
    }

    // Every folder is synced, whatever another one gave; a job learns only of its own.
    try
    {
        juce::StringArray folders;
        for (auto& e : batch)
            for (auto& f : e.folders)
                folders.addIfNotAlreadyThere (f);
        std::vector<juce::Result> results;
        results.reserve ((size_t) folders.size());
        for (auto& f : folders)
            results.push_back (syncFolder (f));
        for (auto& e : batch)
            for (auto& f : e.folders)
                if (const auto& r = results[(size_t) folders.indexOf (f)]; r.failed())
                {
                    e.synced = r;
                    break;
                }
    }
    catch (...)
    {
        const auto why = juce::Result::fail (describeCurrentException ("while flushing the output folders to disk"));
        for (auto& e : batch)
            if (! e.folders.isEmpty())
                e.synced = why;
    }

    for (auto& e : batch)
    {
        try
        {
            e.completion->complete (e.outcome, e.synced);
        }
        catch (...)
        {
            e.completion->giveUpOnException();
        }

        // The last touch of the job here: the listener may let it be deleted.
        try
        {
            e.listener->workerJobHasFinished (&e.completion->getJob());
        }
        catch (...)
        {
            DBG ("A finished job's listener threw: " << describeCurrentException ("while finishing the job"));
        }

        // Pending until its finish call has returned: whoever waits for the placement to be
        // idle may delete what that call uses.
        {
            const std::lock_guard<std::mutex> l (mutex);
            --numInBatchLeft;
        }
        jobFinished.notify_all();
    }
}
