#pragma once
// The placement step of normalised outputs, off the workers' threads. Putting a written file
// in place is mostly waiting for the disk: the file's sync, the rename, the folder's sync.
// A worker hands that over here and takes its next job; this thread places what has come in
// together (one folder sync for the outputs of one folder), checks each output, removes a
// watch-folder input only after that, sets the job's final state and reports the job as
// finished to its listener (WorkerListener::workerJobHasFinished). Until that call has
// returned the job counts as pending.
//
// The jobs pending here are bounded (by default to one per worker): a worker waits to hand
// its outputs over while the bound is reached, so that on a slow disk (an output folder on
// another file system is written by a copy) temporary outputs never pile up.
//
// An exception while a job is placed, synced, checked or finished fails that job with its
// reason and removes what it had put under a final name unchecked; the other jobs of the
// batch and the thread go on.
#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <functional>
#include <mutex>
#include <vector>

#include "workers/Worker.h"

class OutputPlacement : private juce::Thread
{
public:
    /** Thread "placement", started with the first job. */
    explicit OutputPlacement (int maxPending = 1);
    /** Gives up what has not been placed yet and waits for the thread to end; each job
        still gets its finish call. */
    ~OutputPlacement() override;

    enum class Handed
    {
        queued,  // taken: `listener` is told when the job is finished
        full,     // as many jobs as the bound are pending: try again when there is room
        noThread, // no thread could be started: the caller places it itself
        stopped   // the caller was asked to stop: nothing is taken, the caller gives it up
    };

    /** Queues a job's completion (taken from `completion`) when fewer than the bound are
        pending; otherwise nothing is taken. `stopRequested` is asked under the lock that
        abandonAll takes: a job offered after a stop that was followed by abandonAll is never
        queued, and one queued before it is abandoned. */
    Handed tryAdd (std::unique_ptr<JobCompletion>& completion, WorkerListener& listener,
                   const std::function<bool()>& stopRequested = {});

    /** Waits until a pending job is finished or timeoutMs passed. */
    void waitForRoom (int timeoutMs);

    /** The most jobs pending at once (at least 1). */
    void setMaxPending (int maxPending);
    int getMaxPending() const;

    /** Gives up every placement queued or in progress (at its next step: nothing is left
        half-placed under a final name); those jobs end as stopped. New ones are taken as
        usual. */
    void abandonAll();

    /** Waits until nothing is queued or being placed and every finish call has returned;
        false when timeoutMs (-1: no limit) passed first. */
    bool waitUntilIdle (int timeoutMs);

    /** Jobs queued, being placed or in their finish call. */
    int getNumPending() const;

private:
    struct Entry
    {
        std::unique_ptr<JobCompletion> completion;
        WorkerListener* listener = nullptr;
        JobCompletion::Outcome outcome = JobCompletion::Outcome::nothingToPlace;
        juce::StringArray folders; // where its outputs were renamed, to be synced
        juce::Result synced = juce::Result::ok();
    };

    void run() override;
    void placeBatch();
    int pendingLocked() const { return (int) queue.size() + numInBatchLeft; }

    mutable std::mutex mutex;
    std::mutex startLock;
    std::condition_variable workArrived, jobFinished;
    std::vector<Entry> queue;
    // The batch being placed: only this thread changes it (under the mutex), abandonAll
    // reads it under the mutex.
    std::vector<Entry> batch;
    int numInBatchLeft = 0; // entries of the batch whose finish call has not returned
    int maxPending = 1;
    bool exitWhenEmpty = false;

    JUCE_DECLARE_NON_COPYABLE (OutputPlacement)
};
