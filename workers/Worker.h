#pragma once
// The thread that processes one job at a time and hands itself back to its owner after
// each, kept for the next job or ending. The steps of a job are done by their own parts:
// the check and shared state of the run (JobRun), the scan (ScanPass), the normalise passes
// (NormalisePasses) and the end (JobFinish, then JobCompletion); the worker owns the chain
// devices they wire (WorkerChain). The job's source and sink belong to the job.
#include <juce_core/juce_core.h>

#include <memory>

#include "core/run/WorkerPool.h"
#include "workers/JobCompletion.h"
#include "workers/JobStep.h"
#include "workers/WorkerChain.h"

class OutputPlacement;

class Worker : public juce::Thread
{
public:
    /** An idle worker: thread "worker", default stack size, not started. */
    Worker();
    /** Asks the thread to stop and waits until it has ended. It is never killed: the worker
        tests its stop flag before every block and between file operations, and a killed
        worker could leave an output half in place. */
    ~Worker() override;

    /** Scans (unless the job is already scanned), normalises (when the job's `normalise` is
        set), puts the outputs in place and hands itself back through
        listener->workerHasFinished as its very last action on the job. Then, when the thread
        is kept (keepsThread), it waits for its next job (handNextJob) until it is asked to
        stop; else the thread function returns. */
    void run() override;

    /** Hands the next job to a kept thread that waits for one (see keepsThread): job and
        listener are set for it and it is woken. A null job wakes it to take its own: it goes
        straight to its hand-back (listener->workerHasFinished without a job), where the owner
        gives it one. False, nothing changed, when no thread waits (none was started, or the
        one there is ending): the owner starts the thread instead, once it has ended. Called
        by the owner after the hand-back, or within it on this thread (the worker then goes on
        to the job once the hand-back returns). */
    bool handNextJob (Job* nextJob, WorkerListener& nextListener);

    /** Whether the thread waits for a next job after its hand-back (handNextJob would take
        one now): it is kept and was not asked to stop. */
    bool waitsForNextJob() const;

    /** Why the last job failed (empty when it did not); set before errorsOccured is set on
        the job, kept until the next run starts. Read it on the worker thread inside
        workerHasFinished, or after the thread has ended. */
    juce::String getLastErrorMessage() const;

    /** Where normalised outputs are placed while the worker takes its next job; none: the
        worker places them itself before it hands itself back. Set by the owner. */
    OutputPlacement* placement = nullptr;

    /** Set by the owner before the first start: after each hand-back the thread waits for
        the next job instead of ending (a new thread per job costs the message thread that
        starts it more than many jobs' scheduling). A stop request ends the waiting thread. */
    bool keepsThread = false;

    // Set by the owner before the thread starts or in handNextJob; cleared by it at hand-back.
    WorkerListener* listener = nullptr;
    Job* job = nullptr;
    juce::int64 startTime = 0; // ms since 1970; 0 when not set
    /** Test seam, set before the thread starts; passed on to the job's completion. */
    JobStepHook stepHook;

protected:
    /** What the thread does with the job set in `job` (never null): validation, the scan and
        normalise passes and the end of the job, up to (not including) the hand-back. */
    virtual void processCurrentJob();

private:
    struct Impl;

    /** The job set in `job` (if any), then the hand-back. */
    void processJob();
    /** After a hand-back: waits until the next job is handed over (true) or a stop is asked
        for (false, the thread function is to return). False at once unless keepsThread. */
    bool waitForNextJob();

    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (Worker)
};
