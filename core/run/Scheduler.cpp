#include "core/run/Scheduler.h"

#include "core/run/JobStart.h"
#include "core/ExceptionText.h"
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/ResultFields.h"
#include "core/files/InputHold.h"
#include "core/threads/Disposal.h"
#include "chain/formats/AudioFileSource.h"

#include <algorithm>
#include <typeinfo>

namespace
{
constexpr juce::uint16 userRunActive = CoreView::userRunActive;
constexpr juce::uint16 watchfolderRunActive = CoreView::watchfolderRunActive;

juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

/** Whether `copy` is what createCopy makes of `source` now: same name and the same values
    in the same order. */
bool isCurrentCopyOf (const ProcessingProfile& copy, const ProcessingProfile& source)
{
    if (copy.name != source.name || copy.values.size() != source.values.size())
        return false;
    for (int i = 0; i < copy.values.size(); ++i)
    {
        const auto& a = *copy.values.getUnchecked (i);
        const auto& b = *source.values.getUnchecked (i);
        if (typeid (a) != typeid (b) || ! a.isEqual (b))
            return false;
    }
    return true;
}
} // namespace

//==============================================================================
Scheduler::Scheduler (JobList& jobs, RunReports& runReports, WorkerPool& workers, DSPSettings& dsp,
                      const RunSettings& runSettings, Host& owner)
    : jobList (jobs)
    , reports (runReports)
    , workerPool (workers)
    , dspSettings (dsp)
    , settings (runSettings)
    , host (owner)
{
}

Scheduler::~Scheduler()
{
    promptScheduler.cancelPendingUpdate();
}

std::shared_ptr<ProcessingProfile> Scheduler::publishCurrentProfile()
{
    // One copy for every job started with the same settings: a job keeps its profile for its
    // reports and its place in the stored list, and 100,000 copies of one would be megabytes.
    const auto* current = dspSettings.getCurrentProfile();
    if (current == nullptr)
        sharedProfileCopy.reset();
    else if (sharedProfileCopy == nullptr || ! isCurrentCopyOf (*sharedProfileCopy, *current))
        sharedProfileCopy = ProcessingProfile::createCopy (*current, {});
    if (publishedProfile != sharedProfileCopy)
    {
        // A profile change or a run's start: a command.
        const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
        const juce::ScopedLock sl (jobList.getLock());
        publishedProfile = sharedProfileCopy;
    }
    return sharedProfileCopy;
}

void Scheduler::startProcessing (bool userRun)
{
    const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
    // The interface gives its rows' order now, or says that it comes (awaitProcessingOrder).
    host.callListenersNow (0);

    // Published before the flag: a worker that takes a job of this run gives it this profile.
    publishCurrentProfile();
    runFlags |= userRun ? userRunActive : watchfolderRunActive;

    {
        const juce::ScopedLock sl (jobList.getLock());
        // Each share measured once: those already queued now when stale, the others as
        // they join, in the mode of this run.
        estimate.refreshQueuedWorkIfStale (settings.normalising.load());
        estimate.reserve ((size_t) jobList.getJobs().size());
        jobList.markOrderStale();
    }
    // Each job is looked at (queued for the estimate, its place among the candidates
    // renewed), a slice per turn once the order is placed; no job is handed out before.
    runStart.lookAtAll();

    updateRemainingTimeEstimate();

    estimate.openTimeSpan();

    host.triggerChange (2);
    // The first jobs start on the next pass of the message loop, not at the next tick.
    promptScheduler.triggerAsyncUpdate();
    host.runStarted();
}

void Scheduler::lookAtJobs (int first, int end)
{
    const bool normalising = settings.normalising.load();
    const bool userRun = (runFlags.load() & userRunActive) != 0;
    for (int id = first; id < end; ++id)
    {
        auto* job = jobList.listedJob (JobIdentifier (id));
        if (job == nullptr)
            continue;
        // The user's jobs are the user run's; the watch-folder jobs are taken by either run.
        const int state = job->jobState.load();
        if ((userRun || job->isWatchfolderJob.load()) && (state == JobState::notProcessed || (normalising && (state & JobState::scanned) != 0)))
            addToProcessingQueue (*job);
        // Rows may have been given new places while no run was active, and jobs left out
        // of the candidates as done may be wanted by this run: each job is looked at,
        // without rebuilding the candidates.
        if (! runCandidatesStale)
            refreshRunCandidate (*job);
    }
}

void Scheduler::walksDone()
{
    // Every job has its place and share: the estimate, and the first jobs on the next pass.
    updateRemainingTimeEstimate();
    promptScheduler.triggerAsyncUpdate();
}

void Scheduler::stopProcessing (bool userRun)
{
    const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
    const auto flag = (juce::uint16) (userRun ? userRunActive : watchfolderRunActive);
    // The interface learns that the run ended from the run state's notification, as it learns
    // that one began: the commands and buttons that depend on it are asked again.
    if ((runFlags.fetch_and ((juce::uint16) ~flag) & flag) != 0)
        host.triggerChange (2);

    {
        const juce::ScopedLock sl (jobList.getLock());
        estimate.removeJobsOfKind (userRun);
    }

    if ((runFlags.load() & (userRunActive | watchfolderRunActive)) != 0)
        return;

    // A look not done yet ends with the run; an order being placed is placed.
    runStart.stopLooking();

    // Asked, not waited for: each worker ends on its own (one stuck in a read of a share that
    // stopped answering may take long) and hands itself back later.
    workerPool.askRunningWorkersToStop();

    estimate.closeTimeSpan();
}

void Scheduler::PromptScheduler::handleAsyncUpdate()
{
    // What the tick does while a run is active, without waiting for it: a run has started or
    // a worker is free.
    if (scheduler.isRunActive())
        scheduler.tick();
}

void Scheduler::tick()
{
    // The hand-off: workers hold the core lock only to take or hand back a job, never while
    // they read, write or format; the window's reads (views, counts, estimate) do not take it.
    const CoreLock::MessageThreadMayTake mayTake ("the scheduler's hand-off of jobs to workers");
    processQueue();
    updateRemainingTimeEstimate();
}

void Scheduler::setRemovedJobsWaiting (bool waiting)
{
    if (waiting)
        runFlags |= CoreView::removedJobsWaiting;
    else
        runFlags &= (juce::uint16) ~CoreView::removedJobsWaiting;
}

void Scheduler::modeChanged()
{
    // Which jobs a run wants depends on the mode.
    const juce::ScopedLock sl (jobList.getLock());
    runCandidatesStale = true;
    estimate.markRemainingTimeStale();
    // A run start's look queues the jobs this mode wants: it begins again.
    runStart.restartLookIfLooking();
}

void Scheduler::jobsLeaving (const std::vector<Job*>& jobs)
{
    // Empty unless a run is active.
    if (! estimate.isQueueEmpty())
        for (auto* job : jobs)
            estimate.removeFromProcessingQueue (*job);
}

void Scheduler::forgetEveryJob()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (! isRunActive());

    // A long list's candidates are arrays as long as the list: moved, not freed, here.
    auto candidates = std::make_shared<std::vector<RunCandidateSet>>();
    {
        const CoreLock::MessageThreadMayTake mayTake ("the quit, once every thread that works on jobs has ended");
        const juce::ScopedLock sl (jobList.getLock());
        for (auto& set : runCandidates)
            candidates->push_back (std::exchange (set, RunCandidateSet()));
        ++runCandidateGeneration;
        runCandidatesStale = true;
        movedByOrder.clear();
        numMovedByOrder = 0;
    }
    Disposal::hand ([held = std::move (candidates)] { held->clear(); });
}

void Scheduler::jobsReset (const std::vector<Job*>& jobs)
{
    runCandidatesStale = true;
    estimate.markRemainingTimeStale();
    // A run started while the reset went on takes the jobs as its start would have.
    if (isRunActive())
        for (auto* job : jobs)
            if ((runFlags.load() & userRunActive) != 0 || job->isWatchfolderJob.load())
                addToProcessingQueue (*job);
}

void Scheduler::resetsDone()
{
    updateRemainingTimeEstimate();
    promptScheduler.triggerAsyncUpdate();
}

void Scheduler::queuedResetApplied (Job& job, bool listed)
{
    if (listed)
    {
        addRunCandidate (job);
        // A run started while the reset waited takes the job as its start would have.
        if (isRunActive())
            addToProcessingQueue (job);
    }
    estimate.markRemainingTimeStale();
    host.triggerChange (4);
    promptScheduler.triggerAsyncUpdate();
}

void Scheduler::groupChanged (Job& job)
{
    // Measured anew from the start: wanted by a run again, with another length.
    addRunCandidate (job);
    estimate.markRemainingTimeStale();
}

void Scheduler::setProcessingOrder (juce::Array<JobIdentifier> idsInOrder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Taken over (no look at a job) and placed a slice per turn: this turn's at once.
    runStart.giveOrder (std::move (idsInOrder));
}

void Scheduler::placeJobs (const juce::Array<JobIdentifier>& ids, int first, int end)
{
    if (first == 0)
        numMovedByOrder = 0;
    movedByOrder.clear();
    for (int i = first; i < end; ++i)
        if (auto* job = jobList.listedJob (ids.getReference (i)); job != nullptr && job->rowIndex.load() != i)
        {
            // Not stamped as a change: the order is the caller's own (the table gives its rows
            // these places itself), and a stamp would have every moved row copied again.
            job->rowIndex = i;
            movedByOrder.push_back (job);
        }
    if (movedByOrder.empty())
        return;

    jobList.markOrderStale();
    numMovedByOrder += movedByOrder.size();
    // A few moved rows are given their new places among the run candidates; many at once
    // rebuild the candidates in one pass.
    if (! runCandidatesStale && numMovedByOrder <= (size_t) jobList.getJobs().size() / 8)
        for (auto* job : movedByOrder)
            rekeyRunCandidate (*job);
    else
        runCandidatesStale = true;
}

//==============================================================================
bool Scheduler::isEligible (const Job& job) const
{
    // A report being written restores the job's state when it is done; starting the job
    // meanwhile would have its new state overwritten. It is taken at a later tick, as is a
    // job whose reset waits for a hold to end.
    return (job.jobState.load() & JobState::writingReport) == 0 && ! jobList.isResetQueued (job) && wantsProcessing (job);
}

bool Scheduler::wantsProcessing (const Job& job) const
{
    // A job the integrity watch marked unavailable is still taken: its start opens the input
    // files and fails it with the reason when they are gone. Skipping it would end the run
    // with the job unprocessed and no word why, and the mark may be stale, as the watch only
    // looks between runs.
    if (job.inProcess.load() || job.errorsOccured.load())
        return false;

    const int state = job.jobState.load() & ~JobState::writingReport;
    return state == JobState::notProcessed
        || (settings.normalising.load() && (state & JobState::scanned) != 0 && (state & JobState::normalised) == 0)
        || (state & JobState::inputChanged) != 0;
}

bool Scheduler::isPending (const Job& job) const
{
    // A job whose worker has not handed it back yet keeps its run alive: ending the run now
    // would send the worker a stop request while it puts its outputs in place, and the job
    // would be marked aborted. (Its identifier leaves inProcessIdentifiers only after its
    // reports are written.)
    if (job.inProcess.load() || jobList.isTaken (job))
        return true;

    // Wanted once the reset that waits for its hold is done.
    if (jobList.isResetQueued (job))
        return true;

    if (job.errorsOccured.load())
        return false;

    // A job the run wants is pending even when it counts as done for its previous run (a job
    // scanned in a scan run waiting for a normalise run, or waiting for its report).
    return ! isJobDone (job) || wantsProcessing (job);
}

void Scheduler::handWorkerBack (Worker* worker)
{
    {
        const juce::ScopedLock sl (jobList.getLock());
        workerPool.releaseWorker (*worker);
    }
    host.triggerChange (4);
}

Job* Scheduler::takeNextJob (Worker* forWorker)
{
    auto* job = takeNextCandidate (forWorker);
    if (job != nullptr)
        job->lastUpdateTime = nowMs();
    return job;
}

void Scheduler::forgetWakingWorker (Worker& worker)
{
    if (auto it = std::find (wakingWorkers.begin(), wakingWorkers.end(), &worker); it != wakingWorkers.end())
        wakingWorkers.erase (it);
}

Job* Scheduler::takeNextCandidate (Worker* forWorker)
{
    // The first worker of a run puts the list in row order on a copy, the lock let go of: the
    // commands of the message thread take the lock meanwhile, and wait for no sort. (It still
    // counts as on its way to a job: no other worker is woken, and the run goes on.)
    if ((runFlags.load() & (userRunActive | watchfolderRunActive)) != 0)
        jobList.sortIfOrderStale();

    const juce::ScopedLock sl (jobList.getLock());
    // A woken worker counts as on its way to a job until it has looked.
    if (forWorker != nullptr)
        forgetWakingWorker (*forWorker);
    // Read under the lock: a stop clears the flag before it takes the lock to empty the queue.
    const auto runs = runFlags.load() & (userRunActive | watchfolderRunActive);
    // Nothing is taken before the run knows every job's place and share, nor while a reset
    // or a profile change asked for before is not applied to every job.
    if (runs == 0 || runStart.isBusy() || jobList.isResetPending())
        return nullptr;

    rebuildRunCandidatesIfStale();

    // The first eligible job in row order: of the watch-folder jobs, and of the others too
    // while a user run is active.
    Job* job = nullptr;
    auto* firstWatchfolderJob = firstRunCandidate (1, true);
    if ((runs & userRunActive) != 0)
    {
        auto* firstUserJob = firstRunCandidate (0, true);
        if (firstUserJob != nullptr
            && (firstWatchfolderJob == nullptr || runOrderKeyOf (*firstUserJob) < runOrderKeyOf (*firstWatchfolderJob)))
            job = firstUserJob;
    }
    if (job == nullptr)
        job = firstWatchfolderJob;

    if (job != nullptr)
    {
        removeRunCandidate (*job);
        jobList.markTaken (*job);
        jobList.addHold (*job);
        estimate.setQueuedJobRunning (*job, true);
        // In process from now on: no other thread's look at the candidates takes it again.
        job->inProcess = true;
    }
    return job;
}

juce::Result Scheduler::setUpJobForStart (Job& job, std::shared_ptr<ProcessingProfile> profile)
{
    if ((job.jobState.load() & JobState::inputChanged) != 0)
    {
        job.jobState = JobState::notProcessed;
        resetJobResults (job, false);
        const juce::ScopedLock jl (job.lock);
        job.analyzeBill.reset();
    }

    // The run's settings first: the preparation follows the job's own normalise flag, and so
    // does the output's name (a copy keeps the input's extension, what is written is WAV).
    job.normalise = settings.normalising.load();
    generateOutputFilePath (job);
    job.suppressCopyOnScan = IOProvider::getEffectiveOutputPathGenerationType()
            != OutputPathGenerationType::customNormalizedFolderWithModifiedFileName
        || settings.disableSavingCompliantsOnScan.load();
    {
        const juce::ScopedLock jl (job.lock);
        job.profile = std::move (profile);
    }

    const auto prepared = JobStart::prepare (job, workerPool);
    job.lastUpdateTime = nowMs(); // its fields were collected again
    return prepared;
}

void Scheduler::failJobAtStart (Job& job, const juce::String& reason)
{
    job.inProcess = false;
    markJobFailed (job, reason);
    JobStart::closeAfterFailedStart (job);
    job.jobState = JobState::aborted;
    job.lastUpdateTime = nowMs();

    {
        // Identifiers are reused: a failed job's identifier must not stay among the
        // in-process ones, or a later job with that number would be taken for it.
        const juce::ScopedLock sl (jobList.getLock());
        jobList.markReturned (job.identifier);
        estimate.setQueuedJobRunning (job, false);
        if (jobList.listedJob (job.identifier) == &job)
            addRunCandidate (job);
    }
    // Its reports say why it failed; the report thread releases the job once they are written.
    reports.writeFailureReportsLater (&job);
}

std::shared_ptr<ProcessingProfile> Scheduler::profileForWorkers() const
{
    const juce::ScopedLock sl (jobList.getLock());
    return publishedProfile;
}

int Scheduler::countEligibleRunCandidates (int setIndex, int atMost) const
{
    const auto& set = runCandidates[setIndex];
    int found = 0;
    auto extra = set.outOfOrder.begin();
    for (size_t i = set.cursor; found < atMost && i < set.inOrder.size(); ++i)
        if (const auto& e = set.inOrder[i]; e.live && jobList.isListed (*e.job) && isEligible (*e.job))
            ++found;
    for (; found < atMost && extra != set.outOfOrder.end(); ++extra)
        if (jobList.isListed (*extra->second) && isEligible (*extra->second))
            ++found;
    return found;
}

int Scheduler::workersToWake() const
{
    const auto runs = runFlags.load() & (userRunActive | watchfolderRunActive);
    if (runs == 0 || runStart.isBusy() || jobList.isResetPending())
        return 0;

    const int running = workerPool.getNumRunningWorkers();
    const int limit = settings.numOfWorkersAreRestricted.load() ? juce::jmin (settings.numLogicalProcessors.load(), settings.numParallelWorkers.load())
                                                                : settings.numLogicalProcessors.load();
    const int room = limit - running;
    if (room <= 0)
        return 0;

    const int waking = (int) wakingWorkers.size();
    // Put in order and rebuilt by the first worker, on its thread: that is a walk of the whole
    // list. It wakes the others once it has taken its job.
    if (jobList.isOrderStale() || runCandidatesStale)
        return waking == 0 ? 1 : 0;

    // Each woken worker takes one of the first eligible candidates.
    int eligible = countEligibleRunCandidates (1, room + waking);
    if ((runs & userRunActive) != 0)
        eligible += countEligibleRunCandidates (0, room + waking - eligible);
    return juce::jlimit (0, room, eligible - waking);
}

void Scheduler::processQueue()
{
    // The profile the workers give the jobs they take is the one current now.
    publishCurrentProfile();

    int toWake;
    {
        // Tried, never waited for: a worker that holds the lock across a walk (the first
        // one of a run puts the candidates in order) or was pre-empted while it held it
        // would stop the window. The next pass, prompted now, looks again.
        const juce::ScopedTryLock sl (jobList.getLock());
        if (! sl.isLocked())
        {
            promptScheduler.triggerAsyncUpdate();
            return;
        }
        toWake = workersToWake();
    }

    for (int i = 0; i < toWake; ++i)
    {
        // Take a worker (the last idle one, or a new one) and wake it: the worker takes its
        // job, and opens its inputs, on its own thread.
        Worker* worker = workerPool.acquireWorker();
        {
            const juce::ScopedLock sl (jobList.getLock());
            wakingWorkers.push_back (worker);
        }

        const auto woken = workerPool.wakeWorker (*worker, *this);
        if (woken == WorkerPool::WakeResult::woken)
            continue;

        {
            const juce::ScopedLock sl (jobList.getLock());
            forgetWakingWorker (*worker);
        }
        handWorkerBack (worker);

        // No thread at all: the job that would have been started fails with the reason, so
        // that the run ends rather than trying again for ever.
        if (woken == WorkerPool::WakeResult::noThread)
            if (auto* job = takeNextJob())
                failJobAtStart (*job, "No thread could be started for the job");
        // (A thread still ending is passed over; the next pass takes another worker.)
        break;
    }

    endOfRun();
}

bool Scheduler::continueWithNextJob (Worker& worker)
{
    // Only within the worker limit, which may have been lowered since the worker started
    // (it still counts as running).
    const int running = workerPool.getNumRunningWorkers();
    if (running > settings.numLogicalProcessors.load() || (settings.numOfWorkersAreRestricted.load() && running > settings.numParallelWorkers.load()))
        return false;

    for (;;)
    {
        // Looked at before each job: a stop asks the thread to end.
        if (! workerPool.canContinue (worker))
            return false;

        Job* job = takeNextJob (&worker);
        if (job == nullptr)
            return false;

        // The first worker of a run puts the candidates in order on its thread and wakes the
        // others from the message thread once it has taken its job.
        if (workerPool.getNumRunningWorkers() < settings.numLogicalProcessors.load())
            promptScheduler.triggerAsyncUpdate();

        const auto prepared = setUpJobForStart (*job, profileForWorkers());
        if (prepared.failed())
        {
            failJobAtStart (*job, prepared.getErrorMessage());
            continue;
        }

        if (workerPool.continueWithJob (worker, *job, *this))
            return true;

        // A stop came while it was being prepared: the job goes back as it was, for a later run.
        job->inProcess = false;
        JobStart::closeAfterFailedStart (*job);
        job->lastUpdateTime = nowMs();
        {
            const juce::ScopedLock sl (jobList.getLock());
            jobList.markReturned (job->identifier);
            estimate.setQueuedJobRunning (*job, false);
            // A run still active (the other kind) may take it again.
            if (jobList.listedJob (job->identifier) == job)
                addRunCandidate (*job);
            dropHold (job);
        }
        return false;
    }
}

void Scheduler::endOfRun()
{
    bool watchfolderJobPending = false;
    bool otherJobPending = false;
    {
        // The jobs being processed, then the first pending candidate of each kind. Tried,
        // as in processQueue: a busy lock means a worker is at work, and the next pass looks.
        const juce::ScopedTryLock sl (jobList.getLock());
        if (! sl.isLocked())
        {
            promptScheduler.triggerAsyncUpdate();
            return;
        }
        for (auto id : jobList.inProcess())
        {
            if (auto* job = jobList.listedJob (id))
            {
                if (job->isWatchfolderJob.load())
                    watchfolderJobPending = true;
                else
                    otherJobPending = true;
            }
        }

        // Candidates not yet in order, a worker still on its way to its job, or the run's
        // start still walking the list: the run goes on until a worker has looked (the
        // rebuild is a walk of the whole list, left to the workers' threads).
        if (runCandidatesStale || jobList.isOrderStale() || ! wakingWorkers.empty() || runStart.isBusy() || jobList.isResetPending())
        {
            watchfolderJobPending = true;
            otherJobPending = true;
        }
        else
        {
            watchfolderJobPending = watchfolderJobPending || firstRunCandidate (1, false) != nullptr;
            otherJobPending = otherJobPending || firstRunCandidate (0, false) != nullptr;
        }
    }

    if (! watchfolderJobPending && (runFlags.load() & watchfolderRunActive) != 0)
    {
        stopProcessing (false);

        // Counted per run: the message covers the reports of this run only.
        if (const int failures = reports.takeReportErrorCount(); failures != 0)
            reports.postReportErrorMessage (failures);
    }

    if (otherJobPending)
        return;

    if ((runFlags.load() & userRunActive) == 0)
        return;

    stopProcessing (true);
    reports.releaseFreeMemoryLater();

    if (! reports.writesSummaryAtEndOfRun())
        return;

    juce::Array<JobIdentifier> ids;
    {
        const juce::ScopedLock sl (jobList.getLock());
        ids.ensureStorageAllocated (jobList.getJobs().size());
        for (auto* job : jobList.getJobs())
            ids.add (job->identifier);
    }

    reports.generateSummaryReport (ids, ! settings.normalising.load(), settings.openSummaryWhenProcessingHasFinished.load(), false);
}

//==============================================================================
void Scheduler::workerStateChanged (Worker*)
{
    host.triggerChange (4);
}

void Scheduler::workerHasFinished (Worker* worker)
{
    Job* job = workerPool.takeJob (*worker);

    if (job != nullptr)
    {
        finishJob (*job);
        const juce::ScopedLock sl (jobList.getLock());
        // From here on the job may be deleted by the message thread.
        dropHold (job);
    }
    host.triggerChange (4);

    // The worker takes its next job itself, here on its own thread: waiting for the message
    // thread (busy painting, say) would leave it idle, and an input that hangs on its open
    // would hold up the window.
    if (continueWithNextJob (*worker))
        return;

    {
        const juce::ScopedLock sl (jobList.getLock());
        forgetWakingWorker (*worker);
        workerPool.releaseWorker (*worker);
    }
    host.triggerChange (4);
    // Whatever is left (the run's end, a job a worker could not take) is seen now, on the
    // message thread, not at the next tick.
    promptScheduler.triggerAsyncUpdate();
}

void Scheduler::workerJobHasFinished (Job* job)
{
    if (job == nullptr)
        return;

    finishJob (*job);
    {
        const juce::ScopedLock sl (jobList.getLock());
        // From here on the job may be deleted by the message thread.
        dropHold (job);
    }
    host.triggerChange (4);
    promptScheduler.triggerAsyncUpdate();
}

void Scheduler::dropHold (Job* job)
{
    estimate.setQueuedJobRunning (*job, false);
    // A job handed back may still be wanted (a stopped job reset for the next run).
    if (jobList.listedJob (job->identifier) == job)
        addRunCandidate (*job);

    jobList.dropHold (*job);
}

void Scheduler::completeInputHolds (Job& job) noexcept
{
    // The reports describe what was measured: withdrawn with the outputs should a held input
    // change (core/files/InputHold.h). From here on the hold's review acts on its record.
    try
    {
        juce::StringArray records, reportPaths;
        {
            const juce::ScopedLock sl (job.lock);
            records = job.inputHoldRecords;
            reportPaths.add (job.reportFiles.inputFile);
            reportPaths.add (job.reportFiles.outputFile);
        }
        if (records.isEmpty())
            return;
        std::vector<InputHold::Placed> reportFiles;
        for (auto& path : reportPaths)
            if (path.isNotEmpty())
                reportFiles.push_back ({ path, FileModTime::getInfo (path) });
        for (auto& record : records)
            InputHold::complete (record, reportFiles);
    }
    catch (...)
    {
    }
}

void Scheduler::finishJob (Job& jobRef)
{
    auto* job = &jobRef;
    if (job->inProcess.load())
    {
        job->inProcess = false;
        job->lastUpdateTime = nowMs();
    }
    const auto id = job->identifier;
    const bool watchfolderJob = job->isWatchfolderJob.load();

    // Whatever goes wrong here (an allocation failure), the job still leaves the in-process
    // list below: otherwise its run would never end.
    try
    {
        JobStart::settleFinished (*job);
        reports.writePerFileReports (*job);
    }
    catch (...)
    {
        JobStart::failOnException (*job, "while finishing the job");
    }
    completeInputHolds (*job);

    {
        const juce::ScopedLock sl (jobList.getLock());
        jobList.markReturned (id);
    }

    if (watchfolderJob)
        host.removeJobLater (id);
}

//==============================================================================
void Scheduler::addRunCandidate (Job& job)
{
    auto& place = job.scheduling;
    if (isRunCandidate (job))
        return;

    const RunOrderKey key { job.rowIndex.load(), job.identifier.get() };
    const int setIndex = job.isWatchfolderJob.load() ? 1 : 0;
    auto& set = runCandidates[setIndex];

    // Back to the entry it left (taken, or dropped as done) when its place is the same.
    if (place.generation == runCandidateGeneration && place.set == setIndex && place.slot >= set.base && runOrderKeyOf (job) == key)
    {
        const auto i = (size_t) (place.slot - set.base);
        jassert (i < set.inOrder.size() && set.inOrder[i].job == &job && ! set.inOrder[i].live);
        set.inOrder[i].live = true;
        set.cursor = std::min (set.cursor, i);
        place.candidate = true;
        return;
    }

    place.generation = runCandidateGeneration;
    place.row = key.first;
    place.identifier = key.second;
    place.set = setIndex;
    place.candidate = true;
    if (set.inOrder.empty() || set.inOrder.back().key < key)
    {
        place.slot = set.base + (juce::int64) set.inOrder.size();
        set.inOrder.push_back ({ key, &job, true });
    }
    else
    {
        place.slot = -1;
        if (auto [it, added] = set.outOfOrder.emplace (key, &job); ! added)
        {
            // Only a removed job not yet deleted can have the key (it had the identifier): the
            // listed job takes its place.
            jassert (! jobList.isListed (*it->second));
            it->second->scheduling.candidate = false;
            it->second = &job;
        }
    }
}

void Scheduler::rekeyRunCandidate (Job& job)
{
    if (! isRunCandidate (job)
        || (runOrderKeyOf (job) == RunOrderKey { job.rowIndex.load(), job.identifier.get() }
            && job.scheduling.set == (job.isWatchfolderJob.load() ? 1 : 0)))
        return;
    removeRunCandidate (job);
    addRunCandidate (job);
}

void Scheduler::refreshRunCandidate (Job& job)
{
    if (isRunCandidate (job))
        rekeyRunCandidate (job);
    else if (isPending (job) && ! (job.inProcess.load() && jobList.isTaken (job)))
        // What a rebuild would take (one of the run's own running jobs aside), less the jobs
        // that the first look would drop again as having nothing left to do.
        addRunCandidate (job);
}

void Scheduler::removeRunCandidate (const Job& job)
{
    if (! isRunCandidate (job))
        return;

    auto& place = job.scheduling;
    place.candidate = false;
    auto& set = runCandidates[place.set];
    if (place.slot >= 0)
    {
        // A live entry lies at or after the cursor, so never before the array's start.
        jassert (place.slot >= set.base && (size_t) (place.slot - set.base) < set.inOrder.size());
        set.inOrder[(size_t) (place.slot - set.base)].live = false;
    }
    else if (auto c = set.outOfOrder.find (runOrderKeyOf (job)); c != set.outOfOrder.end() && c->second == &job)
    {
        set.outOfOrder.erase (c);
    }
}

void Scheduler::rebuildRunCandidatesIfStale()
{
    if (! runCandidatesStale)
        return;
    runCandidatesStale = false;

    // A new generation clears every job's place at once; the arrays keep their room.
    ++runCandidateGeneration;
    for (auto& set : runCandidates)
    {
        if (set.inOrder.capacity() > 2 * (size_t) jobList.getJobs().size() + 4096)
            std::vector<RunOrderEntry>().swap (set.inOrder); // the list has shrunk a lot
        set.inOrder.clear();
        set.base = 0;
        set.cursor = 0;
        set.outOfOrder.clear();
    }

    // The list is usually in row order (JobList::sortIfOrderStale): each job then goes at the end of
    // its set's array.
    const juce::Array<JobIdentifier> running = jobList.inProcess();
    for (auto* job : jobList.getJobs())
        if (! job->inProcess.load() || ! running.contains (job->identifier))
            addRunCandidate (*job);
}

Job* Scheduler::firstRunCandidate (int setIndex, bool eligibleOnly)
{
    auto& set = runCandidates[setIndex];
    auto& entries = set.inOrder;

    // The entries before the cursor are all left behind: once they are most of the array,
    // they go (their jobs return, if ever, as placed anew).
    if (set.cursor >= 256 && set.cursor * 2 >= entries.size())
    {
        entries.erase (entries.begin(), entries.begin() + (std::ptrdiff_t) set.cursor);
        set.base += (juce::int64) set.cursor;
        set.cursor = 0;
    }

    // The array and the map merged in key order.
    auto extra = set.outOfOrder.begin();
    size_t i = set.cursor;
    bool onlyLeftBefore = true; // no live entry before i: the cursor follows i
    for (;;)
    {
        while (i < entries.size() && ! entries[i].live)
            ++i;
        if (onlyLeftBefore)
            set.cursor = i;

        const bool inArray = i < entries.size();
        const bool inMap = extra != set.outOfOrder.end();
        if (! inArray && ! inMap)
            return nullptr;

        const bool fromArray = inArray && (! inMap || entries[i].key < extra->first);
        auto* job = fromArray ? entries[i].job : extra->second;
        const bool listed = jobList.isListed (*job); // a removed job waits here to be deleted
        if (listed && (eligibleOnly ? isEligible (*job) : isPending (*job)))
            return job;

        if (! listed || ! isPending (*job))
        {
            // Removed, or nothing left to do for it (an event that could change that brings
            // it back).
            job->scheduling.candidate = false;
            if (fromArray)
                entries[i++].live = false;
            else
                extra = set.outOfOrder.erase (extra);
            continue;
        }

        if (fromArray)
        {
            onlyLeftBefore = false;
            ++i;
        }
        else
        {
            ++extra;
        }
    }
}

void Scheduler::jobInputsChanged()
{
    {
        const juce::ScopedLock sl (jobList.getLock());
        runCandidatesStale = true;
    }
    host.triggerChange (4);
}
