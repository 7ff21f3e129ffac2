#include "workers/WorkerManager.h"

#include "workers/NormaliseJobPreparation.h"

WorkerManager::WorkerManager (Factory f)
    : factory (std::move (f))
{
}

WorkerManager::~WorkerManager()
{
    // The owner has normally stopped every worker already; this is the last line of defence.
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
        const juce::ScopedLock sl (listLock);
        if (! idleWorkers.isEmpty())
            worker.reset (idleWorkers.removeAndReturn (idleWorkers.size() - 1));
    }

    if (worker != nullptr)
    {
        // It handed itself back from inside its thread function: starting it again before
        // that function has returned would be ignored, and its job never processed.
        waitUntilThreadEnded (*worker);
    }
    else
    {
        worker = factory ? factory() : std::make_unique<Worker>();
        // One job per worker may wait to be placed: temporary outputs stay within twice the
        // number of workers, however slow the placement.
        placement.setMaxPending (++numCreated);
    }

    worker->placement = &placement;
    const juce::ScopedLock sl (listLock);
    return runningWorkers.add (worker.release());
}

bool WorkerManager::startWorker (Worker& worker, Job& job, WorkerListener& listener)
{
    worker.listener = &listener;
    worker.job = &job;
    if (worker.startThread (juce::Thread::Priority::normal))
        return true;

    worker.listener = nullptr;
    worker.job = nullptr;
    return false;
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

void WorkerManager::stopRunningWorkers (int timeoutMs)
{
    // No lock is held while waiting: the workers hand themselves back under it.
    for (auto* w : getRunningSnapshot())
    {
        w->signalThreadShouldExit();
        w->waitForThreadToExit (timeoutMs);
    }
    // Outputs waiting to be placed belong to the stopped run: given up, nothing half-placed.
    placement.abandonAll();
    placement.waitUntilIdle (timeoutMs);
}

void WorkerManager::stopAndWaitForAll()
{
    for (auto* w : getRunningSnapshot())
        w->signalThreadShouldExit();

    // Hand-backs only move workers between the lists, so the snapshot stays valid.
    for (auto* w : getAllWorkersSnapshot())
        waitUntilThreadEnded (*w);

    // The workers may have handed over outputs up to their end: those finish (as stopped)
    // before anything their jobs' listener uses goes.
    placement.abandonAll();
    placement.waitUntilIdle (-1);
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

juce::Array<Worker*> WorkerManager::getAllWorkersSnapshot() const
{
    auto result = getRunningSnapshot();
    const juce::ScopedLock sl (listLock);
    for (auto* w : idleWorkers)
        result.add (w);
    return result;
}

void WorkerManager::clearOwnedList (juce::OwnedArray<Worker>& list)
{
    while (! list.isEmpty())
        list.removeLast (1, true);
}

void WorkerManager::waitUntilThreadEnded (Worker& worker)
{
    // Never JUCE's stop-with-timeout: it kills a thread that overruns, which could cut a worker
    // off in the middle of writing a file. Workers test their stop flag before every block.
    while (! worker.waitForThreadToExit (1000))
        DBG ("Waiting for a worker to reach a safe point before it is deleted");
}
