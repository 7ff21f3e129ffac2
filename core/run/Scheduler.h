#pragma once
// The scheduler: the run flags, which jobs a run takes and in which order (the run
// candidates), the processing queue with its time estimate, the time spans of processing,
// and the hand-off of jobs to the workers and their return.
//
// Threads: the message thread starts and stops runs and wakes workers (processQueue): it
// never asks the disk and never waits for a worker. Workers take, set up and open their jobs
// on their own threads (WorkerListener calls) and hand them back there. Everything here that
// names jobs is guarded by the job list's lock (the core lock), which is never held while
// the disk is asked; the run flags and the estimate are atomics; the time spans belong to
// the message thread.
//
// Calls: the job list (every job is read and changed through it, under its lock), the
// reports of a run (a job's reports when it ends, the summary at a run's end), the worker
// pool, and its Host for notification. It never includes the importer.
#include <juce_events/juce_events.h>

#include "core/CoreView.h"
#include "core/settings/DSPSettings.h"
#include "core/jobs/JobList.h"
#include "core/run/RunEstimate.h"
#include "core/run/RunReports.h"
#include "core/run/RunStartWalk.h"
#include "core/RunSettings.h"
#include "core/run/WorkerPool.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class Scheduler : public WorkerListener
                , private RunStartWalk::Steps
{
public:
    /** What the scheduler asks of its owner. */
    class Host
    {
    public:
        virtual ~Host() = default;
        /** Triggers the notifier of type 2, 3 or 4 (any thread). */
        virtual void triggerChange (int changeType) = 0;
        /** Tells the listeners now (message thread). */
        virtual void callListenersNow (int changeType) = 0;
        /** A run started: the tick is to run (message thread). */
        virtual void runStarted() = 0;
        /** A finished watch-folder job leaves the list, on the message thread (any thread). */
        virtual void removeJobLater (JobIdentifier id) = 0;
    };

    using RunFlag = CoreView::RunFlag;
    using TimeSpan = RunEstimate::TimeSpan;

    Scheduler (JobList& jobs, RunReports& reports, WorkerPool& workers, DSPSettings& dspSettings,
               const RunSettings& settings, Host& host);
    ~Scheduler() override;

    // Runs (message thread) ===========================================================
    juce::uint16 getRunFlags() const noexcept { return runFlags.load(); }
    bool isRunActive() const noexcept { return (runFlags.load() & (CoreView::userRunActive | CoreView::watchfolderRunActive)) != 0; }
    void setRemovedJobsWaiting (bool waiting);
    void startProcessing (bool userRun);
    void stopProcessing (bool userRun);
    /** Wakes workers, as many as there are jobs to take and room for them: each worker takes
        its job and opens it on its own thread. Never asks the disk. */
    void processQueue();
    /** What the tick does while a run is active: processQueue, then the estimate. */
    void tick();
    /** The mode (scan or normalise) changed: the wanted jobs and the estimate change. */
    void modeChanged();
    /** A job's input availability or bit 32 may have changed outside the core (the integrity
        watch): every job is looked at again, and the interface is told (type 4). Any thread. */
    void jobInputsChanged();
    /** Gives each listed job its position in the list as processing order (the first 0):
        at once for a short list, else a slice per turn, no job handed out meanwhile. */
    void setProcessingOrder (juce::Array<JobIdentifier> idsInOrder);
    /** The interface gathers its rows' order over the next turns and gives it with
        setProcessingOrder: the run hands out no job until it does. */
    void awaitProcessingOrder() { runStart.awaitOrder(); }
    /** The quit's end, before every job goes at once (Core::deleteEveryJob): the run
        candidates name no job any more, and what held them is deleted on the disposal's
        thread. No run is active. Message thread. */
    void forgetEveryJob();
    /** A run start's or an order's walk of the list is left (message thread). */
    bool isRunStarting() const noexcept { return runStart.isBusy(); }
    /** The profile a job started now takes, published for the workers. */
    std::shared_ptr<ProcessingProfile> publishCurrentProfile();

    // Time ============================================================================
    /** Left as it is while a run start's walk has not queued every job. */
    void updateRemainingTimeEstimate()
    {
        if (! runStart.isBusy())
            estimate.updateRemainingTimeEstimate (jobList.getLock(), settings.normalising.load());
    }
    float getRemainingTimeEstimate() const noexcept { return estimate.getRemainingTimeEstimate(); }
    double getElapsedProcessingTime() const { return sumTimeSpansInSeconds (0, getProcessingTimeSpans().size()); }
    double sumTimeSpansInSeconds (size_t first, size_t last) const { return estimate.sumTimeSpansInSeconds (first, last); }
    const std::vector<TimeSpan>& getProcessingTimeSpans() const noexcept { return estimate.getProcessingTimeSpans(); }
    void clearProcessingTimeSpans() { estimate.clearTimeSpans(); }

    // The job list's events (its lock held) ===========================================
    void jobListed (Job& job) { addRunCandidate (job); }
    void jobsLeaving (const std::vector<Job*>& jobs);
    void jobDeleting (const Job& job) { removeRunCandidate (job); }
    void jobsReset (const std::vector<Job*>& jobs);
    /** Every reset asked for is applied: the run hands its jobs out (message thread). */
    void resetsDone();
    void queuedResetApplied (Job& job, bool listed);
    void groupChanged (Job& job);

    // Workers =========================================================================
    int getNumRunningWorkers() const { return workerPool.getNumRunningWorkers(); }
    int getNumIdleWorkers() const { return workerPool.getNumIdleWorkers(); }
    int getNumWorkersCreated() const { return workerPool.getNumWorkersCreated(); }
    void workerStateChanged (Worker* worker) override;
    void workerHasFinished (Worker* worker) override;
    void workerJobHasFinished (Job* job) override;

private:
    /** Schedules on the message thread as soon as a run starts or a worker was handed back,
        so that this is seen then rather than at the next tick. Coalesces. */
    class PromptScheduler : public juce::AsyncUpdater
    {
    public:
        explicit PromptScheduler (Scheduler& owner)
            : scheduler (owner)
        {}
        ~PromptScheduler() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

    private:
        Scheduler& scheduler;
    };

    // The run start's walk, a slice per turn (lock held but walksDone).
    void placeJobs (const juce::Array<JobIdentifier>& ids, int first, int end) override;
    void lookAtJobs (int first, int end) override;
    int getIdentifierEnd() const override { return jobList.getIdentifierEnd(); }
    void walksDone() override;

    std::shared_ptr<ProcessingProfile> profileForWorkers() const;
    bool isEligible (const Job& job) const;
    bool wantsProcessing (const Job& job) const;
    bool isPending (const Job& job) const;

    // The run candidates (all under the lock). Every job that may be eligible or pending and
    // is not being processed is a run candidate, ordered by its row index (then identifier);
    // a candidate found with nothing left to do is dropped. Events that may make a dropped job
    // wanted again mark the candidates stale, and they are rebuilt from the list once. So a
    // job start costs a look at the front of the order rather than a sort and a walk of the
    // whole list. A job's place is kept in the job (Job::scheduling) and each set's order in
    // one array, filled in row order by a rebuild: a rebuild over many jobs allocates nothing
    // per job. A candidate taken or dropped leaves its entry behind, to return to it; one
    // placed out of order (a row moved since) goes to a small ordered map beside the array. A
    // removed job stays a candidate until it is deleted (or is dropped when found), and gives
    // its place up to a listed job that comes with the same key.
    using RunOrderKey = std::pair<int, juce::int32>; // rowIndex when listed, identifier
    void addRunCandidate (Job& job);
    void removeRunCandidate (const Job& job);
    void rekeyRunCandidate (Job& job);
    void refreshRunCandidate (Job& job);
    void rebuildRunCandidatesIfStale();
    Job* firstRunCandidate (int set, bool eligibleOnly);
    bool isRunCandidate (const Job& job) const noexcept
    {
        return job.scheduling.generation == runCandidateGeneration && job.scheduling.candidate;
    }
    static RunOrderKey runOrderKeyOf (const Job& job) noexcept { return { job.scheduling.row, job.scheduling.identifier }; }
    int countEligibleRunCandidates (int set, int atMost) const;

    /** Queues the job for the estimate (the lock held). */
    void addToProcessingQueue (const Job& job) { estimate.addToProcessingQueue (job, job.inProcess.load() || jobList.isTaken (job)); }

    // Hand-off to the workers.
    void handWorkerBack (Worker* worker);
    Job* takeNextJob (Worker* forWorker = nullptr);
    Job* takeNextCandidate (Worker* forWorker);
    void forgetWakingWorker (Worker& worker);
    int workersToWake() const;
    juce::Result setUpJobForStart (Job& job, std::shared_ptr<ProcessingProfile> profile);
    void failJobAtStart (Job& job, const juce::String& reason);
    bool continueWithNextJob (Worker& worker);
    void finishJob (Job& job);
    /** Completes the records of the job's held inputs with its reports (disk work). */
    static void completeInputHolds (Job& job) noexcept;
    /** Gives up the scheduler's hold of a job handed back (lock held). */
    void dropHold (Job* job);
    void endOfRun();

    JobList& jobList;
    RunReports& reports;
    WorkerPool& workerPool;
    DSPSettings& dspSettings;
    const RunSettings& settings;
    Host& host;

    std::atomic<juce::uint16> runFlags { 0 };
    RunEstimate estimate;                                 // the queue under the lock
    std::shared_ptr<ProcessingProfile> sharedProfileCopy; // message thread
    std::shared_ptr<ProcessingProfile> publishedProfile;  // written by the message thread under the lock
    /** Workers woken to take their own job that have not looked for it yet (lock held). */
    std::vector<Worker*> wakingWorkers;

    struct RunOrderEntry
    {
        RunOrderKey key;
        Job* job; // read only while live: a job that left the list may be deleted
        bool live;
    };
    struct RunCandidateSet
    {
        // Keys strictly ascending. Entry i has slot base + i; no live entry before `cursor`.
        std::vector<RunOrderEntry> inOrder;
        juce::int64 base = 0;
        size_t cursor = 0;
        std::map<RunOrderKey, Job*> outOfOrder; // placed since the rebuild before the array's last key
    };
    RunCandidateSet runCandidates[2];
    juce::uint64 runCandidateGeneration = 1;
    bool runCandidatesStale = true;

    PromptScheduler promptScheduler { *this };
    RunStartWalk runStart { *this, jobList.getLock() };
    std::vector<Job*> movedByOrder; // one slice's, reused
    size_t numMovedByOrder = 0;     // since the order's first place

    JUCE_DECLARE_NON_COPYABLE (Scheduler)
};
