#pragma once
// How the core reaches its worker threads without depending on them. The core decides which
// job runs when and takes the job back when its worker is done; the pool (the worker
// library's WorkerManager, handed to the core by the composition root) owns the threads,
// keeps the idle ones for reuse and prepares a job's normalised output. A Worker is opaque
// here: the core only passes its pointer back to the pool.
#include <juce_core/juce_core.h>

struct Job;
class Worker;

/** How a worker reports to its owner (the core). Both calls arrive on the worker's own thread. */
class WorkerListener
{
public:
    virtual ~WorkerListener() = default;

    /** The worker changed its job's state or results (after the scan step and after the
        normalise step). The default does nothing. */
    virtual void workerStateChanged (Worker*) {}

    /** The worker's last action on its job: after this call the worker touches nothing of
        its own, so the owner may clear its fields and reuse it once the thread has ended.
        Within the call the owner may give it its next job instead (WorkerPool::continueWithJob). */
    virtual void workerHasFinished (Worker*) = 0;

    /** A job whose worker handed itself back without it (takeJob gave none: its outputs
        went to be placed while the worker took on other work) is now finished: placed,
        failed or stopped. Called once, on the thread that finished it; the default does
        nothing. */
    virtual void workerJobHasFinished (Job*) {}
};

/** The idle workers (reused last in, first out) and the running ones. The list operations
    may be called with the core's lock held: the pool's own lock is taken after it and is
    never held while waiting for a thread or calling out. */
class WorkerPool
{
public:
    virtual ~WorkerPool() = default;

    /** A worker counted as running from now on: the last idle one whose thread waits for a
        job or has ended, or a new one. Call it without holding any lock. */
    virtual Worker* acquireWorker() = 0;

    enum class WakeResult
    {
        woken,             // its thread takes its own job now
        threadStillEnding, // its thread was asked to stop and has not ended yet: not now
        noThread           // no thread could be started for it
    };

    /** Wakes an acquired worker to take its own job: its thread (kept across jobs, or started
        now) begins with its hand-back without a job (WorkerListener::workerHasFinished), where
        the listener gives it one, on that thread. Never waits: call it from the message
        thread. On anything but `woken` the worker is still acquired: hand it back. */
    virtual WakeResult wakeWorker (Worker& worker, WorkerListener& listener) = 0;

    /** From a worker's hand-back, on its own thread: whether its thread goes on to a next job
        handed to it now (a kept thread that was not asked to stop). */
    virtual bool canContinue (Worker& worker) const = 0;

    /** From a worker's hand-back, on its own thread: gives it its next job, which the thread
        starts once the hand-back returns (the worker stays counted as running). False,
        nothing changed, when its thread is to end instead (a stop came meanwhile): hand it
        back. Never waits. */
    virtual bool continueWithJob (Worker& worker, Job& job, WorkerListener& listener) = 0;

    /** Takes the job from a worker that is handing itself back (its thread calls this);
        none when the job is still being finished elsewhere (WorkerListener::workerJobHasFinished
        follows). */
    virtual Job* takeJob (Worker& worker) = 0;

    /** Back to the idle list; the worker forgets its listener, job and start time. */
    virtual void releaseWorker (Worker& worker) = 0;

    /** Asks every running worker to stop and returns at once; outputs still waiting to be
        placed are given up (their jobs end as stopped). Each worker ends on its own and hands
        itself back; none is waited for, none is killed. */
    virtual void askRunningWorkersToStop() = 0;

    /** Asks every running worker to stop and waits up to timeoutMs in all (-1: however long
        it takes, 0: only a look, as often as wanted) until every worker thread has ended and every job given to be placed is
        finished; true when they have. A thread stuck in the file system (a share that stopped
        answering) is never killed: false leaves it running. */
    virtual bool stopAndWaitForAll (int timeoutMs = -1) = 0;

    virtual int getNumRunningWorkers() const = 0;
    virtual int getNumIdleWorkers() const = 0;
    /** Workers made since the pool was created (reused ones are not counted again). */
    virtual int getNumWorkersCreated() const = 0;

    /** What the core prepares for a normalise job before its worker starts: the temporary
        output files and the sink writing them. Fails with the reason. */
    virtual juce::Result prepareNormaliseJob (Job& job) = 0;
};
