#include "workers/WorkerManager.h"

#include "workers/NormaliseJobPreparation.h"

WorkerManager::WorkerManager (Factory f)
    : factory (std::move (f))
{
}

WorkerManager::~WorkerManager()
{
    // The owner has normally stopped every worker already; this is the last line of defence.
    // (A quit whose workers outlived its wait leaves the process without deleting them.)
    stopAndWaitForAll();

    const juce::ScopedLock sl (listLock);
    clearOwnedList (runningWorkers);
    clearOwnedList (idleWorkers);
}

void WorkerManager::setWorkerFactory (Factory f)
{
    factory = std::move (f);
}

Worker* WorkerManager::acquireWorker()
{
    std::unique_ptr<Worker> worker;
    {
        // The last one that can take a job now: a thread asked to stop that has not ended
        // yet is left for later (it is never waited for).
        const juce::ScopedLock sl (listLock);
        for (int i = idleWorkers.size(); --i >= 0;)
        {
            auto* w = idleWorkers.getUnchecked (i);
            if (w->waitsForNextJob() || ! w->isThreadRunning())
            {
                worker.reset (idleWorkers.removeAndReturn (i));
                break;
            }
        }
    }

    if (worker == nullptr)
    {
        worker = factory ? factory() : std::make_unique<Worker>();
        worker->keepsThread = true;
        // One job per worker may wait to be placed: temporary outputs stay within twice the
        // number of workers, however slow the placement.
        placement.setMaxPending (++numCreated);
    }

    worker->placement = &placement;
    const juce::ScopedLock sl (listLock);
    return runningWorkers.add (worker.release());
}

WorkerPool::WakeResult WorkerManager::wakeWorker (Worker& worker, WorkerListener& listener)
{
    // Its thread usually waits for the next job: no thread is made for it.
    if (worker.handNextJob (nullptr, listener))
        return WakeResult::woken;

    // Its thread was asked to stop (a run's stop) and is still on its way out: it is not
    // waited for here.
    if (worker.isThreadRunning())
        return WakeResult::threadStillEnding;

    worker.listener = &listener;
    worker.job = nullptr;
    if (worker.startThread (juce::Thread::Priority::normal))
        return WakeResult::woken;

    worker.listener = nullptr;
    return WakeResult::noThread;
}

bool WorkerManager::canContinue (Worker& worker) const
{
    return worker.waitsForNextJob();
}

bool WorkerManager::continueWithJob (Worker& worker, Job& job, WorkerListener& listener)
{
    // Its own thread: the fields are its own until the hand-back returns.
    worker.startTime = 0;
    return worker.handNextJob (&job, listener);
}

Job* WorkerManager::takeJob (Worker& worker)
{
    auto* job = worker.job;
    worker.job = nullptr;
    return job;
}

void WorkerManager::releaseWorker (Worker& worker)
{
    worker.listener = nullptr;
    worker.job = nullptr;
    worker.startTime = 0;

    const juce::ScopedLock sl (listLock);
    const int index = runningWorkers.indexOf (&worker);
    if (index >= 0)
        idleWorkers.add (runningWorkers.removeAndReturn (index));
}

namespace
{
/** Milliseconds left until a deadline of the millisecond counter; -1 for none. */
int msLeft (bool limited, double deadline)
{
    if (! limited)
        return -1;
    return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
}
} // namespace

void WorkerManager::askRunningWorkersToStop()
{
    // Nothing is waited for: each worker ends on its own and hands itself back.
    for (auto* w : getRunningSnapshot())
        w->signalThreadShouldExit();
    // The idle ones wait for a next job that this run will not bring: their threads end too
    // (they touch no file).
    for (auto* w : getIdleSnapshot())
        w->signalThreadShouldExit();
    // Outputs waiting to be placed belong to the stopped run: given up, nothing half-placed.
    placement.abandonAll();
}

bool WorkerManager::stopAndWaitForAll (int timeoutMs)
{
    const bool limited = timeoutMs >= 0;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);

    // The idle workers' threads too: they wait for a next job.
    const auto all = getAllWorkersSnapshot();
    for (auto* w : all)
        w->signalThreadShouldExit();

    // Hand-backs only move workers between the lists, so the snapshot stays valid.
    bool ended = true;
    for (auto* w : all)
        ended = waitUntilThreadEnded (*w, msLeft (limited, deadline)) && ended;

    // The workers may have handed over outputs up to their end: those finish (as stopped)
    // before anything their jobs' listener uses goes.
    placement.abandonAll();
    return placement.waitUntilIdle (msLeft (limited, deadline)) && ended;
}

int WorkerManager::getNumRunningWorkers() const
{
    const juce::ScopedLock sl (listLock);
    return runningWorkers.size();
}

int WorkerManager::getNumIdleWorkers() const
{
    const juce::ScopedLock sl (listLock);
    return idleWorkers.size();
}

juce::Result WorkerManager::prepareNormaliseJob (Job& job)
{
    return ::prepareNormaliseJob (job);
}

juce::Array<Worker*> WorkerManager::getRunningSnapshot() const
{
    const juce::ScopedLock sl (listLock);
    juce::Array<Worker*> result;
    for (auto* w : runningWorkers)
        result.add (w);
    return result;
}

juce::Array<Worker*> WorkerManager::getIdleSnapshot() const
{
    const juce::ScopedLock sl (listLock);
    juce::Array<Worker*> result;
    for (auto* w : idleWorkers)
        result.add (w);
    return result;
}

juce::Array<Worker*> WorkerManager::getAllWorkersSnapshot() const
{
    const juce::ScopedLock sl (listLock);
    juce::Array<Worker*> result;
    for (auto* w : runningWorkers)
        result.add (w);
    for (auto* w : idleWorkers)
        result.add (w);
    return result;
}

void WorkerManager::clearOwnedList (juce::OwnedArray<Worker>& list)
{
    while (! list.isEmpty())
        list.removeLast (1, true);
}

bool WorkerManager::waitUntilThreadEnded (Worker& worker, int timeoutMs)
{
    // Never JUCE's stop-with-timeout: it kills a thread that overruns, which could cut a worker
    // off in the middle of writing a file. Workers test their stop flag before every block.
    // (Its wait sleeps 2 ms before its first look: none is a look.)
    if (timeoutMs == 0)
        return ! worker.isThreadRunning();
    if (timeoutMs >= 0)
        return worker.waitForThreadToExit (timeoutMs);
    while (! worker.waitForThreadToExit (1000))
        DBG ("Waiting for a worker to reach a safe point before it is deleted");
    return true;
}
