#include "pipeline/WorkerManager.h"

WorkerManager::~WorkerManager()
{
    // The owner has normally stopped every worker already; this is the last line of defence.
    // No lock is taken: by now no other thread changes the lists.
    for (auto* w : runningWorkers)
        w->signalThreadShouldExit();

    for (auto* w : getAllWorkersSnapshot())
        waitUntilThreadEnded (*w);

    clearOwnedList (runningWorkers);
    clearOwnedList (idleWorkers);
}

std::unique_ptr<Worker> WorkerManager::takeIdleWorker()
{
    if (idleWorkers.isEmpty())
        return {};

    return std::unique_ptr<Worker> (idleWorkers.removeAndReturn (idleWorkers.size() - 1));
}

void WorkerManager::addRunningWorker (std::unique_ptr<Worker> worker)
{
    if (worker != nullptr)
        runningWorkers.add (worker.release());
}

void WorkerManager::addIdleWorker (std::unique_ptr<Worker> worker)
{
    if (worker != nullptr)
        idleWorkers.add (worker.release());
}

bool WorkerManager::moveRunningToIdle (Worker* worker)
{
    const int index = runningWorkers.indexOf (worker);
    if (index < 0)
        return false;

    idleWorkers.add (runningWorkers.removeAndReturn (index));
    return true;
}

juce::Array<Worker*> WorkerManager::getRunningSnapshot() const
{
    juce::Array<Worker*> result;
    for (auto* w : runningWorkers)
        result.add (w);
    return result;
}

juce::Array<Worker*> WorkerManager::getAllWorkersSnapshot() const
{
    auto result = getRunningSnapshot();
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
