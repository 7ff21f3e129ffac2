#pragma once
// The core's worker pool: idle workers (reused last in, first out) and the workers running a
// job, behind a lock of their own that is taken after the core's lock; waiting happens
// without any lock. The placement thread takes at most one job per worker made. A worker's
// thread is kept across jobs: an idle one waits for its next job until the run ends (or a
// stop), when it ends.
#include <juce_core/juce_core.h>

#include "core/run/WorkerPool.h"
#include "workers/OutputPlacement.h"
#include "workers/Worker.h"

#include <atomic>
#include <functional>
#include <memory>

class WorkerManager : public WorkerPool
{
public:
    /** Makes the workers (default: a plain Worker); tests hand in scripted ones. */
    using Factory = std::function<std::unique_ptr<Worker>()>;

    explicit WorkerManager (Factory factory = {});
    /** stopAndWaitForAll, then deletes the running workers and the idle ones, each list from
        the last to the first. */
    ~WorkerManager() override;

    Worker* acquireWorker() override;
    WakeResult wakeWorker (Worker& worker, WorkerListener& listener) override;
    bool canContinue (Worker& worker) const override;
    bool continueWithJob (Worker& worker, Job& job, WorkerListener& listener) override;
    Job* takeJob (Worker& worker) override;
    void releaseWorker (Worker& worker) override;
    void askRunningWorkersToStop() override;
    bool stopAndWaitForAll (int timeoutMs = -1) override;
    int getNumRunningWorkers() const override;
    int getNumIdleWorkers() const override;
    int getNumWorkersCreated() const override { return numCreated.load(); }
    juce::Result prepareNormaliseJob (Job& job) override;

    /** Replaces the factory for the workers made from now on. */
    void setWorkerFactory (Factory factory);

    /** Waits up to timeoutMs (-1: however long it takes, 0: only a look) until the worker's
        thread function has returned; true when it has. */
    static bool waitUntilThreadEnded (Worker& worker, int timeoutMs);

private:
    juce::Array<Worker*> getRunningSnapshot() const;
    juce::Array<Worker*> getIdleSnapshot() const;
    juce::Array<Worker*> getAllWorkersSnapshot() const;
    static void clearOwnedList (juce::OwnedArray<Worker>& list);

    // Declared first: it outlives every worker that may hand it a job.
    OutputPlacement placement;
    mutable juce::CriticalSection listLock;
    juce::OwnedArray<Worker> idleWorkers;
    juce::OwnedArray<Worker> runningWorkers;
    Factory factory;
    std::atomic<int> numCreated { 0 };

    JUCE_DECLARE_NON_COPYABLE (WorkerManager)
};
