#pragma once
// The core: the composition of its parts, and what the interface sees of them (CoreView).
//
//   JobList      the jobs and everything kept beside them, their views, the core lock
//   JobImporter  files into jobs, multi-mono grouping                 (includes JobList)
//   RunReports   the reports of a run, on the report thread           (includes JobList)
//   Scheduler    runs, run order, queue and estimate, the workers     (includes JobList, RunReports)
//   Core         builds them, hands each call of the interface to its part, keeps the
//                settings, the notification, the tick, the watch folder and the integrity
//                watch, and stores and restores the state           (includes them all)
//
// Threads: the message thread (the tick, settings, commands, notification); the import
// thread, worker threads, the report thread and the integrity thread reach the parts
// directly, each part's header saying how. Only the parts take the core lock (the job list's);
// this class takes none of its own.
#include <juce_events/juce_events.h>

#include "core/CoreUserInterface.h"
#include "core/CoreView.h"
#include "core/settings/DSPSettings.h"
#include "core/settings/IOProvider.h"
#include "core/settings/InternalStateModul.h"
#include "core/import/JobImporter.h"
#include "core/jobs/JobList.h"
#include "core/jobs/OutputNameUpdate.h"
#include "core/run/RunReports.h"
#include "core/RunSettings.h"
#include "core/run/Scheduler.h"
#include "core/run/WorkerPool.h"

#include <atomic>
#include <memory>
#include <vector>

class IntegrityCheck;
class ReportManager;
class WatchFolder;

class Core : public CoreView,
             private juce::Timer,
             public juce::ChangeListener,
             public InternalStateModul,
             public IOProvider::Listener,
             private JobList::Events,
             private Scheduler::Host
{
public:
    static constexpr const char* modulName = "Core";
    static constexpr int timerPeriodMs = 250;
    static constexpr int removedJobsDeletedPerTurn = JobList::removedJobsDeletedPerTurn;
    static constexpr const char* watchfolderDialogTitle = "Watch folder";
    // Both bases name a ChangeListener: the interface's is meant.
    using ChangeListener = CoreView::ChangeListener;

    /** Attribute names of the "Core" element, in the order they are written. */
    struct Keys
    {
        static constexpr const char* numParallelWorkers = "numParallelWorkers";
        static constexpr const char* isProcessingWithNormalizing = "isProcessingWithNormalizing";
        static constexpr const char* detectMultiMonoFiles = "detectMultiMonoFiles";
        static constexpr const char* openSummaryWhenProcessingHasFinished = "openSummaryWhenProcessingHasFinished";
        static constexpr const char* disableSavingCompliantsOnScan = "disableSavingCompliantsOnScan";
        static constexpr const char* numOfWorkersAreRestricted = "numOfWorkersAreRestricted";
        static constexpr const char* watchfolderEnabled = "watchfolderEnabled";
    };

    /** The folder settings and the worker pool are not owned; both must outlive the core. */
    Core (IOProvider& ioProvider, WorkerPool& workerPool);
    ~Core() override;

    /** Second phase: grouping rules, child modules, listeners, the 250 ms timer. Always true. */
    bool initialise();
    /** The core's part of the application's shutdown, after the state tree was stored: a
        user run still active is stopped, the timer stops, "MeasureSettings" is detached. */
    void shutdown();
    /** The quit's first step: asks the core's own threads (the watch folder's scan, the
        integrity watch, the reports) to stop, without waiting for them. Message thread. */
    void askThreadsToStop();
    /** Waits up to timeoutMs in all (0: only a look) until the integrity watch and the report
        thread have ended; true when they have. A thread stuck in the file system is never
        killed. */
    bool waitForThreadsToEnd (int timeoutMs);
    /** The quit's end, after shutdown(), once every thread that works on jobs has ended and
        the stored list is written: a pass naming outputs touches no job any more, and every
        job goes at once (JobList::deleteEveryJob), deleted on a thread of its own; the list
        is empty from then on. Message thread. */
    void deleteEveryJob();

    // The parts ======================================================================
    JobList& getJobList() noexcept { return *jobList; }
    const JobList& getJobList() const noexcept { return *jobList; }
    Scheduler& getScheduler() noexcept { return *scheduler; }
    JobImporter& getImporter() noexcept { return *importer; }
    RunReports& getReports() noexcept { return *reports; }
    /** Created by initialise(); null before. */
    WatchFolder* getWatchFolder() const noexcept { return watchFolder.get(); }
    IntegrityCheck* getIntegrityCheck() const noexcept { return integrityCheck.get(); }

    // CoreView =======================================================================
    int getNumParallelWorkers() const noexcept override { return settings.numParallelWorkers.load(); }
    /** Clamped to 1 .. the number of logical processors. */
    void setNumParallelWorkers (int n) override;
    bool isNumOfWorkersRestricted() const noexcept override { return settings.numOfWorkersAreRestricted.load(); }
    void setNumOfWorkersRestricted (bool restricted) override { settings.numOfWorkersAreRestricted = restricted; }
    bool getDetectMultiMonoFiles() const noexcept override { return settings.detectMultiMonoFiles.load(); }
    void setDetectMultiMonoFiles (bool v) override { settings.detectMultiMonoFiles = v; }
    bool getDisableSavingCompliantsOnScan() const noexcept override { return settings.disableSavingCompliantsOnScan.load(); }
    void setDisableSavingCompliantsOnScan (bool v) override { settings.disableSavingCompliantsOnScan = v; }
    bool getOpenSummaryWhenProcessingHasFinished() const noexcept override { return settings.openSummaryWhenProcessingHasFinished.load(); }
    void setOpenSummaryWhenProcessingHasFinished (bool v) override { settings.openSummaryWhenProcessingHasFinished = v; }
    bool isWatchfolderEnabled() const noexcept override { return settings.watchfolderEnabled.load(); }
    /** On a change: on, the watch folder watches the watch-folder input folder; off, it stops. */
    void setWatchfolderEnabled (bool shouldBeEnabled) override;
    bool isProcessingWithNormalizing() const noexcept override { return settings.normalising.load(); }
    /** Switches between scan-only and normalise runs; a running user run goes on in the new mode. */
    void setProcessingWithNormalizing (bool normalise) override;
    int getNumLogicalProcessors() const noexcept override { return settings.numLogicalProcessors.load(); }
    DSPSettings& getDSPSettings() const noexcept override { return dspSettings; }
    IOProvider& getIOProvider() const noexcept override { return ioProvider; }
    ReportManager* getReportManager() const override { return reports->getReportManager(); }
    InternalStateModul& getStateModule() const noexcept override { return const_cast<Core&> (*this); }

    juce::uint16 getRunFlags() const noexcept override { return scheduler->getRunFlags(); }
    float getRunTimeEstimate() const noexcept override { return scheduler->getRemainingTimeEstimate(); }
    double getElapsedProcessingTime() const override { return scheduler->getElapsedProcessingTime(); }
    JobStatistics getJobStatistics() const override { return jobList->getJobStatistics(); }

    std::vector<JobView> getJobViews() const override { return jobList->getJobViews(); }
    std::optional<JobView> getJobView (JobIdentifier id) const override { return jobList->getJobView (id); }
    std::optional<JobSnapshot> getJobSnapshot (JobIdentifier id) const override { return jobList->getJobSnapshot (id); }
    std::vector<JobStamp> getJobStamps() const override { return jobList->getJobStamps(); }
    std::vector<JobView> getJobViews (const std::vector<JobIdentifier>& ids) const override { return jobList->getJobViews (ids); }
    int getNumJobs() const override { return jobList->getNumJobs(); }
    bool isJobListed (JobIdentifier id, juce::uint64 serial) const override { return jobList->isJobListed (id, serial); }
    juce::uint64 getJobChangeSequence() const override { return jobList->getJobChangeSequence(); }
    JobChanges getJobsChangedSince (juce::uint64& since) const override { return jobList->getJobsChangedSince (since); }
    JobChanges getJobsChangedSince (juce::uint64& since, size_t atMost) const override { return jobList->getJobsChangedSince (since, atMost); }
    std::vector<JobStamp> getJobStamps (int first, int end, int& identifierEnd) const override
    {
        return jobList->getJobStamps (first, end, identifierEnd);
    }
    juce::uint64 getNumJobViewsTaken() const noexcept override { return jobList->getNumJobViewsTaken(); }

    void startProcessing (bool userRun) override { scheduler->startProcessing (userRun); }
    void stopProcessing (bool userRun) override { scheduler->stopProcessing (userRun); }
    void setProcessingOrder (juce::Array<JobIdentifier> idsInOrder) override { scheduler->setProcessingOrder (std::move (idsInOrder)); }
    void awaitProcessingOrder() override { scheduler->awaitProcessingOrder(); }
    /** A run start's or a new order's walk of the list is left: no job is handed out yet. */
    bool isRunStarting() const noexcept { return scheduler->isRunStarting(); }
    /** Refused (false, nothing changed) while a run started by the user is active. */
    bool resetJobs() override;
    /** Once it returns, the jobs are gone from the views, counts, runs, imports and the
        stored list; one notification of type 3. Message thread. */
    void removeJobs (const juce::Array<JobIdentifier>& ids) override;
    void removeJob (JobIdentifier id) { removeJobs ({ id }); }
    ImportError importFiles (const juce::File& file, bool notify, bool isWatchfolderJob) override;
    ImportError importFileUnlessCancelled (const juce::File& file, const std::function<bool()>& cancelled) override;
    /** The watch folder's import: records the folder its input was listed in. */
    ImportError importFiles (const juce::File& file, bool notify, bool isWatchfolderJob, const juce::File& listedIn);
    void generateReport (JobIdentifier id, bool outputSide) override { reports->generateReport (id, outputSide); }
    void generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun) override;
    /** Recomputes the output paths of every job that is not a watch-folder job nor taken by a
        worker, on a thread of its own (OutputNameUpdate); type 4 follows once names are set.
        Message thread. */
    void updateOutputFilePaths() override;
    /** Output-name updates asked for and not yet ended. */
    int getNumOutputNameUpdatesPending() const { return outputNames->getNumPending(); }
    void triggerChange (int changeType) override;

    void setReportWriter (ReportWriter* writer) override { reports->setReportWriter (writer); }
    ReportWriter* getReportWriter() const override { return reports->getReportWriter(); }
    void setUserInterface (CoreUserInterface* ui) noexcept override { userInterface.store (ui); }
    void addChangeListener (ChangeListener* listener) override;
    void removeChangeListener (ChangeListener* listener) override;

    // The watch folder ===============================================================
    /** Why the watch folder does not watch although enabled (a refused folder pair), or ok.
        Each new refusal is also shown to the user once, as a dialog "Watch folder". The
        folders are checked on the watch folder's thread: after a change of the settings the
        result follows once that check has answered. */
    juce::Result getWatchfolderResult() const { return watchfolderResult; }
    /** The watch folder's check of its folders answered with a new outcome: refused (the
        watch then stops when the check followed a change of the settings), or fine again.
        Message thread. */
    void watchfolderFoldersChecked (const juce::Result& result);

    // InternalStateModul, the profiles, the folder settings ============================
    void restoreState (const juce::XmlElement& element) override;
    void saveState (juce::XmlElement& element) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void outputSettingsChanged() override;

    // Test seams =====================================================================
    /** Pretends the machine has this many logical processors. */
    void setNumLogicalProcessorsForTesting (int n);
    /** Runs the timer's work once, as the 250 ms tick would. */
    void runTimerTickForTesting() { timerCallback(); }
    bool isTickRunningForTesting() const { return isTimerRunning(); }
    /** Stops the 250 ms tick for good, so that only explicit ticks and hand-backs schedule. */
    void stopTimerForTesting()
    {
        tickStoppedForTesting = true;
        stopTimer();
    }

private:
    class ChangeNotifier : public juce::AsyncUpdater
    {
    public:
        ChangeNotifier (Core& owner, int type)
            : core (owner)
            , changeType (type)
        {}
        ~ChangeNotifier() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { core.deliverChange (changeType); }

    private:
        Core& core;
        int changeType;
    };

    /** The tick runs only while a run is active or removed jobs wait to be deleted. */
    void timerCallback() override;
    void deliverChange (int changeType);
    CoreUserInterface& ui() const noexcept;
    void postToMessageThread (std::function<void (Core&)> fn);
    /** Stores the watch folder's folder check; a refusal that differs is shown once. */
    void setWatchfolderResult (const juce::Result& result);
    /** Tells the integrity watch to follow the listed job's input files (the lock held). */
    void followInputs (Job& job);

    // JobList::Events (the lock held unless said)
    void jobListed (Job& job) override;
    void jobsLeaving (const std::vector<Job*>& jobs) override { scheduler->jobsLeaving (jobs); }
    void jobDeleting (const Job& job) override { scheduler->jobDeleting (job); }
    void jobsReset (const std::vector<Job*>& jobs) override { scheduler->jobsReset (jobs); }
    void resetsDone (bool anyReset) override;
    void queuedResetApplied (Job& job, bool listed) override { scheduler->queuedResetApplied (job, listed); }
    void groupChanged (Job& job) override;
    void filesToDelete (juce::Array<juce::File> files) override { reports->deleteFilesLater (std::move (files)); }
    void removedJobsDeleted() override { reports->releaseFreeMemoryLater(); }

    // Scheduler::Host
    void callListenersNow (int changeType) override { deliverChange (changeType); }
    void runStarted() override;
    void removeJobLater (JobIdentifier id) override;

    IOProvider& ioProvider;
    WorkerPool& workerPool;
    RunSettings settings;
    mutable DSPSettings dspSettings;
    std::atomic<CoreUserInterface*> userInterface { nullptr };
    std::vector<ChangeListener*> listeners;
    juce::Result watchfolderResult = juce::Result::ok();
    bool listeningToIOProvider = false;
    bool tickStoppedForTesting = false;
    // Lets messages posted to the message thread find out whether the core still exists.
    std::shared_ptr<std::atomic<Core*>> aliveToken;

    // The parts, in the order they are built; the job list outlives the others.
    std::unique_ptr<JobList> jobList;
    std::unique_ptr<RunReports> reports;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<JobImporter> importer;
    std::unique_ptr<IntegrityCheck> integrityCheck;
    std::unique_ptr<WatchFolder> watchFolder;
    std::unique_ptr<OutputNameUpdate> outputNames;

    ChangeNotifier runStateNotifier { *this, 2 };
    ChangeNotifier jobStateNotifier { *this, 4 };
    ChangeNotifier jobListNotifier { *this, 3 };

    JUCE_DECLARE_NON_COPYABLE (Core)
};
