// Running and scheduling jobs: runs, the timer, the scheduler, hand-backs, reports.
#include "core/Core.h"

#include "core/ExceptionText.h"
#include "core/ResultFields.h"
#include "chain/AudioFileSource.h"

#include <typeinfo>

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

/** Opens one input file for processing; null, with the reason, when it cannot be read as audio. */
std::unique_ptr<juce::AudioFormatReader> openInputForProcessing (const juce::File& file, juce::String& reason)
{
    auto check = checkInputAudioFile (file);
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
        return {};
    if (sharedProfileCopy == nullptr || ! isCurrentCopyOf (*sharedProfileCopy, *current))
        sharedProfileCopy = ProcessingProfile::createCopy (*current, {});
    return sharedProfileCopy;
}

void Core::startProcessing (bool userRun)
{
    callListenersNow (0);

    runFlags |= userRun ? userRunActive : watchfolderRunActive;

    const bool normalising = isProcessingWithNormalizing();
    {
        const juce::ScopedLock sl (lock);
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
        const size_t staying = userRun ? queuedWatchfolderJobs : processingQueue.size() - queuedWatchfolderJobs;
        if (staying == 0)
        {
            // Every entry leaves (the usual end of a run): the whole queue goes at once, and its
            // nodes (one per job of the run) are freed on the report thread, not in this turn.
            auto leaving = std::make_shared<decltype (processingQueue)>();
            leaving->swap (processingQueue);
            runningQueuedJobs.clear();
            queuedWatchfolderJobs = 0;
            settledTotal = settledDone = 0.0;
            if (! leaving->empty() && reportThread != nullptr)
                reportThread->add ([leaving] { leaving->clear(); }); // when refused, freed here
        }
        else
        {
            std::vector<const Job*> leaving;
            for (auto& entry : processingQueue)
                if (entry.second.watchfolder != userRun)
                    leaving.push_back (entry.first);
            for (auto* job : leaving)
                removeFromProcessingQueue (*job);
        }
    }

    if ((runFlags.load() & (userRunActive | watchfolderRunActive)) != 0)
        return;

    // No lock is held while waiting: the workers hand themselves back under it. A worker that
    // takes longer than the wait is not killed; it ends on its own and hands itself back.
    workerPool.stopRunningWorkers (1000);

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

bool Core::workerLimitReached() const
{
    const int running = workerPool.getNumRunningWorkers();
    return running >= numLogicalProcessors || (numOfWorkersAreRestricted && running >= numParallelWorkers);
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
    juce::String reason = inputs.isEmpty() ? juce::String ("The job has no input file") : juce::String();
    for (auto& f : inputs)
    {
        auto reader = openInputForProcessing (f, reason);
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
    }
    collectResultFields (job);

    if (! allRead)
        return juce::Result::fail (reason);

    if (job.normalise.load())
        if (auto r = workerPool.prepareNormaliseJob (job); r.failed())
            return juce::Result::fail ("No output can be prepared for the job: " + r.getErrorMessage());

    return juce::Result::ok();
}

void Core::processQueue()
{
    const auto runs = runFlags.load() & (userRunActive | watchfolderRunActive);

    for (;;)
    {
        if (workerLimitReached())
            break;

        // Take a worker: the last idle one, or a new one.
        Worker* worker = workerPool.acquireWorker();
        Job* job = nullptr;
        {
            const juce::ScopedLock sl (lock);

            sortJobListIfStale();
            rebuildRunCandidatesIfStale();

            // The first eligible job in row order: of the watch-folder jobs, and of the
            // others too while a user run is active.
            auto watchfolderIt = firstRunCandidate (1, true);
            const bool watchfolderFound = watchfolderIt != runCandidates[1].end();
            if ((runs & userRunActive) != 0)
            {
                auto userIt = firstRunCandidate (0, true);
                if (userIt != runCandidates[0].end() && (! watchfolderFound || userIt->first < watchfolderIt->first))
                    job = userIt->second;
            }
            if (job == nullptr && watchfolderFound)
                job = watchfolderIt->second;

            if (job != nullptr)
            {
                removeRunCandidate (*job);
                inProcessIdentifiers.add (job->identifier);
                ++holds[job];
                setQueuedJobRunning (*job, true);
            }
        }

        if (job == nullptr)
        {
            handWorkerBack (worker);
            break;
        }

        if ((job->jobState.load() & JobState::inputChanged) != 0)
        {
            job->jobState = JobState::notProcessed;
            resetJobResults (*job, false);
            const juce::ScopedLock jl (job->lock);
            job->analyzeBill.reset();
        }

        generateOutputFilePath (*job);

        // The run's settings first: the preparation follows the job's own normalise flag.
        job->normalise = isProcessingWithNormalizing();
        job->suppressCopyOnScan = IOProvider::getEffectiveOutputPathGenerationType()
                != OutputPathGenerationType::customNormalizedFolderWithModifiedFileName
            || disableSavingCompliantsOnScan;
        {
            auto profileCopy = copyOfCurrentProfile();
            const juce::ScopedLock jl (job->lock);
            job->profile = std::move (profileCopy);
        }

        const auto prepared = prepareJobForStart (*job);
        if (prepared.failed())
            markJobFailed (*job, prepared.getErrorMessage());

        bool started = false;
        if (prepared.wasOk())
        {
            if (! job->inProcess.load())
            {
                job->inProcess = true;
                job->lastUpdateTime = nowMs();
            }
            started = workerPool.startWorker (*worker, *job, *this);
            if (! started)
            {
                job->inProcess = false;
                markJobFailed (*job, "No thread could be started for the job");
            }
        }

        if (! started)
        {
            job->sink.reset();
            {
                // Closed with the job unlocked: a hung disk must not hold up its readers.
                std::unique_ptr<AbstractBlockProducer> closing;
                {
                    const juce::ScopedLock jl (job->lock);
                    closing = std::move (job->source);
                }
            }
            job->jobState = JobState::aborted;
            job->lastUpdateTime = nowMs();

            {
                // Identifiers are reused: a failed job's identifier must not stay among the
                // in-process ones, or a later job with that number would be taken for it.
                const juce::ScopedLock sl (lock);
                inProcessIdentifiers.removeFirstMatchingValue (job->identifier);
                setQueuedJobRunning (*job, false);
                if (listedJob (job->identifier) == job)
                    addRunCandidate (*job);
            }
            handWorkerBack (worker);
            // Its reports say why it failed; the report thread releases the job once they are written.
            writeFailureReportsOnPool (job);
        }
    }

    endOfRun();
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

        rebuildRunCandidatesIfStale();
        watchfolderJobPending = watchfolderJobPending || firstRunCandidate (1, false) != runCandidates[1].end();
        otherJobPending = otherJobPending || firstRunCandidate (0, false) != runCandidates[0].end();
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

    const juce::ScopedReadLock writerInUse (reportWriterLock);
    auto* writer = reportWriter;
    if (writer == nullptr || ! writer->getCreateSummaryReport())
        return;

    juce::Array<JobIdentifier> ids;
    {
        const juce::ScopedLock sl (lock);
        for (auto* job : jobs)
            ids.add (job->identifier);
    }

    const auto result = writer->writeSummaryReport (ids, ! isProcessingWithNormalizing());

    if (openSummaryWhenProcessingHasFinished && result.wasWritten())
        ui().openFile (result.getFile());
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
        finishJob (*job);

    {
        const juce::ScopedLock sl (lock);
        workerPool.releaseWorker (*worker);

        // From here on the job may be deleted by the message thread.
        if (job != nullptr)
            dropHold (job);
    }
    triggerChange (4);
    // The next job starts now (on the message thread), not at the next tick.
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
    if (processingQueue.count (&job) != 0)
        return;

    auto work = measureQueuedWork (job, remainingTimeNormalising);
    work.running = job.inProcess.load() || inProcessIdentifiers.contains (job.identifier);
    work.watchfolder = job.isWatchfolderJob.load();
    queuedWatchfolderJobs += work.watchfolder ? 1 : 0;
    if (work.running)
        runningQueuedJobs.push_back (&job);
    else
    {
        settledTotal += work.total;
        settledDone += work.done;
    }
    processingQueue.emplace (&job, work);
}

void Core::removeFromProcessingQueue (const Job& job)
{
    auto it = processingQueue.find (&job);
    if (it == processingQueue.end())
        return;

    if (it->second.running)
        runningQueuedJobs.erase (std::remove (runningQueuedJobs.begin(), runningQueuedJobs.end(), &job), runningQueuedJobs.end());
    else
    {
        settledTotal -= it->second.total;
        settledDone -= it->second.done;
    }
    queuedWatchfolderJobs -= it->second.watchfolder ? 1 : 0;
    processingQueue.erase (it);
}

void Core::setQueuedJobRunning (const Job& job, bool running)
{
    auto it = processingQueue.find (&job);
    if (it == processingQueue.end() || it->second.running == running)
        return;

    auto& work = it->second;
    if (running)
    {
        settledTotal -= work.total;
        settledDone -= work.done;
        runningQueuedJobs.push_back (&job);
    }
    else
    {
        runningQueuedJobs.erase (std::remove (runningQueuedJobs.begin(), runningQueuedJobs.end(), &job), runningQueuedJobs.end());
        const auto fresh = measureQueuedWork (job, remainingTimeNormalising);
        work.total = fresh.total;
        work.done = fresh.done;
        settledTotal += work.total;
        settledDone += work.done;
    }
    work.running = running;
}

void Core::markRemainingTimeStale()
{
    remainingTimeStale = true;
}

void Core::updateRemainingTimeEstimate()
{
    const bool normalising = isProcessingWithNormalizing();
    float total = 0.0f, done = 0.0f;

    {
        const juce::ScopedLock sl (lock);

        if (remainingTimeStale || remainingTimeNormalising != normalising)
        {
            remainingTimeNormalising = normalising;
            remainingTimeStale = false;
            settledTotal = settledDone = 0.0;
            for (auto& entry : processingQueue)
            {
                const auto fresh = measureQueuedWork (*entry.first, normalising);
                entry.second.total = fresh.total;
                entry.second.done = fresh.done;
                if (! entry.second.running)
                {
                    settledTotal += fresh.total;
                    settledDone += fresh.done;
                }
            }
        }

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
    if (runCandidateKeys.count (&job) != 0)
        return;
    const CandidatePlace place { { job.rowIndex.load(), job.identifier.get() }, job.isWatchfolderJob.load() ? 1 : 0 };
    auto [it, added] = runCandidates[place.set].emplace (place.key, &job);
    if (! added)
    {
        // Only a removed job not yet deleted can have the key (it had the identifier): the
        // listed job takes its place.
        runCandidateKeys.erase (it->second);
        it->second = &job;
    }
    runCandidateKeys.emplace (&job, place);
}

void Core::rekeyRunCandidate (Job& job)
{
    auto it = runCandidateKeys.find (&job);
    if (it == runCandidateKeys.end()
        || (it->second.key == RunOrderKey { job.rowIndex.load(), job.identifier.get() } && it->second.set == (job.isWatchfolderJob.load() ? 1 : 0)))
        return;
    removeRunCandidate (job);
    addRunCandidate (job);
}

void Core::refreshRunCandidate (Job& job)
{
    if (runCandidateKeys.count (&job) != 0)
        rekeyRunCandidate (job);
    else if (isPending (job) && ! (job.inProcess.load() && inProcessIdentifiers.contains (job.identifier)))
        // What a rebuild would take (one of the run's own running jobs aside), less the jobs
        // that the first look would drop again as having nothing left to do.
        addRunCandidate (job);
}

void Core::removeRunCandidate (const Job& job)
{
    auto it = runCandidateKeys.find (&job);
    if (it == runCandidateKeys.end())
        return;
    auto& set = runCandidates[it->second.set];
    if (auto c = set.find (it->second.key); c != set.end() && c->second == &job)
        set.erase (c);
    runCandidateKeys.erase (it);
}

void Core::sortJobListIfStale()
{
    if (! jobListOrderStale)
        return;
    jobListOrderStale = false;
    // Usually still in order (nothing moved since): checked in one pass, not sorted again.
    const JobSortOrder order { 5, true };
    if (jobs.size() >= 2
        && ! std::is_sorted (jobs.begin(), jobs.end(), [&order] (const Job* a, const Job* b) { return compareJobs (order, *a, *b) < 0; }))
        sortJobs (jobs.begin(), jobs.end(), order);
}

void Core::rebuildRunCandidatesIfStale()
{
    if (! runCandidatesStale)
        return;
    runCandidatesStale = false;

    for (auto& set : runCandidates)
        set.clear();
    runCandidateKeys.clear();
    runCandidateKeys.reserve ((size_t) jobs.size());

    // The list is usually in row order (sortJobListIfStale): each key then goes at the end of
    // its set, without a search.
    const juce::Array<JobIdentifier> running = inProcessIdentifiers;
    for (auto* job : jobs)
        if (! job->inProcess.load() || ! running.contains (job->identifier))
        {
            const CandidatePlace place { { job->rowIndex.load(), job->identifier.get() }, job->isWatchfolderJob.load() ? 1 : 0 };
            auto& set = runCandidates[place.set];
            if (runCandidateKeys.emplace (job, place).second)
                set.emplace_hint (set.end(), place.key, job);
        }
}

std::map<Core::RunOrderKey, Job*>::iterator Core::firstRunCandidate (int set, bool eligibleOnly)
{
    auto& candidates = runCandidates[set];
    for (auto it = candidates.begin(); it != candidates.end();)
    {
        auto* job = it->second;
        if (! isListed (*job))
        {
            // Removed, and waiting to be deleted.
            runCandidateKeys.erase (job);
            it = candidates.erase (it);
            continue;
        }
        if (eligibleOnly ? isEligible (*job) : isPending (*job))
            return it;

        if (! isPending (*job))
        {
            // Nothing left to do for it; an event that could change that brings it back.
            runCandidateKeys.erase (job);
            it = candidates.erase (it);
            continue;
        }
        ++it;
    }
    return candidates.end();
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
