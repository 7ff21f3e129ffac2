// Running and scheduling jobs: runs, the timer, the scheduler, hand-backs, reports.
#include "core/Core.h"

#include "core/ExceptionText.h"
#include "core/ResultFields.h"
#include "chain/AudioFileSource.h"

#include <algorithm>
#include <numeric>
#include <typeinfo>

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

/** Opens one input file for processing; null, with the reason, when it cannot be read as
    audio. `opened` tells which file it opened. */
std::unique_ptr<juce::AudioFormatReader> openInputForProcessing (const juce::File& file, juce::String& reason,
                                                                  Job::OpenedInput& opened)
{
    auto check = checkInputAudioFile (file);
    opened = { file.getFullPathName(), check.opened };
    if (check.error.getErrorCode() != 0 || check.error.file != juce::File())
    {
        // A file that could not be opened for want of descriptors is not a bad file: the
        // reader's refusal would otherwise read as an unsupported format.
        auto why = file.existsAsFile() ? describeDescriptorShortage (file) : juce::String();
        if (why.isEmpty())
            why = ! file.existsAsFile() ? ImportError (7, file).getErrorMessage()
                                        : ImportError (check.error.getErrorCode() != 0 ? check.error.getErrorCode() : 3, file).getErrorMessage();
        reason = "The input file " + file.getFullPathName() + " cannot be read when its job starts: " + why;
        return {};
    }
    return std::move (check.reader);
}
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

/** What a per-file report that was not written leaves in its job's failure text; nothing
    when it was written. */
juce::String unwrittenReportNote (const ReportResult& result, bool scanSide)
{
    if (result.wasWritten())
        return {};
    const juce::String note = scanSide ? "The input report was not written" : "The output report was not written";
    return result.getMessage().isNotEmpty() ? note + ": " + result.getMessage() : note;
}

/** Puts the notes of the reports that could not be written into the job's failure text:
    nothing else tells the user why a report is missing. A job that did not fail has only
    these notes there (those of an earlier writing go with it); a failed job keeps its
    reason first. */
void noteUnwrittenReports (Job& job, const juce::StringArray& notes)
{
    const auto text = notes.joinIntoString ("; ");
    const juce::ScopedLock jl (job.lock);
    if (! job.errorsOccured.load())
        job.failureReason = text;
    else if (text.isNotEmpty())
        job.failureReason = job.failureReason.isEmpty() ? text : job.failureReason + "; " + text;
}
} // namespace

//==============================================================================
std::shared_ptr<ProcessingProfile> Core::copyOfCurrentProfile()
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
        const juce::ScopedLock sl (lock);
        publishedProfile = sharedProfileCopy;
    }
    return sharedProfileCopy;
}

void Core::startProcessing (bool userRun)
{
    callListenersNow (0);

    // Published before the flag: a worker that takes a job of this run gives it this profile.
    copyOfCurrentProfile();
    runFlags |= userRun ? userRunActive : watchfolderRunActive;

    const bool normalising = isProcessingWithNormalizing();
    {
        const juce::ScopedLock sl (lock);
        // Each share measured once: those already queued now when stale, the others as
        // they join, in the mode of this run.
        refreshQueuedWorkIfStale (normalising);
        processingQueue.reserve ((size_t) jobs.size());
        for (auto* job : jobs)
        {
            const int state = job->jobState.load();
            if (state == JobState::notProcessed || (normalising && (state & JobState::scanned) != 0))
                addToProcessingQueue (*job);
            // Rows may have been given new places while no run was active, and jobs left out
            // of the candidates as done may be wanted by this run: each job is looked at,
            // without rebuilding the candidates.
            if (! runCandidatesStale)
                refreshRunCandidate (*job);
        }
        jobListOrderStale = true;
    }

    updateRemainingTimeEstimate();

    const auto now = nowMs();
    if (! processingTimeSpans.empty() && processingTimeSpans.back().stop == 0)
        processingTimeSpans.back().stop = now;
    processingTimeSpans.push_back ({ now, 0 });

    triggerChange (2);
    // The first jobs start on the next pass of the message loop, not at the next tick.
    promptScheduler.triggerAsyncUpdate();
    if (! tickStoppedForTesting && ! isTimerRunning())
        startTimer (timerPeriodMs);
}

void Core::stopProcessing (bool userRun)
{
    const auto flag = (juce::uint16) (userRun ? userRunActive : watchfolderRunActive);
    // The interface learns that the run ended from the run state's notification, as it learns
    // that one began: the commands and buttons that depend on it are asked again.
    if ((runFlags.fetch_and ((juce::uint16) ~flag) & flag) != 0)
        triggerChange (2);

    {
        const juce::ScopedLock sl (lock);
        // From the back: a removal moves the last job into the slot it frees.
        for (auto i = processingQueue.size(); i-- > 0;)
            if (processingQueue[i]->isWatchfolderJob.load() != userRun)
                removeFromProcessingQueue (*processingQueue[i]);
    }

    if ((runFlags.load() & (userRunActive | watchfolderRunActive)) != 0)
        return;

    // Asked, not waited for: each worker ends on its own (one stuck in a read of a share that
    // stopped answering may take long) and hands itself back later.
    workerPool.askRunningWorkersToStop();

    if (! processingTimeSpans.empty())
        processingTimeSpans.back().stop = nowMs();
}

void Core::PromptScheduler::handleAsyncUpdate()
{
    // What the tick does while a run is active, without waiting for it: a run has started or
    // a worker is free.
    if ((core.runFlags.load() & (userRunActive | watchfolderRunActive)) != 0)
    {
        core.processQueue();
        core.updateRemainingTimeEstimate();
    }
}

void Core::timerCallback()
{
    const auto flags = runFlags.load();

    if ((flags & (userRunActive | watchfolderRunActive)) != 0)
    {
        processQueue();
        updateRemainingTimeEstimate();
    }
    else if ((flags & removedJobsWaiting) != 0)
    {
        if (deleteRemovedJobs())
            runFlags &= (juce::uint16) ~removedJobsWaiting;
        triggerChange (4);
    }

    // (a run's start and a removal start it again)
    if ((runFlags.load() & (userRunActive | watchfolderRunActive | removedJobsWaiting)) == 0)
        stopTimer();
}

//==============================================================================
bool Core::isEligible (const Job& job) const
{
    // A report being written restores the job's state when it is done; starting the job
    // meanwhile would have its new state overwritten. It is taken at a later tick, as is a
    // job whose reset waits for a hold to end.
    return (job.jobState.load() & JobState::writingReport) == 0 && resetsQueued.count (&job) == 0 && wantsProcessing (job);
}

bool Core::wantsProcessing (const Job& job) const
{
    // A job the integrity watch marked unavailable is still taken: its start opens the input
    // files and fails it with the reason when they are gone. Skipping it would end the run
    // with the job unprocessed and no word why, and the mark may be stale, as the watch only
    // looks between runs.
    if (job.inProcess.load() || job.errorsOccured.load())
        return false;

    const int state = job.jobState.load() & ~JobState::writingReport;
    return state == JobState::notProcessed
        || (isProcessingWithNormalizing() && (state & JobState::scanned) != 0 && (state & JobState::normalised) == 0)
        || (state & JobState::inputChanged) != 0;
}

bool Core::isPending (const Job& job) const
{
    // A job whose worker has not handed it back yet keeps its run alive: ending the run now
    // would send the worker a stop request while it puts its outputs in place, and the job
    // would be marked aborted. (Its identifier leaves inProcessIdentifiers only after its
    // reports are written.)
    if (job.inProcess.load() || inProcessIdentifiers.contains (job.identifier))
        return true;

    // Wanted once the reset that waits for its hold is done.
    if (resetsQueued.count (&job) != 0)
        return true;

    if (job.errorsOccured.load())
        return false;

    // A job the run wants is pending even when it counts as done for its previous run (a job
    // scanned in a scan run waiting for a normalise run, or waiting for its report).
    return ! isJobDone (job) || wantsProcessing (job);
}

void Core::handWorkerBack (Worker* worker)
{
    {
        const juce::ScopedLock sl (lock);
        workerPool.releaseWorker (*worker);
    }
    triggerChange (4);
}

juce::Result Core::prepareJobForStart (Job& job)
{
    juce::Array<juce::File> inputs;
    bool grouped;
    {
        const juce::ScopedLock jl (job.lock);
        inputs = getInputFilePaths (job.fileLocations);
        grouped = ! job.fileLocations.discriminators.isEmpty();
    }

    std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
    juce::Array<Job::OpenedInput> opened;
    juce::String reason = inputs.isEmpty() ? juce::String ("The job has no input file") : juce::String();
    for (auto& f : inputs)
    {
        Job::OpenedInput input;
        auto reader = openInputForProcessing (f, reason, input);
        opened.add (input);
        if (reader == nullptr)
            break;
        readers.push_back (std::move (reader));
    }
    const bool allRead = reason.isEmpty();

    std::unique_ptr<AbstractBlockProducer> source;
    if (allRead)
    {
        if (grouped)
        {
            auto multi = std::make_unique<MultiAudioFileSource>();
            for (size_t i = 0; i < readers.size(); ++i)
                multi->addReader ((int) i, std::move (readers[i]));
            source = std::move (multi);
        }
        else
        {
            source = std::make_unique<AudioFileSource> (std::move (readers.front()));
        }
    }

    {
        std::unique_ptr<AbstractBlockProducer> previous; // closed after the lock: a hung disk holds up no reader
        const juce::ScopedLock jl (job.lock);
        previous = std::move (job.source);
        job.source = std::move (source);
        job.openedInputs = std::move (opened);
    }
    collectResultFields (job);

    if (! allRead)
        return juce::Result::fail (reason);

    if (job.normalise.load())
        if (auto r = workerPool.prepareNormaliseJob (job); r.failed())
            return juce::Result::fail ("No output can be prepared for the job: " + r.getErrorMessage());

    return juce::Result::ok();
}

Job* Core::takeNextJob (Worker* forWorker)
{
    auto* job = takeNextCandidate (forWorker);
    if (job != nullptr)
        job->lastUpdateTime = nowMs();
    return job;
}

void Core::forgetWakingWorker (Worker& worker)
{
    if (auto it = std::find (wakingWorkers.begin(), wakingWorkers.end(), &worker); it != wakingWorkers.end())
        wakingWorkers.erase (it);
}

Job* Core::takeNextCandidate (Worker* forWorker)
{
    const juce::ScopedLock sl (lock);
    // A woken worker counts as on its way to a job until it has looked.
    if (forWorker != nullptr)
        forgetWakingWorker (*forWorker);
    // Read under the lock: a stop clears the flag before it takes the lock to empty the queue.
    const auto runs = runFlags.load() & (userRunActive | watchfolderRunActive);
    if (runs == 0)
        return nullptr;

    sortJobListIfStale();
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
        inProcessIdentifiers.add (job->identifier);
        ++holds[job];
        setQueuedJobRunning (*job, true);
        // In process from now on: no other thread's look at the candidates takes it again.
        job->inProcess = true;
    }
    return job;
}

juce::Result Core::setUpJobForStart (Job& job, std::shared_ptr<ProcessingProfile> profile)
{
    if ((job.jobState.load() & JobState::inputChanged) != 0)
    {
        job.jobState = JobState::notProcessed;
        resetJobResults (job, false);
        const juce::ScopedLock jl (job.lock);
        job.analyzeBill.reset();
    }

    generateOutputFilePath (job);

    // The run's settings first: the preparation follows the job's own normalise flag.
    job.normalise = isProcessingWithNormalizing();
    job.suppressCopyOnScan = IOProvider::getEffectiveOutputPathGenerationType()
            != OutputPathGenerationType::customNormalizedFolderWithModifiedFileName
        || disableSavingCompliantsOnScan;
    {
        const juce::ScopedLock jl (job.lock);
        job.profile = std::move (profile);
    }

    const auto prepared = prepareJobForStart (job);
    job.lastUpdateTime = nowMs(); // its fields were collected again
    return prepared;
}

void Core::closeJobAfterFailedStart (Job& job)
{
    job.sink.reset();
    {
        // Closed with the job unlocked: a hung disk must not hold up its readers.
        std::unique_ptr<AbstractBlockProducer> closing;
        {
            const juce::ScopedLock jl (job.lock);
            closing = std::move (job.source);
        }
    }
}

void Core::failJobAtStart (Job& job, const juce::String& reason)
{
    job.inProcess = false;
    markJobFailed (job, reason);
    closeJobAfterFailedStart (job);
    job.jobState = JobState::aborted;
    job.lastUpdateTime = nowMs();

    {
        // Identifiers are reused: a failed job's identifier must not stay among the
        // in-process ones, or a later job with that number would be taken for it.
        const juce::ScopedLock sl (lock);
        inProcessIdentifiers.removeFirstMatchingValue (job.identifier);
        setQueuedJobRunning (job, false);
        if (listedJob (job.identifier) == &job)
            addRunCandidate (job);
    }
    // Its reports say why it failed; the report thread releases the job once they are written.
    writeFailureReportsOnPool (&job);
}

std::shared_ptr<ProcessingProfile> Core::profileForWorkers() const
{
    const juce::ScopedLock sl (lock);
    return publishedProfile;
}

int Core::countEligibleRunCandidates (int setIndex, int atMost) const
{
    const auto& set = runCandidates[setIndex];
    int found = 0;
    auto extra = set.outOfOrder.begin();
    for (size_t i = set.cursor; found < atMost && i < set.inOrder.size(); ++i)
        if (const auto& e = set.inOrder[i]; e.live && isListed (*e.job) && isEligible (*e.job))
            ++found;
    for (; found < atMost && extra != set.outOfOrder.end(); ++extra)
        if (isListed (*extra->second) && isEligible (*extra->second))
            ++found;
    return found;
}

int Core::workersToWake() const
{
    const auto runs = runFlags.load() & (userRunActive | watchfolderRunActive);
    if (runs == 0)
        return 0;

    const int running = workerPool.getNumRunningWorkers();
    const int limit = numOfWorkersAreRestricted ? juce::jmin (numLogicalProcessors.load(), numParallelWorkers.load())
                                                : numLogicalProcessors.load();
    const int room = limit - running;
    if (room <= 0)
        return 0;

    const int waking = (int) wakingWorkers.size();
    // Put in order and rebuilt by the first worker, on its thread: that is a walk of the whole
    // list. It wakes the others once it has taken its job.
    if (jobListOrderStale || runCandidatesStale)
        return waking == 0 ? 1 : 0;

    // Each woken worker takes one of the first eligible candidates.
    int eligible = countEligibleRunCandidates (1, room + waking);
    if ((runs & userRunActive) != 0)
        eligible += countEligibleRunCandidates (0, room + waking - eligible);
    return juce::jlimit (0, room, eligible - waking);
}

void Core::processQueue()
{
    // The profile the workers give the jobs they take is the one current now.
    copyOfCurrentProfile();

    int toWake;
    {
        const juce::ScopedLock sl (lock);
        toWake = workersToWake();
    }

    for (int i = 0; i < toWake; ++i)
    {
        // Take a worker (the last idle one, or a new one) and wake it: the worker takes its
        // job, and opens its inputs, on its own thread.
        Worker* worker = workerPool.acquireWorker();
        {
            const juce::ScopedLock sl (lock);
            wakingWorkers.push_back (worker);
        }

        const auto woken = workerPool.wakeWorker (*worker, *this);
        if (woken == WorkerPool::WakeResult::woken)
            continue;

        {
            const juce::ScopedLock sl (lock);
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

bool Core::continueWithNextJob (Worker& worker)
{
    // Only within the worker limit, which may have been lowered since the worker started
    // (it still counts as running).
    const int running = workerPool.getNumRunningWorkers();
    if (running > numLogicalProcessors || (numOfWorkersAreRestricted && running > numParallelWorkers))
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
        if (workerPool.getNumRunningWorkers() < numLogicalProcessors.load())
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
        closeJobAfterFailedStart (*job);
        job->lastUpdateTime = nowMs();
        {
            const juce::ScopedLock sl (lock);
            inProcessIdentifiers.removeFirstMatchingValue (job->identifier);
            setQueuedJobRunning (*job, false);
            // A run still active (the other kind) may take it again.
            if (listedJob (job->identifier) == job)
                addRunCandidate (*job);
            dropHold (job);
        }
        return false;
    }
}

void Core::endOfRun()
{
    bool watchfolderJobPending = false;
    bool otherJobPending = false;
    {
        // The jobs being processed, then the first pending candidate of each kind.
        const juce::ScopedLock sl (lock);
        for (auto id : inProcessIdentifiers)
        {
            if (auto* job = listedJob (id))
            {
                if (job->isWatchfolderJob.load())
                    watchfolderJobPending = true;
                else
                    otherJobPending = true;
            }
        }

        // Candidates not yet in order, or a worker still on its way to its job: the run goes
        // on until a worker has looked (the rebuild is a walk of the whole list, left to the
        // workers' threads).
        if (runCandidatesStale || jobListOrderStale || ! wakingWorkers.empty())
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
        if (const int failures = reportErrorCount.exchange (0); failures != 0)
            postReportErrorMessage (failures);
    }

    if (otherJobPending)
        return;

    if ((runFlags.load() & userRunActive) == 0)
        return;

    stopProcessing (true);
    releaseFreeMemoryLater();

    {
        const juce::ScopedReadLock writerInUse (reportWriterLock);
        if (reportWriter == nullptr || ! reportWriter->getCreateSummaryReport())
            return;
    }

    juce::Array<JobIdentifier> ids;
    {
        const juce::ScopedLock sl (lock);
        ids.ensureStorageAllocated (jobs.size());
        for (auto* job : jobs)
            ids.add (job->identifier);
    }

    generateSummaryReport (ids, ! isProcessingWithNormalizing(), openSummaryWhenProcessingHasFinished.load(), false);
}

//==============================================================================
void Core::workerStateChanged (Worker*)
{
    triggerChange (4);
}

void Core::workerHasFinished (Worker* worker)
{
    Job* job = workerPool.takeJob (*worker);

    if (job != nullptr)
    {
        finishJob (*job);
        const juce::ScopedLock sl (lock);
        // From here on the job may be deleted by the message thread.
        dropHold (job);
    }
    triggerChange (4);

    // The worker takes its next job itself, here on its own thread: waiting for the message
    // thread (busy painting, say) would leave it idle, and an input that hangs on its open
    // would hold up the window.
    if (continueWithNextJob (*worker))
        return;

    {
        const juce::ScopedLock sl (lock);
        forgetWakingWorker (*worker);
        workerPool.releaseWorker (*worker);
    }
    triggerChange (4);
    // Whatever is left (the run's end, a job a worker could not take) is seen now, on the
    // message thread, not at the next tick.
    promptScheduler.triggerAsyncUpdate();
}

void Core::workerJobHasFinished (Job* job)
{
    if (job == nullptr)
        return;

    finishJob (*job);
    {
        const juce::ScopedLock sl (lock);
        // From here on the job may be deleted by the message thread.
        dropHold (job);
    }
    triggerChange (4);
    promptScheduler.triggerAsyncUpdate();
}

void Core::dropHold (Job* job)
{
    setQueuedJobRunning (*job, false);
    // A job handed back may still be wanted (a stopped job reset for the next run).
    if (listedJob (job->identifier) == job)
        addRunCandidate (*job);

    auto it = holds.find (job);
    if (it != holds.end() && --(it->second) <= 0)
    {
        holds.erase (it);
        applyQueuedReset (*job);
    }
}

void Core::finishJob (Job& jobRef)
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
        settleFinishedJob (*job);
        writePerFileReports (*job);
    }
    catch (...)
    {
        failJobOnException (*job, "while finishing the job");
    }

    {
        const juce::ScopedLock sl (lock);
        inProcessIdentifiers.removeFirstMatchingValue (id);
    }

    if (watchfolderJob)
        postToMessageThread ([id] (Core& core) { core.removeJob (id); });
}

void Core::settleFinishedJob (Job& jobRef)
{
    auto* job = &jobRef;
    job->sink.reset(); // closes the temporary output files
    {
        // The input files are closed too: a finished job keeps no descriptor or reader
        // buffer. A job that runs again opens them anew when it starts.
        std::unique_ptr<AbstractBlockProducer> closing; // closed after the lock: a hung disk holds up no reader
        const juce::ScopedLock jl (job->lock);
        closing = std::move (job->source);
        // The overshoot lists reserve room for measuring; what was found is all a
        // finished job keeps (a few kilobytes per job in a list of 100,000).
        for (auto* results : { &job->inputResults, &job->outputResults })
            for (auto& list : results->overShotsPerChannel)
                list->minimiseStorageOverheads();
    }

    // A stopped job is reset for the next run, by the rule of the run it was started in
    // (the mode may have been switched since). A failed one keeps what it measured and
    // why it failed.
    const int state = job->jobState.load();
    if ((state & JobState::aborted) != 0 && ! job->errorsOccured.load())
    {
        if (job->normalise.load())
        {
            if ((state & JobState::scanning) != 0)
                job->jobState = JobState::notProcessed;
            else if ((state & JobState::scanned) != 0)
                job->jobState = JobState::scanned;

            resetJobResults (*job, true);

            if ((state & (JobState::scanning | JobState::scanned)) != 0)
                job->lastUpdateTime = nowMs();
        }
        else
        {
            job->jobState = JobState::notProcessed;
            resetJobResults (*job, false);
            {
                const juce::ScopedLock jl (job->lock);
                job->analyzeBill.reset();
            }
            job->lastUpdateTime = nowMs();
        }
    }
}

void Core::failJobOnException (Job& job, const char* during) noexcept
{
    try
    {
        markJobFailed (job, describeCurrentException (during));
    }
    catch (...)
    {
        job.errorsOccured = true; // no words could be had for it: it fails all the same
    }
    job.hasSuccessfullyBeenNormalized = false;
    job.jobState = (job.jobState.load() & ~(JobState::scanning | JobState::normalised | JobState::normalising | JobState::writingReport))
        | JobState::aborted;
    job.lastUpdateTime = nowMs();
}

void Core::writePerFileReports (Job& job)
{
    const juce::ScopedReadLock writerInUse (reportWriterLock);
    const bool watchfolderJob = job.isWatchfolderJob.load();
    if (reportWriter == nullptr || ! (watchfolderJob || reportWriter->getCreateReportPerFile()))
        return;

    auto* writer = reportWriter;
    const int remembered = job.jobState.load();
    job.jobState = remembered | JobState::writingReport;
    job.lastUpdateTime = nowMs();
    triggerChange (4);

    // Written from a copy: the job's lock is not held while the disk is busy. A writer that
    // throws has written nothing; the job keeps its state.
    try
    {
        const auto outcome = writer->writeReportsForJob (makeJobSnapshot (job));
        recordReportFile (job, outcome.scanReport, true);
        if (outcome.outputReport.has_value())
            recordReportFile (job, *outcome.outputReport, false);

        juce::StringArray notes;
        notes.add (unwrittenReportNote (outcome.scanReport, true));
        if (outcome.outputReport.has_value())
            notes.add (unwrittenReportNote (*outcome.outputReport, false));
        notes.removeEmptyStrings();
        noteUnwrittenReports (job, notes);

        if (watchfolderJob)
        {
            if (! outcome.scanReport.wasWritten())
                ++reportErrorCount;
            if (outcome.outputReport.has_value() && ! outcome.outputReport->wasWritten())
                ++reportErrorCount;
        }
    }
    catch (...)
    {
        const auto why = describeCurrentException ("while writing them");
        DBG ("The reports of a job could not be written: " << why);
        try
        {
            noteUnwrittenReports (job, { "The reports were not written: " + why });
        }
        catch (...)
        {
        }
        if (watchfolderJob)
            ++reportErrorCount;
    }

    job.jobState = remembered;
    job.lastUpdateTime = nowMs();
    triggerChange (4);
}

void Core::recordReportFile (Job& job, const ReportResult& result, bool scanSide)
{
    if (! result.wasWritten())
        return;

    const juce::ScopedLock jl (job.lock);
    (scanSide ? job.reportFiles.inputFile : job.reportFiles.outputFile) = result.getFile().getFullPathName();
}

void Core::writeFailureReportsOnPool (Job* job)
{
    // The scheduler's hold on the job passes to the task, which gives it up however the
    // task ends; a task that cannot be queued gives it up here.
    bool queued = false;
    try
    {
        queued = reportThread->add ([this, job] {
            const ScopedHoldRelease release { *this, job };
            writePerFileReports (*job);
        });
    }
    catch (...)
    {
    }
    if (! queued)
        releaseJob (job);
}

//==============================================================================
Core::QueuedWork Core::measureQueuedWork (const Job& job, bool normalising) const
{
    double seconds = 0.0;
    int channels = 1;
    {
        const juce::ScopedLock jl (job.lock);
        if (job.streamInfo.sampleRate > 0.0)
            seconds = (double) job.streamInfo.lengthInSamples / job.streamInfo.sampleRate;
        channels = job.streamInfo.getNumChannels();
    }

    QueuedWork work;
    const auto w = seconds * channels;
    if (! normalising)
    {
        work.total = w;
        work.done = job.inputProgress.load() * w;
    }
    else
    {
        const auto k = (double) juce::jmax (job.passIndex.load() - 1, 0);
        work.total = w * (k + 2.0);
        work.done = w * (job.inputProgress.load() + k + job.outputProgress.load());
    }
    return work;
}

void Core::addToProcessingQueue (Job& job)
{
    auto& place = job.scheduling;
    if (place.queueSlot >= 0)
        return;

    const auto work = measureQueuedWork (job, remainingTimeNormalising);
    place.total = work.total;
    place.done = work.done;
    place.running = job.inProcess.load() || inProcessIdentifiers.contains (job.identifier);
    if (place.running)
        runningQueuedJobs.push_back (&job);
    else
    {
        settledTotal += place.total;
        settledDone += place.done;
    }
    place.queueSlot = (int) processingQueue.size();
    processingQueue.push_back (&job);
}

void Core::removeFromProcessingQueue (const Job& job)
{
    auto& place = job.scheduling;
    if (place.queueSlot < 0)
        return;

    if (place.running)
        runningQueuedJobs.erase (std::remove (runningQueuedJobs.begin(), runningQueuedJobs.end(), &job), runningQueuedJobs.end());
    else
    {
        settledTotal -= place.total;
        settledDone -= place.done;
    }
    const auto* last = processingQueue.back();
    processingQueue[(size_t) place.queueSlot] = last;
    last->scheduling.queueSlot = place.queueSlot;
    processingQueue.pop_back();
    place.queueSlot = -1;
    place.running = false;
}

void Core::setQueuedJobRunning (const Job& job, bool running)
{
    auto& place = job.scheduling;
    if (place.queueSlot < 0 || place.running == running)
        return;

    if (running)
    {
        settledTotal -= place.total;
        settledDone -= place.done;
        runningQueuedJobs.push_back (&job);
    }
    else
    {
        runningQueuedJobs.erase (std::remove (runningQueuedJobs.begin(), runningQueuedJobs.end(), &job), runningQueuedJobs.end());
        const auto fresh = measureQueuedWork (job, remainingTimeNormalising);
        place.total = fresh.total;
        place.done = fresh.done;
        settledTotal += place.total;
        settledDone += place.done;
    }
    place.running = running;
}

void Core::markRemainingTimeStale()
{
    remainingTimeStale = true;
}

void Core::refreshQueuedWorkIfStale (bool normalising)
{
    if (! remainingTimeStale && remainingTimeNormalising == normalising)
        return;

    remainingTimeNormalising = normalising;
    remainingTimeStale = false;
    settledTotal = settledDone = 0.0;
    for (const auto* job : processingQueue)
    {
        auto& place = job->scheduling;
        const auto fresh = measureQueuedWork (*job, normalising);
        place.total = fresh.total;
        place.done = fresh.done;
        if (! place.running)
        {
            settledTotal += fresh.total;
            settledDone += fresh.done;
        }
    }
}

void Core::updateRemainingTimeEstimate()
{
    const bool normalising = isProcessingWithNormalizing();
    float total = 0.0f, done = 0.0f;

    {
        const juce::ScopedLock sl (lock);

        refreshQueuedWorkIfStale (normalising);

        double t = settledTotal, d = settledDone;
        for (auto* job : runningQueuedJobs)
        {
            const auto live = measureQueuedWork (*job, normalising);
            t += live.total;
            d += live.done;
        }
        total = (float) t;
        done = (float) d;
    }

    if (done > 0.0f)
    {
        const auto e = (float) sumTimeSpansInSeconds (0, processingTimeSpans.size());
        remainingTimeEstimate = e + (total - done) / (done / e);
    }
    else
    {
        remainingTimeEstimate = -1.0f;
    }
}

double Core::sumTimeSpansInSeconds (size_t first, size_t last) const
{
    last = juce::jmin (last, processingTimeSpans.size());
    if (first >= last)
        return 0.0;

    double sum = 0.0;
    for (size_t i = first; i + 1 < last; ++i)
        sum += (double) (processingTimeSpans[i].stop - processingTimeSpans[i].start) * 0.001;

    const auto& lastSpan = processingTimeSpans[last - 1];
    const auto stop = lastSpan.stop != 0 ? lastSpan.stop : nowMs();
    return sum + (double) (stop - lastSpan.start) * 0.001;
}

//==============================================================================
void Core::addRunCandidate (Job& job)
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
            jassert (! isListed (*it->second));
            it->second->scheduling.candidate = false;
            it->second = &job;
        }
    }
}

void Core::rekeyRunCandidate (Job& job)
{
    if (! isRunCandidate (job)
        || (runOrderKeyOf (job) == RunOrderKey { job.rowIndex.load(), job.identifier.get() }
            && job.scheduling.set == (job.isWatchfolderJob.load() ? 1 : 0)))
        return;
    removeRunCandidate (job);
    addRunCandidate (job);
}

void Core::refreshRunCandidate (Job& job)
{
    if (isRunCandidate (job))
        rekeyRunCandidate (job);
    else if (isPending (job) && ! (job.inProcess.load() && inProcessIdentifiers.contains (job.identifier)))
        // What a rebuild would take (one of the run's own running jobs aside), less the jobs
        // that the first look would drop again as having nothing left to do.
        addRunCandidate (job);
}

void Core::removeRunCandidate (const Job& job)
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

void Core::sortJobListIfStale()
{
    if (! jobListOrderStale)
        return;
    jobListOrderStale = false;
    // Usually still in order (nothing moved since): checked in one pass, not sorted again.
    // By row, as sortJobs orders by JobSortOrder { 5, true }, with each row read once into an
    // array of its own: the same comparisons, so the same order, without a key object per job.
    const auto n = (size_t) jobs.size();
    if (n < 2 || std::is_sorted (jobs.begin(), jobs.end(), [] (const Job* a, const Job* b) { return a->rowIndex.load() < b->rowIndex.load(); }))
        return;

    std::vector<int> rows;
    rows.reserve (n);
    for (auto* job : jobs)
        rows.push_back (job->rowIndex.load());
    std::vector<size_t> byOrder (n);
    std::iota (byOrder.begin(), byOrder.end(), size_t { 0 });
    std::sort (byOrder.begin(), byOrder.end(), [&rows] (size_t a, size_t b) { return rows[a] < rows[b]; });

    std::vector<Job*> sorted;
    sorted.reserve (n);
    for (auto i : byOrder)
        sorted.push_back (jobs.getUnchecked ((int) i));
    std::copy (sorted.begin(), sorted.end(), jobs.begin());
}

void Core::rebuildRunCandidatesIfStale()
{
    if (! runCandidatesStale)
        return;
    runCandidatesStale = false;

    // A new generation clears every job's place at once; the arrays keep their room.
    ++runCandidateGeneration;
    for (auto& set : runCandidates)
    {
        if (set.inOrder.capacity() > 2 * (size_t) jobs.size() + 4096)
            std::vector<RunOrderEntry>().swap (set.inOrder); // the list has shrunk a lot
        set.inOrder.clear();
        set.base = 0;
        set.cursor = 0;
        set.outOfOrder.clear();
    }

    // The list is usually in row order (sortJobListIfStale): each job then goes at the end of
    // its set's array.
    const juce::Array<JobIdentifier> running = inProcessIdentifiers;
    for (auto* job : jobs)
        if (! job->inProcess.load() || ! running.contains (job->identifier))
            addRunCandidate (*job);
}

Job* Core::firstRunCandidate (int setIndex, bool eligibleOnly)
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
        const bool listed = isListed (*job); // a removed job waits here to be deleted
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

void Core::jobInputsChanged()
{
    {
        const juce::ScopedLock sl (lock);
        runCandidatesStale = true;
    }
    triggerChange (4);
}

void Core::updateOutputFilePaths()
{
    for (auto* job : getJobsSnapshot())
        if (! job->isWatchfolderJob.load())
        {
            generateOutputFilePath (*job);
            job->lastUpdateTime = nowMs();
        }

    triggerChange (4);
}

//==============================================================================
void Core::generateReport (JobIdentifier id, bool outputSide)
{
    // Held from now on, so that the job cannot be deleted while the report waits or runs.
    auto* job = holdJob (id);
    if (job == nullptr)
        return;

    bool queued = false;
    try
    {
        queued = reportThread->add ([this, job, outputSide] { writeReportOnPool (job, outputSide); });
    }
    catch (...)
    {
    }
    if (! queued)
        releaseJob (job);
}

void Core::writeReportOnPool (Job* job, bool outputSide)
{
    const ScopedHoldRelease release { *this, job };
    const bool stillListed = getJobsSnapshot().contains (job);

    if (const juce::ScopedReadLock writerInUse (reportWriterLock); reportWriter != nullptr && stillListed)
    {
        auto* writer = reportWriter;
        const int remembered = job->jobState.load();
        job->jobState = remembered | JobState::writingReport;
        job->lastUpdateTime = nowMs();
        triggerChange (4);

        ReportResult result = ReportResult::failed ({});
        try
        {
            result = writer->writeFileReport (makeJobSnapshot (*job), ! outputSide);
        }
        catch (...)
        {
            result = ReportResult::failed (describeCurrentException ("while writing the report"));
        }
        recordReportFile (*job, result, ! outputSide);

        if (result.wasWritten())
        {
            const auto file = result.getFile();
            postToMessageThread ([file] (Core& core) { core.ui().openFile (file); });
        }
        else
        {
            // A failure may come without a message; the dialog still says what went wrong.
            const auto message = result.getMessage().isNotEmpty() ? result.getMessage() : juce::String (oneReportErrorMessage);
            postToMessageThread ([message] (Core& core) { core.ui().showDialog (2, reportDialogTitle, message); });
        }

        job->jobState = remembered;
        job->lastUpdateTime = nowMs();
        triggerChange (4);
    }
}

void Core::generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun, bool openWhenWritten,
                                  bool sayWhenNothingToReport)
{
    // Refused only once the core's threads were asked to stop: the program is leaving.
    try
    {
        reportThread->add ([this, ids, scanRun, openWhenWritten, sayWhenNothingToReport] {
            writeSummaryReportOnPool (ids, scanRun, openWhenWritten, sayWhenNothingToReport);
        });
    }
    catch (...)
    {
        ui().showDialog (2, summaryDialogTitle, summaryNotWrittenMessage);
    }
}

void Core::writeSummaryReportOnPool (const juce::Array<JobIdentifier>& ids, bool scanRun, bool openWhenWritten,
                                     bool sayWhenNothingToReport)
{
    ReportResult result = ReportResult::failed ({});
    {
        const juce::ScopedReadLock writerInUse (reportWriterLock);
        if (reportWriter == nullptr)
            return;
        try
        {
            result = reportWriter->writeSummaryReport (ids, scanRun);
        }
        catch (...)
        {
            result = ReportResult::failed (describeCurrentException ("while writing the summary report"));
        }
    }

    if (result.wasWritten())
    {
        if (openWhenWritten)
        {
            const auto file = result.getFile();
            postToMessageThread ([file] (Core& core) { core.ui().openFile (file); });
        }
        return;
    }

    // A summary that was asked for and not written is always said: a read-only folder must
    // not pass for a run that ended well.
    if (result.getMessage().isEmpty() && ! sayWhenNothingToReport)
        return;
    const auto message = result.getMessage().isNotEmpty() ? result.getMessage() : juce::String (nothingToSummariseMessage);
    postToMessageThread ([message] (Core& core) { core.ui().showDialog (2, summaryDialogTitle, message); });
}

int Core::getNumPendingReportTasksForTesting() const
{
    return reportThread != nullptr ? reportThread->getNumPending() : 0;
}
