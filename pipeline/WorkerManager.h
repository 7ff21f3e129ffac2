#pragma once
// The core's worker pools: idle workers (reused last in, first out) and the workers running a
// job. Every list change and reading happens under the core's lock, which the core holds when
// it calls the list operations below; the waiting operations are called without any lock.
#include <juce_core/juce_core.h>

#include "pipeline/Worker.h"

#include <memory>

class WorkerManager
{
public:
    WorkerManager() = default;
    /** Asks every running worker to stop, waits until every worker thread has ended (never
        killing one: a worker may be copying its outputs into place), then deletes the running
        workers and the idle ones, each list from the last to the first. */
    virtual ~WorkerManager();

    /** The last idle worker (now owned by the caller), or null when none is idle. */
    std::unique_ptr<Worker> takeIdleWorker();
    void addRunningWorker (std::unique_ptr<Worker> worker);
    void addIdleWorker (std::unique_ptr<Worker> worker);
    /** Moves the first occurrence of the worker from the running to the idle list; false
        when it is not running. */
    bool moveRunningToIdle (Worker* worker);

    int getNumRunningWorkers() const noexcept { return runningWorkers.size(); }
    int getNumIdleWorkers() const noexcept { return idleWorkers.size(); }
    juce::Array<Worker*> getRunningSnapshot() const;
    juce::Array<Worker*> getAllWorkersSnapshot() const;

    /** Deletes the workers of one list from the last to the first and empties it. */
    static void clearOwnedList (juce::OwnedArray<Worker>& list);

    /** Waits until the worker's thread function has returned, however long that takes. */
    static void waitUntilThreadEnded (Worker& worker);

    juce::OwnedArray<Worker> idleWorkers;
    juce::OwnedArray<Worker> runningWorkers;

private:
    JUCE_DECLARE_NON_COPYABLE (WorkerManager)
};
