#include "core/Core.h"

#include "core/CoreHosts.h"
#include "core/watch/IntegrityCheck.h"
#include "core/watch/WatchFolder.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace
{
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
    , ioProvider (io)
    , workerPool (workers)
    , aliveToken (std::make_shared<std::atomic<Core*>> (this))
{
    settings.numLogicalProcessors = juce::jmax (1, juce::SystemStats::getNumCpus());
    settings.numParallelWorkers = settings.numLogicalProcessors.load();

    jobList = std::make_unique<JobList> (static_cast<JobList::Events&> (*this));
    reports = std::make_unique<RunReports> (
        *jobList, [this] (int changeType) { triggerChange (changeType); }, [this]() -> CoreUserInterface& { return ui(); });
    scheduler = std::make_unique<Scheduler> (*jobList, *reports, workerPool, dspSettings, settings, static_cast<Scheduler::Host&> (*this));
    importer = std::make_unique<JobImporter> (*jobList, settings, [this] { triggerChange (3); });
    outputNames = std::make_unique<OutputNameUpdate> (*jobList, [this] { triggerChange (4); });
}

Core::~Core()
{
    aliveToken->store (nullptr);
    stopTimer();
    // Names still being worked out touch no job from now on (a pass hung on the disk is left
    // to the reaper).
    outputNames.reset();

    if (watchFolder != nullptr)
        watchFolder->stop();

    if (listeningToIOProvider)
        ioProvider.removeListener (this);
    dspSettings.removeChangeListener (this);

    // Stop every worker before anything it uses goes away: hand-backs still run through the
    // scheduler (reports, lists, notifiers). Workers are asked to stop and then waited for
    // until their threads have ended; none is killed, since it might be writing an output.
    workerPool.stopAndWaitForAll();

    // The integrity watch holds jobs while it checks them: it ends before any job is deleted,
    // and is waited for rather than killed (it may hold the core lock). Reports on demand:
    // queued ones are dropped, a running one is waited for (it may hold a job and the report
    // writer). Both use the parts: the wait is the only safe way to delete them. The quit
    // never comes here with a thread still running (KelvaneEngine::shutdown waits a bounded
    // time, and leaves the process when a thread outlived that).
    askThreadsToStop();
    if (integrityCheck != nullptr)
        while (! integrityCheck->waitForThreadToExit (1000))
            DBG ("Waiting for the integrity watch to end");
    reports->endThread();

    runStateNotifier.cancelPendingUpdate();
    jobStateNotifier.cancelPendingUpdate();
    jobListNotifier.cancelPendingUpdate();

    watchFolder.reset();
    integrityCheck.reset();
    importer.reset();
    scheduler.reset();
    reports.reset();
    jobList.reset();
}

bool Core::initialise()
{
    importer->addStandardGroupingRules();

    addChildModul (&dspSettings);
    dspSettings.addChangeListener (this);

    integrityCheck = std::make_unique<IntegrityCheck> (makeIntegrityJobSource (*this));
    watchFolder = std::make_unique<WatchFolder> (makeWatchFolderHost (*this)); // not started here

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
    if ((getRunFlags() & userRunActive) != 0)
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
    reports->askThreadToStop();
}

void Core::deleteEveryJob()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // No run looks at a job from now on: the scheduler's records of them are never read again.
    jassert (! scheduler->isRunActive());

    outputNames->end();
    scheduler->forgetEveryJob();
    jobList->deleteEveryJob();
}

bool Core::waitForThreadsToEnd (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);
    const auto left = [deadline] {
        return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
    };
    // (The framework's wait sleeps 2 ms before its first look: none is a look.)
    const bool integrityEnded = integrityCheck == nullptr
        || (timeoutMs == 0 ? ! integrityCheck->isThreadRunning() : integrityCheck->waitForThreadToExit (left()));
    const bool reportsEnded = reports->waitForThreadToEnd (left());
    return integrityEnded && reportsEnded;
}

//==============================================================================
void Core::setNumParallelWorkers (int n)
{
    settings.numParallelWorkers = juce::jlimit (1, settings.numLogicalProcessors.load(), n);
}

void Core::setWatchfolderEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled == settings.watchfolderEnabled)
        return;

    settings.watchfolderEnabled = shouldBeEnabled;
    outputSettingsChanged();
}

void Core::setProcessingWithNormalizing (bool normalise)
{
    const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
    if (normalise == settings.normalising.load())
        return;

    settings.normalising = normalise;
    scheduler->modeChanged();

    if ((getRunFlags() & userRunActive) != 0)
    {
        stopProcessing (true);
        startProcessing (true);
    }
    else
    {
        // A job not processed yet is named for what the new mode will write (a copy keeps
        // the input's extension, what is written is WAV); the names are worked out off this
        // thread, as the disk is asked whether each is free.
        jobList->setModeOfUnprocessedJobs (normalise);
        outputNames->update();
    }

    stateChanged ({});
    triggerChange (2);
}

CoreUserInterface& Core::ui() const noexcept
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* u = userInterface.load();
    return u != nullptr ? *u : silentUserInterface();
}

void Core::setNumLogicalProcessorsForTesting (int n)
{
    settings.numLogicalProcessors = juce::jmax (1, n);
    settings.numParallelWorkers = juce::jlimit (1, settings.numLogicalProcessors.load(), settings.numParallelWorkers.load());
}

//==============================================================================
void Core::restoreState (const juce::XmlElement& element)
{
    setNumParallelWorkers (element.hasAttribute (Keys::numParallelWorkers)
                               ? parseDecimalInt (element.getStringAttribute (Keys::numParallelWorkers))
                               : settings.numLogicalProcessors.load());

    setProcessingWithNormalizing (element.getBoolAttribute (Keys::isProcessingWithNormalizing, false));

    settings.detectMultiMonoFiles = element.getBoolAttribute (Keys::detectMultiMonoFiles, false);
    settings.openSummaryWhenProcessingHasFinished = element.getBoolAttribute (Keys::openSummaryWhenProcessingHasFinished, false);
    settings.disableSavingCompliantsOnScan = element.getBoolAttribute (Keys::disableSavingCompliantsOnScan, true);
    settings.numOfWorkersAreRestricted = element.getBoolAttribute (Keys::numOfWorkersAreRestricted, false);

    setWatchfolderEnabled (element.getBoolAttribute (Keys::watchfolderEnabled, false));
}

void Core::saveState (juce::XmlElement& element)
{
    element.setAttribute (Keys::numParallelWorkers, settings.numParallelWorkers.load());
    element.setAttribute (Keys::isProcessingWithNormalizing, isProcessingWithNormalizing() ? 1 : 0);
    element.setAttribute (Keys::detectMultiMonoFiles, settings.detectMultiMonoFiles ? 1 : 0);
    element.setAttribute (Keys::openSummaryWhenProcessingHasFinished, settings.openSummaryWhenProcessingHasFinished ? 1 : 0);
    element.setAttribute (Keys::disableSavingCompliantsOnScan, settings.disableSavingCompliantsOnScan ? 1 : 0);
    element.setAttribute (Keys::numOfWorkersAreRestricted, settings.numOfWorkersAreRestricted ? 1 : 0);
    element.setAttribute (Keys::watchfolderEnabled, settings.watchfolderEnabled ? 1 : 0);
}

void Core::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &dspSettings)
        return;

    // The jobs the workers take from now on take the changed profile; the jobs measured with
    // other values are reset, a slice per turn (the integrity watch, the listeners and the time
    // spans follow once they are: resetsDone).
    jobList->resetJobsMeasuredOtherwise (scheduler->publishCurrentProfile());
    triggerChange (2);
}

void Core::resetsDone (bool anyReset)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (anyReset)
    {
        // A reset job may count as available again (a file back, but changed, is no longer
        // measured against): the watch looks at every job.
        if (integrityCheck != nullptr)
            integrityCheck->checkAllJobs();
        scheduler->clearProcessingTimeSpans();
        triggerChange (4);
    }
    // A run that waited for the resets hands its jobs out now.
    scheduler->resetsDone();
}

void Core::outputSettingsChanged()
{
    if (watchFolder == nullptr)
        return;

    if (settings.watchfolderEnabled)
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

    if (settings.watchfolderEnabled)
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
bool Core::resetJobs()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A job a worker holds is reset when it is handed back (JobList::resetJobs).
    const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");

    if ((getRunFlags() & userRunActive) != 0)
        return false;

    // A slice per turn on a long list; resetsDone follows once every job is reset.
    scheduler->clearProcessingTimeSpans();
    jobList->resetJobs();
    triggerChange (4);
    return true;
}

void Core::removeJobs (const juce::Array<JobIdentifier>& ids)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The removed jobs' own locks are taken only once no thread holds the job.
    const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");

    const auto removal = jobList->removeJobs (ids);
    if (removal.ids.isEmpty())
        return;

    if (! scheduler->isRunActive() && removal.anyProcessed)
        scheduler->clearProcessingTimeSpans();

    // The watch stops following their files.
    if (integrityCheck != nullptr)
        integrityCheck->jobsRemoved (removal.ids);

    jobList->deleteRemovedJobs();

    startTimer (timerPeriodMs);
    triggerChange (3);

    if (removal.anyWatchfolderJob)
        deliverChange (3);

    scheduler->setRemovedJobsWaiting (true);
}

ImportError Core::importFiles (const juce::File& file, bool notify, bool isWatchfolderJob)
{
    return importer->importFiles (file, notify, isWatchfolderJob);
}

ImportError Core::importFileUnlessCancelled (const juce::File& file, const std::function<bool()>& cancelled)
{
    return importer->importFiles (file, false, false, {}, cancelled);
}

ImportError Core::importFiles (const juce::File& file, bool notify, bool isWatchfolderJob, const juce::File& listedIn)
{
    return importer->importFiles (file, notify, isWatchfolderJob, listedIn);
}

void Core::generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun)
{
    reports->generateSummaryReport (ids, scanRun, true, true);
}

void Core::updateOutputFilePaths()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Every name asks the disk: never here, where a share that stopped answering would hold
    // the window.
    outputNames->update();
}

//==============================================================================
void Core::timerCallback()
{
    const auto flags = getRunFlags();

    if ((flags & (userRunActive | watchfolderRunActive)) != 0)
    {
        scheduler->tick();
    }
    else if ((flags & removedJobsWaiting) != 0)
    {
        const CoreLock::MessageThreadMayTake mayTake ("deleting removed jobs no thread holds");
        if (jobList->deleteRemovedJobs())
            scheduler->setRemovedJobsWaiting (false);
        triggerChange (4);
    }

    // (a run's start and a removal start it again)
    if ((getRunFlags() & (userRunActive | watchfolderRunActive | removedJobsWaiting)) == 0)
        stopTimer();
}

void Core::runStarted()
{
    if (! tickStoppedForTesting && ! isTimerRunning())
        startTimer (timerPeriodMs);
}

void Core::removeJobLater (JobIdentifier id)
{
    postToMessageThread ([id] (Core& core) {
        juce::StringArray keptForTheirWriters;
        const CoreLock::MessageThreadMayTake mayTake ("a watch-folder job its worker has handed back");
        if (auto* job = core.jobList->listedJob (id))
        {
            const juce::ScopedLock sl (job->lock);
            keptForTheirWriters = job->inputsKeptForTheirWriters;
        }
        core.removeJobs ({ id });
        // A file of the same name that arrived meanwhile was refused as a job's, and an input
        // kept because its writer was not done: each offered again.
        if (core.watchFolder != nullptr)
            core.watchFolder->watchJobLeft (keptForTheirWriters);
    });
}

void Core::jobListed (Job& job)
{
    scheduler->jobListed (job);
    // A job being listed: no worker has taken it yet.
    const CoreLock::MessageThreadMayTake mayTake ("a job just listed, not taken yet");
    followInputs (job);
}

void Core::groupChanged (Job& job)
{
    scheduler->groupChanged (job);
    // Another file to follow. A group takes a member only while no worker processes it (seen
    // under the core lock, held since), and the importer holds the job's lock already.
    const CoreLock::MessageThreadMayTake mayTake ("a group that took another member: no worker processes it, and its lock is already held here");
    followInputs (job);
}

void Core::followInputs (Job& job)
{
    if (integrityCheck == nullptr)
        return;

    juce::Array<juce::File> files;
    bool lookAtIt;
    {
        // (the caller says why the message thread may take the job's lock here)
        const juce::ScopedLock jl (job.lock);
        files = getInputFilePaths (job.fileLocations);
        // Marks that presence alone would not keep as they are.
        lookAtIt = ! job.inputAvailable.load() || (job.jobState.load() & JobState::inputChanged) != 0
            || (job.analyzeBill != nullptr && ! job.analyzeBill->files.isEmpty());
    }
    integrityCheck->jobListed (job.identifier, files, lookAtIt);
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

void Core::postToMessageThread (std::function<void (Core&)> fn)
{
    auto token = aliveToken;
    juce::MessageManager::callAsync ([token, fn = std::move (fn)] {
        if (auto* core = token->load())
            fn (*core);
    });
}
