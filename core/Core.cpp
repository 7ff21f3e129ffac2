#include "core/Core.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/IntegrityCheck.h"
#include "core/ResultFields.h"
#include "core/WatchFolder.h"
#include "chain/AudioFileSource.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <limits>

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

/** The framework's silent interface, used while no user interface is attached. */
CoreUserInterface& silentUserInterface()
{
    static CoreUserInterface silent;
    return silent;
}

/** A C decimal integer: leading blanks and sign, then the leading digits; 0 without any. */
int parseDecimalInt (const juce::String& text)
{
    const long v = std::strtol (text.toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit ((long) std::numeric_limits<int>::min(), (long) std::numeric_limits<int>::max(), v);
}
} // namespace

//==============================================================================
Core::Core (IOProvider& io, WorkerPool& workers)
    : InternalStateModul (modulName)
    , workerPool (workers)
    , numLogicalProcessors (juce::jmax (1, juce::SystemStats::getNumCpus()))
    , numParallelWorkers (numLogicalProcessors.load())
    , ioProvider (io)
    , aliveToken (std::make_shared<std::atomic<Core*>> (this))
    , reportThread (std::make_unique<TaskThread> ("Reports"))
{
}

Core::~Core()
{
    aliveToken->store (nullptr);
    stopTimer();

    if (watchFolder != nullptr)
        watchFolder->stop();

    if (listeningToIOProvider)
        ioProvider.removeListener (this);
    dspSettings.removeChangeListener (this);

    // Stop every worker before anything it uses goes away: hand-backs still run through this
    // core (reports, lists, notifiers). Workers are asked to stop and then waited for until
    // their threads have ended; none is killed, since it might be writing an output.
    workerPool.stopAndWaitForAll();

    // The integrity watch holds jobs while it checks them: it ends before any job is deleted,
    // and is waited for rather than killed (it may hold the core lock). Reports on demand:
    // queued ones are dropped, a running one is waited for (it may hold a job and the report
    // writer). Both use this core: the wait is the only safe way to delete it. The quit never
    // comes here with a thread still running (KelvaneEngine::shutdown waits a bounded time,
    // and leaves the process when a thread outlived that).
    askThreadsToStop();
    if (integrityCheck != nullptr)
        while (! integrityCheck->waitForThreadToExit (1000))
            DBG ("Waiting for the integrity watch to end");
    reportThread.reset();

    runStateNotifier.cancelPendingUpdate();
    jobStateNotifier.cancelPendingUpdate();
    jobListNotifier.cancelPendingUpdate();

    watchFolder.reset();
    integrityCheck.reset();
}

bool Core::initialise()
{
    addFileGroupingRuleIfNew (groupingRules, makeStandardLetterEndingsRule());
    addFileGroupingRuleIfNew (groupingRules, makeProToolsEndingsRule());

    addChildModul (&dspSettings);
    dspSettings.addChangeListener (this);

    integrityCheck = std::make_unique<IntegrityCheck> (*this);
    watchFolder = std::make_unique<WatchFolder> (*this); // not started here

    if (! listeningToIOProvider)
    {
        ioProvider.addListener (this);
        listeningToIOProvider = true;
    }

    integrityCheck->startThread (juce::Thread::Priority::low);
    startTimer (timerPeriodMs);
    return true;
}

void Core::shutdown()
{
    if ((runFlags.load() & userRunActive) != 0)
        stopProcessing (true);
    stopTimer();
    removeChildModul (&dspSettings);
}

void Core::askThreadsToStop()
{
    if (watchFolder != nullptr)
        watchFolder->stop();
    if (integrityCheck != nullptr)
        integrityCheck->signalThreadShouldExit();
    if (reportThread != nullptr)
        reportThread->stop();
}

bool Core::waitForThreadsToEnd (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);
    const auto left = [deadline] {
        return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
    };
    const bool integrityEnded = integrityCheck == nullptr || integrityCheck->waitForThreadToExit (left());
    const bool reportsEnded = reportThread == nullptr || reportThread->waitForThreadToEnd (left());
    return integrityEnded && reportsEnded;
}

//==============================================================================
void Core::setNumParallelWorkers (int n)
{
    numParallelWorkers = juce::jlimit (1, numLogicalProcessors.load(), n);
}

void Core::setWatchfolderEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled == watchfolderEnabled)
        return;

    watchfolderEnabled = shouldBeEnabled;
    outputSettingsChanged();
}

void Core::setProcessingWithNormalizing (bool normalise)
{
    if (normalise == isProcessingWithNormalizingFlag.load())
        return;

    isProcessingWithNormalizingFlag = normalise;
    {
        // Which jobs a run wants depends on the mode.
        const juce::ScopedLock sl (lock);
        runCandidatesStale = true;
        markRemainingTimeStale();
    }

    if ((runFlags.load() & userRunActive) != 0)
    {
        stopProcessing (true);
        startProcessing (true);
    }

    stateChanged ({});
    triggerChange (2);
}

double Core::getElapsedProcessingTime() const
{
    return sumTimeSpansInSeconds (0, processingTimeSpans.size());
}

void Core::setReportWriter (ReportWriter* writer)
{
    const juce::ScopedWriteLock sl (reportWriterLock);
    reportWriter = writer;
}

Core::ReportWriter* Core::getReportWriter() const
{
    const juce::ScopedReadLock sl (reportWriterLock);
    return reportWriter;
}

ReportManager* Core::getReportManager() const
{
    const juce::ScopedReadLock sl (reportWriterLock);
    return reportWriter != nullptr ? reportWriter->getReportManager() : nullptr;
}

void Core::setUserInterface (CoreUserInterface* newInterface) noexcept
{
    userInterface.store (newInterface);
}

CoreUserInterface& Core::ui() const noexcept
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* u = userInterface.load();
    return u != nullptr ? *u : silentUserInterface();
}

void Core::setNumLogicalProcessorsForTesting (int n)
{
    numLogicalProcessors = juce::jmax (1, n);
    numParallelWorkers = juce::jlimit (1, numLogicalProcessors.load(), numParallelWorkers.load());
}

//==============================================================================
void Core::restoreState (const juce::XmlElement& element)
{
    setNumParallelWorkers (element.hasAttribute (Keys::numParallelWorkers)
                               ? parseDecimalInt (element.getStringAttribute (Keys::numParallelWorkers))
                               : numLogicalProcessors.load());

    setProcessingWithNormalizing (element.getBoolAttribute (Keys::isProcessingWithNormalizing, false));

    detectMultiMonoFiles = element.getBoolAttribute (Keys::detectMultiMonoFiles, false);
    openSummaryWhenProcessingHasFinished = element.getBoolAttribute (Keys::openSummaryWhenProcessingHasFinished, false);
    disableSavingCompliantsOnScan = element.getBoolAttribute (Keys::disableSavingCompliantsOnScan, true);
    numOfWorkersAreRestricted = element.getBoolAttribute (Keys::numOfWorkersAreRestricted, false);

    setWatchfolderEnabled (element.getBoolAttribute (Keys::watchfolderEnabled, false));
}

void Core::saveState (juce::XmlElement& element)
{
    element.setAttribute (Keys::numParallelWorkers, numParallelWorkers.load());
    element.setAttribute (Keys::isProcessingWithNormalizing, isProcessingWithNormalizing() ? 1 : 0);
    element.setAttribute (Keys::detectMultiMonoFiles, detectMultiMonoFiles ? 1 : 0);
    element.setAttribute (Keys::openSummaryWhenProcessingHasFinished, openSummaryWhenProcessingHasFinished ? 1 : 0);
    element.setAttribute (Keys::disableSavingCompliantsOnScan, disableSavingCompliantsOnScan ? 1 : 0);
    element.setAttribute (Keys::numOfWorkersAreRestricted, numOfWorkersAreRestricted ? 1 : 0);
    element.setAttribute (Keys::watchfolderEnabled, watchfolderEnabled ? 1 : 0);
}

void Core::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &dspSettings)
        return;

    // The jobs the workers take from now on take the changed profile.
    copyOfCurrentProfile();

    const auto* current = dspSettings.getCurrentProfile();

    // The jobs measured with other values, found without the core lock (each job's profile is
    // read under its own lock, which a worker may hold for a while).
    std::vector<Job*> measuredOtherwise;
    for (auto* job : getJobsSnapshot())
    {
        if (job->inProcess.load() || job->jobState.load() == JobState::notProcessed)
            continue;
        const juce::ScopedLock jl (job->lock);
        if (job->profile == nullptr || current == nullptr || ! job->profile->hasSameValues (*current))
            measuredOtherwise.push_back (job);
    }

    bool anyReset = false;
    {
        // Reset under the core lock, where workers take their jobs: a job taken since it was
        // looked at above keeps what its worker does with it.
        const juce::ScopedLock sl (lock);
        for (auto* job : measuredOtherwise)
        {
            if (! isListed (*job) || job->inProcess.load() || inProcessIdentifiers.contains (job->identifier))
                continue;
            job->jobState = JobState::notProcessed;
            resetJobResults (*job, false);
            {
                const juce::ScopedLock jl (job->lock);
                job->analyzeBill.reset();
            }
            anyReset = true;
        }
        if (anyReset)
        {
            runCandidatesStale = true;
            markRemainingTimeStale();
        }
    }

    if (anyReset)
    {
        if (integrityCheck != nullptr)
            integrityCheck->checkAllJobs();
        triggerChange (4);
        processingTimeSpans.clear();
    }

    triggerChange (2);
}

void Core::outputSettingsChanged()
{
    if (watchFolder == nullptr)
        return;

    if (watchfolderEnabled)
    {
        // The folders are checked on the watch folder's thread: a refusal comes back through
        // watchfolderFoldersChecked. Nothing to watch is no refusal.
        watchFolder->setDirectory (IOProvider::getWatchfolderInputDir().getFullPathName());
        if (! watchFolder->isWatching())
            setWatchfolderResult (juce::Result::ok());
    }
    else
    {
        watchFolder->stop();
        setWatchfolderResult (juce::Result::ok());
    }
}

void Core::watchfolderFoldersChecked (const juce::Result& result)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (watchfolderEnabled)
        setWatchfolderResult (result);
}

void Core::setWatchfolderResult (const juce::Result& result)
{
    // Settings are stored again and again (every restore, every folder change): the same
    // refusal is shown once, not at each of them.
    const bool newRefusal = result.failed() && result.getErrorMessage() != watchfolderResult.getErrorMessage();
    watchfolderResult = result;

    if (! newRefusal)
        return;

    const auto message = result.getErrorMessage();
    if (juce::MessageManager::existsAndIsCurrentThread())
        ui().showDialog (2, watchfolderDialogTitle, message);
    else
        postToMessageThread ([message] (Core& core) { core.ui().showDialog (2, watchfolderDialogTitle, message); });
}

//==============================================================================
juce::Array<Job*> Core::getJobsSnapshot() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<Job*> result;
    for (auto* j : jobs)
        result.add (j);
    return result;
}

Job* Core::findJob (JobIdentifier id) const
{
    const juce::ScopedLock sl (lock);
    return listedJob (id);
}

Job* Core::listedJob (JobIdentifier id) const
{
    return id.isValid() ? listedJobsById.get (id.get()) : nullptr;
}

void Core::addJob (Job* job)
{
    if (job == nullptr)
        return;

    const juce::ScopedLock sl (lock);

    size_t n = lowestFreeIdentifier;
    while (n < usedIdentifiers.size() && usedIdentifiers[n])
        ++n;

    if (n == usedIdentifiers.size())
        usedIdentifiers.push_back (true);
    else
        usedIdentifiers[n] = true;
    lowestFreeIdentifier = n + 1;

    job->identifier = JobIdentifier ((juce::int32) n);
    job->rowIndex = (int) n;
    job->addedTime = nowMs();
    job->serial = ++lastSerial;
    jobs.add (job);

    [[maybe_unused]] const bool inTable = listedJobsById.set ((juce::int32) n, job);
    jassert (inTable);
    ++numListedJobs;
    const auto logBefore = changeLog.getSequence();
    changeLog.attach (job->lastUpdateTime, job->identifier.get(), job->serial);
    {
        // Counted now while the statistics were up to date and nothing else changed meanwhile:
        // the reader (the footer, on the message thread) then has no import to catch up with.
        const std::lock_guard<std::mutex> sl2 (statisticsLock);
        if (statistics.valid && statistics.logPosition == logBefore && changeLog.getSequence() == logBefore + 1)
        {
            updateStatisticsShare (*job);
            statistics.logPosition = logBefore + 1;
        }
    }
    indexInputPaths (*job, true);
    indexGroupStem (*job, true);
    addRunCandidate (*job);
    // A reused identifier puts the new job's row before others.
    jobListOrderStale = true;
    followInputs (*job);
}

void Core::removeJob (JobIdentifier id)
{
    removeJobs ({ id });
}

void Core::followInputs (Job& job)
{
    if (integrityCheck == nullptr)
        return;

    juce::Array<juce::File> files;
    bool lookAtIt;
    {
        const juce::ScopedLock jl (job.lock);
        files = getInputFilePaths (job.fileLocations);
        // Marks that presence alone would not keep as they are.
        lookAtIt = ! job.inputAvailable.load() || (job.jobState.load() & JobState::inputChanged) != 0
            || (job.analyzeBill != nullptr && ! job.analyzeBill->files.isEmpty());
    }
    integrityCheck->jobListed (job.identifier, files, lookAtIt);
}

bool Core::deleteRemovedJobs()
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<Job*> unheld;
    {
        const juce::ScopedLock sl (lock);
        unheld.reserve ((size_t) removedJobs.size());

        // Every job no thread holds, wherever it stands: one long hold must not keep the jobs
        // removed after it (and their identifiers) alive. The held ones keep their order.
        int kept = 0;
        for (int i = 0; i < removedJobs.size(); ++i)
        {
            auto* job = removedJobs.getUnchecked (i);
            if (job->inProcess.load() || holds.count (job) != 0) // isJobHeld, the lock held
            {
                removedJobs.getRawDataPointer()[kept++] = job;
                continue;
            }

            const auto id = job->identifier;
            if (id.isValid() && (size_t) id.get() < usedIdentifiers.size())
            {
                usedIdentifiers[(size_t) id.get()] = false;
                lowestFreeIdentifier = std::min (lowestFreeIdentifier, (size_t) id.get());
            }

            unheld.push_back (job);
        }
        removedJobs.removeRange (kept, removedJobs.size() - kept, false);
    }

    // The identifiers are free now, and a job may wait a few turns for its deletion: its
    // claims stop counting now (a new job may take its identifier, or its input again).
    retireOutputFilePaths (unheld);
    {
        const juce::ScopedLock sl (lock);
        jobsToDelete.reserve (jobsToDelete.size() + unheld.size());
        for (auto* job : unheld)
            jobsToDelete.emplace_back (job);
    }
    return deleteSliceOfRemovedJobs();
}

bool Core::deleteSliceOfRemovedJobs()
{
    // Deleting a job deletes its temporary files: that happens after the lock is released,
    // so that a slow disk never holds up the threads that wait for the lock. One slice per
    // turn of the message loop: deleting 100,000 jobs at once would freeze it.
    std::vector<std::unique_ptr<Job>> slice;
    juce::Array<juce::File> temporaryOutputs;
    {
        const juce::ScopedLock sl (lock);
        const auto n = std::min ((size_t) removedJobsDeletedPerTurn, jobsToDelete.size());
        slice.reserve (n);
        std::move (jobsToDelete.end() - (std::ptrdiff_t) n, jobsToDelete.end(), std::back_inserter (slice));
        jobsToDelete.resize (jobsToDelete.size() - n);
        for (auto& job : slice)
        {
            unindexRemovedJob (*job);
            // Its temporary outputs are deleted on the report thread: a job's files may lie on
            // a disk that stops answering, and this is the message thread.
            const juce::ScopedLock jl (job->lock);
            temporaryOutputs.addArray (job->fileLocations.temporaryOutputFiles);
            job->fileLocations.temporaryOutputFiles.clear();
        }
    }
    slice.clear();
    if (! temporaryOutputs.isEmpty())
        deleteFilesLater (std::move (temporaryOutputs));

    const juce::ScopedLock sl (lock);
    if (! jobsToDelete.empty())
        removedJobDisposer.triggerAsyncUpdate();
    return removedJobs.isEmpty() && jobsToDelete.empty();
}

void Core::deleteFilesLater (juce::Array<juce::File> files)
{
    bool queued = false;
    try
    {
        queued = reportThread->add ([files] {
            for (auto& f : files)
                if (f != juce::File())
                    f.deleteFile(); // a file, an empty folder or the link itself; failures ignored
        });
    }
    catch (...)
    {
    }
    // Refused once the core's threads were asked to stop (the quit): the files are deleted
    // here, where the quit may touch the disk.
    if (! queued)
        for (auto& f : files)
            if (f != juce::File())
                f.deleteFile();
}

void Core::RemovedJobDisposer::handleAsyncUpdate()
{
    core.deleteSliceOfRemovedJobs();
}

void Core::updateStatisticsShare (const Job& job) const
{
    const auto id = (size_t) job.identifier.get();
    if (statistics.shares.size() <= id)
        statistics.shares.resize (id + 1);
    auto& share = statistics.shares[id];
    auto& st = statistics;
    if (share.counted)
    {
        --st.numJobs;
        st.numDone -= share.done ? 1 : 0;
        st.numScanned -= share.scanned ? 1 : 0;
        st.numNormalized -= share.normalised ? 1 : 0;
        st.totalDuration -= share.duration;
    }

    share.serial = job.serial;
    share.counted = true;
    share.done = isJobDone (job);
    const int state = job.jobState.load();
    share.scanned = (state & JobState::scanned) != 0;
    share.normalised = (state & JobState::normalised) != 0;
    {
        const juce::ScopedLock jl (job.lock);
        share.duration = job.streamInfo.sampleRate > 0.0 ? (double) job.streamInfo.lengthInSamples / job.streamInfo.sampleRate : 0.0;
    }

    ++st.numJobs;
    st.numDone += share.done ? 1 : 0;
    st.numScanned += share.scanned ? 1 : 0;
    st.numNormalized += share.normalised ? 1 : 0;
    st.totalDuration += share.duration;
}

void Core::rebuildStatistics() const
{
    // The position first: a change after it is applied again next time, none is missed.
    statistics = StatisticsCache();
    statistics.logPosition = changeLog.getSequence();
    statistics.shares.resize (listedJobsById.capacity());
    for (auto* j : jobs)
        updateStatisticsShare (*j);
    statistics.valid = true;
}

bool Core::updateStatisticsFromLog() const
{
    if (! statistics.valid)
        return false;

    std::vector<JobChangeLog::Entry> changed, departed;
    bool departuresLost = false;
    const auto position = changeLog.collectChangesSince (statistics.logPosition, changed, departed, departuresLost);
    if (departuresLost)
    {
        statistics.valid = false;
        return false;
    }
    statistics.logPosition = position;
    // Departures first: a job that left may have given its identifier to a newer one.
    for (auto& e : departed)
        if (const auto id = (size_t) e.identifier; e.identifier >= 0 && id < statistics.shares.size())
            if (auto& share = statistics.shares[id]; share.counted && share.serial == e.serial)
            {
                --statistics.numJobs;
                statistics.numDone -= share.done ? 1 : 0;
                statistics.numScanned -= share.scanned ? 1 : 0;
                statistics.numNormalized -= share.normalised ? 1 : 0;
                statistics.totalDuration -= share.duration;
                share = StatisticsShare();
            }
    for (auto& e : changed)
        if (auto* job = listedJob (JobIdentifier (e.identifier)); job != nullptr && job->serial == e.serial)
            updateStatisticsShare (*job);
    if (numListedJobs.load() == 0)
        statistics.totalDuration = 0.0; // no sum left over from rounding
    return true;
}

void Core::releaseFreeMemoryLater()
{
#if defined(__GLIBC__)
    // Each worker thread allocates from an arena of its own; what a run's jobs freed there
    // stays with the process until it is given back.
    reportThread->add ([] { ::malloc_trim (0); });
#endif
}

int Core::getNumJobs() const
{
    return numListedJobs.load();
}

bool Core::isJobListed (JobIdentifier id, juce::uint64 serial) const
{
    // The serial never changes while a job lives; the message thread's job cannot be deleted
    // under it, and another thread only compares the pointer it loads.
    auto* job = listedJob (id);
    if (job == nullptr)
        return false;
    if (readsListWithoutLock())
        return job->serial == serial;
    const juce::ScopedLock sl (lock);
    return listedJob (id) == job && job->serial == serial;
}

Core::JobStatistics Core::getJobStatistics() const
{
    std::unique_lock<std::mutex> sl2 (statisticsLock);
    if (! readsListWithoutLock() || ! updateStatisticsFromLog())
    {
        // Another thread keeps the jobs alive with the core lock, taken before this one.
        sl2.unlock();
        const juce::ScopedLock sl (lock);
        sl2.lock();
        if (! updateStatisticsFromLog())
            rebuildStatistics();
    }
    JobStatistics s;
    s.numJobs = statistics.numJobs;
    s.numDone = statistics.numDone;
    s.numScanned = statistics.numScanned;
    s.numNormalized = statistics.numNormalized;
    s.totalDurationInSec = (float) statistics.totalDuration;
    return s;
}

//==============================================================================
std::vector<JobView> Core::getJobViews() const
{
    // The core lock keeps the jobs alive while they are viewed; each view takes its job's lock.
    const juce::ScopedLock sl (lock);
    std::vector<JobView> views;
    views.reserve ((size_t) jobs.size());
    for (auto* j : jobs)
        views.push_back (makeJobView (*j));
    jobViewsTaken += views.size();
    return views;
}

/** The core lock while a thread other than the message thread reads listed jobs; nothing on
    the message thread, which alone deletes jobs (see ListedJobTable). */
class Core::ListReadLock
{
public:
    explicit ListReadLock (const Core& core)
        : lock (readsListWithoutLock() ? nullptr : &core.lock)
    {
        if (lock != nullptr)
            lock->enter();
    }
    ~ListReadLock()
    {
        if (lock != nullptr)
            lock->exit();
    }

private:
    const juce::CriticalSection* lock;
    JUCE_DECLARE_NON_COPYABLE (ListReadLock)
};

std::optional<JobView> Core::getJobView (JobIdentifier id) const
{
    const ListReadLock sl (*this);
    if (auto* job = listedJob (id))
    {
        ++jobViewsTaken;
        return makeJobView (*job);
    }
    return std::nullopt;
}

std::vector<JobView> Core::getJobViews (const std::vector<JobIdentifier>& ids) const
{
    const ListReadLock sl (*this);
    std::vector<JobView> views;
    views.reserve (ids.size());
    for (auto id : ids)
        if (auto* job = listedJob (id))
            views.push_back (makeJobView (*job));
    jobViewsTaken += views.size();
    return views;
}

std::optional<JobSnapshot> Core::getJobSnapshot (JobIdentifier id) const
{
    const juce::ScopedLock sl (lock);
    if (auto* job = findJob (id))
        return makeJobSnapshot (*job);
    return std::nullopt;
}

std::vector<JobStamp> Core::getJobStamps() const
{
    const juce::ScopedLock sl (lock);
    std::vector<JobStamp> stamps;
    stamps.reserve ((size_t) jobs.size());
    for (auto* j : jobs)
        stamps.push_back ({ j->identifier, j->lastUpdateTime.load(), j->serial, j->lastUpdateTime.getChangeCount() });
    return stamps;
}

juce::uint64 Core::getJobChangeSequence() const
{
    return changeLog.getSequence();
}

Core::JobChanges Core::getJobsChangedSince (juce::uint64& since) const
{
    std::vector<JobChangeLog::Entry> changed, departed;
    JobChanges result;
    const ListReadLock sl (*this);
    since = changeLog.collectChangesSince (since, changed, departed, result.departuresLost);
    result.changed.reserve (changed.size());
    for (auto& e : changed)
        if (auto* j = listedJob (JobIdentifier (e.identifier)); j != nullptr && j->serial == e.serial)
            result.changed.push_back ({ j->identifier, j->lastUpdateTime.load(), j->serial, j->lastUpdateTime.getChangeCount() });
    result.departed.reserve (departed.size());
    for (auto& e : departed)
        result.departed.push_back ({ JobIdentifier (e.identifier), 0, e.serial, 0 });
    return result;
}

void Core::setProcessingOrder (const juce::Array<JobIdentifier>& idsInOrder)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock sl (lock);
    std::vector<Job*> moved;
    for (int i = 0; i < idsInOrder.size(); ++i)
        if (auto* job = findJob (idsInOrder.getReference (i)); job != nullptr && job->rowIndex.load() != i)
        {
            // Not stamped as a change: the order is the caller's own (the table gives its rows
            // these places itself), and a stamp would have every moved row copied again.
            job->rowIndex = i;
            moved.push_back (job);
        }
    if (moved.empty())
        return;

    jobListOrderStale = true;
    // A few moved rows are given their new places among the run candidates; many at once
    // rebuild the candidates in one pass.
    if (! runCandidatesStale && moved.size() <= (size_t) jobs.size() / 8)
        for (auto* job : moved)
            rekeyRunCandidate (*job);
    else
        runCandidatesStale = true;
}

bool Core::resetJobs()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if ((runFlags.load() & userRunActive) != 0)
        return false;

    {
        // Under the core lock, where every hold is taken and dropped: a job not held now is
        // reset before anyone can take it.
        const juce::ScopedLock sl (lock);
        for (auto* job : jobs)
        {
            const bool busy = inProcessIdentifiers.contains (job->identifier) || job->inProcess.load();
            // A watch-folder job being processed leaves the list once it is done.
            if (busy && job->isWatchfolderJob.load())
                continue;

            // A held job (its failure report, a report on demand, an integrity pass, a worker
            // still ending) is reset when its last hold ends: the holder may still write the
            // state it found back (a report does), which would undo a reset made now.
            if (busy || holds.count (job) != 0)
                resetsQueued.insert (job);
            else
                clearForNextRun (*job);
        }
        runCandidatesStale = true;
        markRemainingTimeStale();
    }

    processingTimeSpans.clear();
    // A reset job may count as available again (a file back, but changed, is no longer
    // measured against): the watch looks at every job.
    if (integrityCheck != nullptr)
        integrityCheck->checkAllJobs();
    triggerChange (4);
    return true;
}

void Core::clearForNextRun (Job& job)
{
    job.jobState = JobState::notProcessed;
    resetJobResults (job, false);
    const juce::ScopedLock jl (job.lock);
    job.analyzeBill.reset();
    // A failed job is processed again after a reset, like every other job.
    job.failureReason.clear();
    job.errorsOccured = false;
    job.lastUpdateTime = nowMs(); // after the last change: a view between them is renewed
}

void Core::applyQueuedReset (Job& job)
{
    if (resetsQueued.erase (&job) == 0)
        return;

    clearForNextRun (job);
    if (listedJob (job.identifier) == &job)
    {
        addRunCandidate (job);
        // A run started while the reset waited takes the job as its start would have.
        if ((runFlags.load() & (userRunActive | watchfolderRunActive)) != 0)
            addToProcessingQueue (job);
    }
    markRemainingTimeStale();
    triggerChange (4);
    promptScheduler.triggerAsyncUpdate();
}

void Core::removeJobs (const juce::Array<JobIdentifier>& ids)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The removal of every row of a long list is one click: what it costs here is a few steps
    // per job. The jobs leave the list, its views, counts and change log now; the indexes that
    // name them by input path, group stem and run order let go of each when it is deleted, a
    // slice per turn of the message loop, and pass over them until then (isListed). The list
    // is compacted in one pass: removing jobs one by one would shift it once per job.
    bool anyProcessed = false, anyWatchfolderJob = false;
    juce::Array<JobIdentifier> removedIds;
    {
        const juce::ScopedLock sl (lock);
        std::vector<Job*> leaving;
        leaving.reserve ((size_t) ids.size());
        for (auto id : ids)
        {
            auto* job = listedJob (id);
            if (job == nullptr)
                continue; // unknown, or named twice

            anyProcessed = anyProcessed || job->jobState.load() != JobState::notProcessed;
            anyWatchfolderJob = anyWatchfolderJob || job->isWatchfolderJob.load();
            listedJobsById.set (job->identifier.get(), nullptr);
            --numListedJobs;
            leaving.push_back (job);
        }

        if (leaving.empty())
            return;

        // Both are empty unless a run is active or a reset waits for a hold.
        if (! processingQueue.empty() || ! resetsQueued.empty())
            for (auto* job : leaving)
            {
                removeFromProcessingQueue (*job);
                resetsQueued.erase (job);
            }

        std::vector<JobUpdateStamp*> stamps;
        stamps.reserve (leaving.size());
        for (auto* job : leaving)
            stamps.push_back (&job->lastUpdateTime);
        changeLog.detach (stamps);

        removedJobs.ensureStorageAllocated (removedJobs.size() + (int) leaving.size());
        removedIds.ensureStorageAllocated ((int) leaving.size());
        for (auto* job : leaving)
        {
            removedJobs.add (job);
            removedIds.add (job->identifier);
        }

        // The jobs left are those still found under their identifier.
        if ((int) leaving.size() == jobs.size())
            jobs.clear (false);
        else
        {
            int kept = 0;
            for (int i = 0; i < jobs.size(); ++i)
                if (auto* job = jobs.getUnchecked (i); isListed (*job))
                    jobs.getRawDataPointer()[kept++] = job;
            jobs.removeRange (kept, jobs.size() - kept, false);
        }
    }

    if ((runFlags.load() & (userRunActive | watchfolderRunActive)) == 0 && anyProcessed)
        processingTimeSpans.clear();

    // The watch stops following their files.
    if (integrityCheck != nullptr)
        integrityCheck->jobsRemoved (removedIds);

    deleteRemovedJobs();

    startTimer (timerPeriodMs);
    triggerChange (3);

    if (anyWatchfolderJob)
        callListenersNow (3);

    runFlags |= removedJobsWaiting;
}

Job* Core::holdJob (JobIdentifier id)
{
    const juce::ScopedLock sl (lock);
    auto* job = findJob (id);
    if (job != nullptr)
        ++holds[job];
    return job;
}

void Core::releaseJob (Job* job)
{
    if (job == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    auto it = holds.find (job);
    if (it != holds.end() && --(it->second) <= 0)
    {
        holds.erase (it);
        applyQueuedReset (*job);
    }
}

bool Core::isJobHeld (const Job& job) const
{
    const juce::ScopedLock sl (lock);
    return job.inProcess.load() || holds.count (&job) != 0;
}

juce::Array<JobIdentifier> Core::getInProcessIdentifiers() const
{
    const juce::ScopedLock sl (lock);
    return inProcessIdentifiers;
}

int Core::getNumRemovedJobs() const
{
    const juce::ScopedLock sl (lock);
    return removedJobs.size() + (int) jobsToDelete.size();
}

int Core::getNumRunningWorkers() const
{
    return workerPool.getNumRunningWorkers();
}

int Core::getNumIdleWorkers() const
{
    return workerPool.getNumIdleWorkers();
}

//==============================================================================
void Core::addChangeListener (ChangeListener* listener)
{
    if (listener == nullptr || std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
        return;

    listeners.push_back (listener);
}

void Core::removeChangeListener (ChangeListener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void Core::triggerChange (int changeType)
{
    switch (changeType)
    {
        case 2: runStateNotifier.triggerAsyncUpdate(); break;
        case 3: jobListNotifier.triggerAsyncUpdate(); break;
        case 4: jobStateNotifier.triggerAsyncUpdate(); break;
        default: break;
    }
}

void Core::callListenersNow (int changeType)
{
    deliverChange (changeType);
}

void Core::deliverChange (int changeType)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Last registered first. A listener may remove itself (or others) meanwhile: the index is
    // pulled back to the list's new end so the walk never reaches past it.
    size_t i = listeners.size();
    while (i > 0)
    {
        listeners[i - 1]->coreChanged (changeType);
        --i;
        if (i > listeners.size())
            i = listeners.size();
    }
}

void Core::CoreChangeBroadcasterCallback::handleAsyncUpdate()
{
    core->deliverChange (changeType);
}

void Core::postToMessageThread (std::function<void (Core&)> fn)
{
    auto token = aliveToken;
    juce::MessageManager::callAsync ([token, fn = std::move (fn)] {
        if (auto* core = token->load())
            fn (*core);
    });
}

void Core::postReportErrorMessage (int count)
{
    postToMessageThread ([count] (Core& core) {
        core.ui().showDialog (2, reportDialogTitle,
                              count == 1 ? oneReportErrorMessage : manyReportErrorsMessage);
    });
}
