#pragma once
// The placement step of normalised outputs, off the workers' threads. Putting a written file
// in place is mostly waiting for the disk: the file's sync, the rename, the folder's sync.
// A worker hands that over here and takes its next job; this thread places what has come in
// together (one folder sync for the outputs of one folder), checks each output, removes a
// watch-folder input only after that, sets the job's final state and reports the job as
// finished to its listener (WorkerListener::workerJobHasFinished). Until then the job counts
// as in process.
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

#include "workers/Worker.h"

class OutputPlacement : private juce::Thread
{
public:
    /** Thread "placement", started with the first job. */
    OutputPlacement();
    /** Gives up what has not been placed yet and waits for the thread to end; each job
        still gets its finish call. */
    ~OutputPlacement() override;

    /** Queues a job's completion; `listener` is told when the job is finished. */
    void add (std::unique_ptr<JobCompletion> completion, WorkerListener& listener);

    /** Gives up every placement queued or in progress (at its next step: nothing is left
        half-placed under a final name); those jobs end as stopped. New ones are taken as
        usual. */
    void abandonAll();

    /** Waits until nothing is queued or being placed; false when timeoutMs (-1: no limit)
        passed first. */
    bool waitUntilIdle (int timeoutMs);

    /** Jobs queued or being placed. */
    int getNumPending() const;

private:
    struct Entry
    {
        std::unique_ptr<JobCompletion> completion;
        WorkerListener* listener = nullptr;
        JobCompletion::Outcome outcome = JobCompletion::Outcome::nothingToPlace;
    };

    void run() override;
    void placeBatch (std::vector<Entry>& batch);

    mutable juce::CriticalSection lock;
    std::vector<Entry> queue;
    std::vector<JobCompletion*> inProgress;
    juce::WaitableEvent workArrived, becameIdle { true };

    JUCE_DECLARE_NON_COPYABLE (OutputPlacement)
};
