#pragma once
// The centre of the processing side: owns the job list and every job, the processing queue,
// the worker pools, the processing profiles and the grouping rules; runs and schedules jobs;
// tells the user interface about its changes.
//
// Threads: the message thread (timer, scheduling, settings, removal, notification), the
// import thread (addJob, reading the job list), worker threads (hand-back), the report
// thread and the integrity thread. The core lock (getLock) guards the processing queue, the
// job list, the in-process identifiers, the removed jobs, the identifier set and the worker
// lists. It is never held while waiting for a thread, calling listeners or asking the disk
// (nor is a job's lock). Lock order: the core lock before a job's own lock.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "core/CoreUserInterface.h"
#include "core/CoreView.h"
#include "core/DSPSettings.h"
#include "core/FileGroupingRule.h"
#include "core/FileImport.h"
#include "core/FileModTime.h"
#include "core/IOProvider.h"
#include "core/InternalStateModul.h"
#include "core/Job.h"
#include "core/JobView.h"
#include "core/ListedJobTable.h"
#include "core/ReportResult.h"
#include "core/TaskThread.h"
#include "core/WorkerPool.h"
#include "chain/StreamInfo.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class IntegrityCheck;
class ReportManager;
class WatchFolder;

//==============================================================================
/** The result of checking an input audio file: the error (code 0 and no file when
    readable), the open reader, the stream description and which file the reader reads
    (its descriptor's device, inode, size and change time at the open). */
struct AudioFileCheckResult
{
    ImportError error;
    std::unique_ptr<juce::AudioFormatReader> reader;
    StreamInfo streamInfo;
    FileModTime::Info opened;
};

/** Opens the file with the framework's readers and describes its stream. Any thread. */
AudioFileCheckResult checkInputAudioFile (const juce::File& file);

/** When the file cannot be opened because the process or the system has no file descriptor
    left: why, in words; otherwise (it opens, or fails for another reason) empty. */
juce::String describeDescriptorShortage (const juce::File& file);

//==============================================================================
class Core : private juce::Timer,
             public juce::ChangeListener,
             public WorkerListener,
             public InternalStateModul,
             public IOProvider::Listener
{
public:
    static constexpr const char* modulName = "Core";
    static constexpr int timerPeriodMs = 250;

    /** Run flags (getRunFlags). */
    using RunFlag = CoreView::RunFlag;
    static constexpr RunFlag userRunActive = CoreView::userRunActive;
    static constexpr RunFlag watchfolderRunActive = CoreView::watchfolderRunActive;
    static constexpr RunFlag removedJobsWaiting = CoreView::removedJobsWaiting;

    /** Dialog texts of the core. */
    static constexpr const char* reportDialogTitle = "Create file report";
    static constexpr const char* oneReportErrorMessage = "There was an error trying to write report.";
    static constexpr const char* manyReportErrorsMessage = "There were multiple errors trying to write reports.";
    static constexpr const char* watchfolderDialogTitle = "Watch folder";
    static constexpr const char* summaryDialogTitle = "Create summary report";
    static constexpr const char* nothingToSummariseMessage = "There is nothing to report: none of these jobs has been processed in this mode yet.";
    static constexpr const char* summaryNotWrittenMessage = "The summary report could not be written.";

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

    //==============================================================================
    // The types the interface shares (core/CoreView.h).
    using ChangeListener = CoreView::ChangeListener;
    using ReportWriter = CoreView::ReportWriter;
    using JobStatistics = CoreView::JobStatistics;

    struct TimeSpan
    {
        juce::int64 start = 0;
        juce::int64 stop = 0; // 0 while open
    };

    //==============================================================================
    /** The folder settings and the worker pool are not owned; both must outlive the core. */
    Core (IOProvider& ioProvider, WorkerPool& workerPool);
    ~Core() override;

    /** Second phase: grouping rules, child modules, listeners, the 250 ms timer. Always true. */
    bool initialise();

    /** The core's part of the application's shutdown, after the state tree was stored: a
        user run still active is stopped, the timer stops, "MeasureSettings" is detached. */
    void shutdown();

    /** The quit's first step: asks the core's own threads (the watch folder's scan, the
        integrity watch, the reports on demand) to stop, without waiting for them. The watch
        folder stays enabled; the integrity watch is not started again. Message thread. */
    void askThreadsToStop();
    /** Waits up to timeoutMs in all until the integrity watch and the report thread have
        ended; true when they have. A thread stuck in the file system is never killed. */
    bool waitForThreadsToEnd (int timeoutMs);

    // Settings ====================================================================
    int getNumParallelWorkers() const noexcept { return numParallelWorkers.load(); }
    /** Clamped to 1 .. the number of logical processors. */
    void setNumParallelWorkers (int n);
    bool isNumOfWorkersRestricted() const noexcept { return numOfWorkersAreRestricted.load(); }
    void setNumOfWorkersRestricted (bool restricted) { numOfWorkersAreRestricted = restricted; }
    bool getDetectMultiMonoFiles() const noexcept { return detectMultiMonoFiles.load(); }
    void setDetectMultiMonoFiles (bool v) { detectMultiMonoFiles = v; }
    bool getDisableSavingCompliantsOnScan() const noexcept { return disableSavingCompliantsOnScan.load(); }
    void setDisableSavingCompliantsOnScan (bool v) { disableSavingCompliantsOnScan = v; }
    bool getOpenSummaryWhenProcessingHasFinished() const noexcept { return openSummaryWhenProcessingHasFinished.load(); }
    void setOpenSummaryWhenProcessingHasFinished (bool v) { openSummaryWhenProcessingHasFinished = v; }
    bool isWatchfolderEnabled() const noexcept { return watchfolderEnabled.load(); }
    /** On a change: on, the watch folder watches the watch-folder input folder; off, it stops. */
    void setWatchfolderEnabled (bool shouldBeEnabled);
    /** Why the watch folder does not watch although enabled (a refused folder pair), or ok.
        Each new refusal is also shown to the user once, as a dialog "Watch folder". The
        folders are checked on the watch folder's thread: after a change of the settings the
        result follows once that check has answered. */
    juce::Result getWatchfolderResult() const { return watchfolderResult; }
    /** The watch folder's check of its folders answered with a new outcome: refused (the
        watch then stops when the check followed a change of the settings), or fine again.
        Message thread. */
    void watchfolderFoldersChecked (const juce::Result& result);
    bool isProcessingWithNormalizing() const noexcept { return isProcessingWithNormalizingFlag.load(); }
    /** Switches between scan-only and normalise runs; a running user run goes on in the new mode. */
    void setProcessingWithNormalizing (bool normalise);

    juce::uint16 getRunFlags() const noexcept { return runFlags.load(); }
    float getRemainingTimeEstimate() const noexcept { return remainingTimeEstimate.load(); }
    /** The estimated duration of the whole run in seconds (elapsed plus remaining work), -1
        while there is none; renewed on the 250 ms timer. What the table's footer shows. */
    float getRunTimeEstimate() const noexcept { return remainingTimeEstimate.load(); }
    /** Seconds of processing in the recorded time spans. */
    double getElapsedProcessingTime() const;

    DSPSettings& getDSPSettings() noexcept { return dspSettings; }
    /** The report settings of the attached report writer; null without one. */
    ReportManager* getReportManager() const;
    const std::vector<FileGroupingRule>& getGroupingRules() const noexcept { return groupingRules; }
    IOProvider& getIOProvider() noexcept { return ioProvider; }
    /** Created by initialise(); null before. */
    WatchFolder* getWatchFolder() const noexcept { return watchFolder.get(); }
    IntegrityCheck* getIntegrityCheck() const noexcept { return integrityCheck.get(); }

    /** The number of logical processors, the upper worker limit. */
    int getNumLogicalProcessors() const noexcept { return numLogicalProcessors.load(); }

    // Seams =======================================================================
    /** The report writers; null (the default) writes no reports. Not owned. Waits until no
        thread is using the previous writer, so that it may be deleted afterwards. */
    void setReportWriter (ReportWriter* writer);
    ReportWriter* getReportWriter() const;
    /** The dialogs and file opening of the user interface; null restores the silent default. Not owned. */
    void setUserInterface (CoreUserInterface* ui) noexcept;

    // Jobs ========================================================================
    // The job records themselves, for the core's own parts (import, workers, integrity
    // watch, stored job list) and tests. The interface and the reports use the views and
    // commands further down instead.

    /** The recursive core lock. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }
    /** The job list; read it only while holding getLock(). */
    const juce::OwnedArray<Job>& getJobs() const noexcept { return jobs; }
    /** A copy of the job list's pointers, taken under the lock. The jobs stay valid only
        while the caller is on the message thread or holds a job (holdJob). */
    juce::Array<Job*> getJobsSnapshot() const;
    /** The job with this identifier in the job list, or null. Under the lock. */
    Job* findJob (JobIdentifier id) const;

    /** Registers a finished job: lowest free identifier, rowIndex = identifier, addedTime =
        now, the next serial, appended to the list. Takes ownership. Triggers nothing. Its
        input paths must be set: they are indexed for the import's duplicate check. */
    void addJob (Job* job);
    /** Takes the job out of the list (deleted once no thread holds it). Message thread. */
    void removeJob (JobIdentifier id);
    /** Deletes every removed job that no thread holds (its identifier free at once, the job
        itself deleted at most removedJobsDeletedPerTurn per turn of the message loop); true
        when none is left. Message thread. */
    bool deleteRemovedJobs();
    static constexpr int removedJobsDeletedPerTurn = 500;
    JobStatistics getJobStatistics() const;
    /** How many jobs are listed. Any thread. */
    int getNumJobs() const;
    /** Whether the job with this identifier and serial is still listed. Any thread. */
    bool isJobListed (JobIdentifier id, juce::uint64 serial) const;

    // Views and commands of the interface ============================================
    // The interface reads jobs only through these copies and changes them only through the
    // commands below; it never locks a Job or writes its fields. Message thread unless said.

    /** Every job of the list, in list order, each viewed under its lock. Any thread. */
    std::vector<JobView> getJobViews() const;
    /** The view of one job; none when it has left the list. Any thread. */
    std::optional<JobView> getJobView (JobIdentifier id) const;
    /** The snapshot of one job (for its reports); none when it has left the list. Any thread. */
    std::optional<JobSnapshot> getJobSnapshot (JobIdentifier id) const;
    /** Identifier and change stamp of every job, in list order: what a table needs to see
        which rows came, went or changed since it last looked. Any thread. */
    std::vector<JobStamp> getJobStamps() const;
    /** The position of the job change log now: read it before getJobStamps() and pass it to
        getJobsChangedSince() later to learn what changed after the stamps. Any thread. */
    juce::uint64 getJobChangeSequence() const;
    using JobChanges = CoreView::JobChanges;
    /** The jobs changed (and gone) after the log position `since`, which is moved to the
        log's position. Costs what changed, not what is listed. Any thread. */
    JobChanges getJobsChangedSince (juce::uint64& since) const;
    /** The views of the listed jobs among these identifiers, in the given order (identifiers
        no longer listed are left out). Any thread. */
    std::vector<JobView> getJobViews (const std::vector<JobIdentifier>& ids) const;
    /** How many job views the core has made for its readers (getJobView, getJobViews):
        what a reader's refresh cost. Any thread. */
    juce::uint64 getNumJobViewsTaken() const noexcept { return jobViewsTaken.load(); }
    /** Gives each listed job its position in the list as processing order (the first 0);
        jobs not listed keep theirs. The table calls it with its rows in display order when a
        run is about to start (change type 0). */
    void setProcessingOrder (const juce::Array<JobIdentifier>& idsInOrder);
    /** Clears the state, results, failure and record of analysed files of every job, and the
        elapsed processing time; triggers type 4. A job held meanwhile (its report, an
        integrity pass, a worker that is still ending) is cleared when its last hold ends, and
        no run takes it before; a watch-folder job being processed is left alone (it leaves
        the list when done). Refused (false, nothing changed) while a run started by the user
        is active. */
    bool resetJobs();
    /** Removes the jobs with these identifiers (a list captured before the call); unknown
        identifiers are ignored. One pass over the list whatever their number, a few steps per
        job, and one notification of type 3; once it returns, the jobs are gone from the views,
        counts, runs, imports and the stored list. Message thread. */
    void removeJobs (const juce::Array<JobIdentifier>& ids);

    /** Keeps a job from being deleted while another thread (a report, the integrity watch)
        works on it. Returns the job of that identifier, held, or null. */
    Job* holdJob (JobIdentifier id);
    void releaseJob (Job* job);
    bool isJobHeld (const Job& job) const;

    juce::Array<JobIdentifier> getInProcessIdentifiers() const;
    /** Removed jobs not yet deleted: those held, and those waiting for their turn. */
    int getNumRemovedJobs() const;
    int getNumRunningWorkers() const;
    int getNumIdleWorkers() const;
    int getNumWorkersCreated() const { return workerPool.getNumWorkersCreated(); }

    // Import (core/CoreImport.cpp) ================================================
    /** Turns one file into a job, or joins it to a multi-mono group; notify triggers type 3.
        A path that is not exact UTF-8 is refused (code 2, "<path shown escaped>: the file
        name is not valid UTF-8"). A watch-folder job records the watch folder its input was
        listed in (resolved): `listedIn`, or when none is given the watch-folder setting. */
    ImportError importFiles (const juce::File& file, bool notify, bool isWatchfolderJob, const juce::File& listedIn = {});
    /** Copies the first grouping rule that matches the job's input file into the job. */
    void assignGroupingRule (Job& job) const;
    /** Whether two paths lead to one file, as the disk said, by (member path, new file). */
    using SameFileAnswers = std::map<std::pair<juce::String, juce::String>, bool>;
    using SameFileQuestions = std::vector<std::pair<juce::String, juce::String>>;
    /** The job a new mono file would join, or null. Called under the core lock. Whether a
        member path of other letter case leads to the file is looked up in `sameFile`; when
        not there, the pair is added to `questions` (for the caller to ask the disk once the
        lock is released, then search again) and that job does not fit for now. Without
        `questions` the disk is asked at once (tests). */
    Job* findGroupCandidate (const juce::File& file, const StreamInfo& info, const SameFileAnswers* sameFile = nullptr,
                             SameFileQuestions* questions = nullptr) const;
    /** Adds the file to the job's multi-mono group (core lock held). The group's output names
        are left to the caller: generateOutputFilePath asks the disk, never under the lock. */
    void joinGroup (Job& job, const juce::File& file);

    // Runs ========================================================================
    void startProcessing (bool userRun);
    void stopProcessing (bool userRun);
    /** The scheduler; the timer calls it while a run is active. It only wakes workers, as
        many as there are jobs to take and room for them: each worker takes its job and opens
        it on its own thread. It never asks the disk. Message thread. */
    void processQueue();
    void updateRemainingTimeEstimate();
    double sumTimeSpansInSeconds (size_t first, size_t last) const;
    const std::vector<TimeSpan>& getProcessingTimeSpans() const noexcept { return processingTimeSpans; }
    /** A job's input availability or bit 32 may have changed outside the core (the integrity
        watch): the scheduler looks at every job again, and the interface is told (type 4). */
    void jobInputsChanged();
    /** Recomputes the output paths of every job that is not a watch-folder job. */
    void updateOutputFilePaths();
    /** Writes one per-file report of the job on the report thread and opens it. */
    void generateReport (JobIdentifier id, bool outputSide);
    /** Writes the summary report of these jobs on the report thread; then, on the message
        thread, opens it (when asked to) or says in a dialog why it was not written. A summary
        of nothing is said only when sayWhenNothingToReport (the user asked for it). */
    void generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun, bool openWhenWritten,
                                bool sayWhenNothingToReport);

    // Notification ================================================================
    void addChangeListener (ChangeListener* listener);
    void removeChangeListener (ChangeListener* listener);
    /** Triggers the notifier of type 2, 3 or 4 (any thread). */
    void triggerChange (int changeType);

    // WorkerListener ==============================================================
    void workerStateChanged (Worker* worker) override;
    void workerHasFinished (Worker* worker) override;
    void workerJobHasFinished (Job* job) override;

    // InternalStateModul ==========================================================
    void restoreState (const juce::XmlElement& element) override;
    void saveState (juce::XmlElement& element) override;

    // juce::ChangeListener (the profiles) =========================================
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // IOProvider::Listener ========================================================
    void outputSettingsChanged() override;

    // Test seams ==================================================================
    /** Pretends the machine has this many logical processors. */
    void setNumLogicalProcessorsForTesting (int n);
    /** Runs the timer's work once, as the 250 ms tick would. */
    void runTimerTickForTesting() { timerCallback(); }
    /** Whether the 250 ms tick is running. */
    bool isTickRunningForTesting() const { return isTimerRunning(); }
    /** Tasks queued or running on the report thread (reports, summaries). */
    int getNumPendingReportTasksForTesting() const;
    /** Stops the 250 ms tick for good, so that only explicit ticks and hand-backs schedule. */
    void stopTimerForTesting()
    {
        tickStoppedForTesting = true;
        stopTimer();
    }

    class CoreChangeBroadcasterCallback : public juce::AsyncUpdater
    {
    public:
        CoreChangeBroadcasterCallback (Core& owner, int type)
            : core (&owner)
            , changeType (type)
        {}
        ~CoreChangeBroadcasterCallback() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

        Core* core;
        int changeType;
    };

    /** Deletes the next slice of jobsToDelete on the message thread, and asks again while
        any are left. */
    class RemovedJobDisposer : public juce::AsyncUpdater
    {
    public:
        explicit RemovedJobDisposer (Core& owner)
            : core (owner)
        {}
        ~RemovedJobDisposer() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

    private:
        Core& core;
    };

    /** Schedules on the message thread as soon as a run starts or a worker was handed back
        (it found no job to take: the run may be over, or a job left for it), so that this is
        seen then rather than at the next tick. Coalesces. */
    class PromptScheduler : public juce::AsyncUpdater
    {
    public:
        explicit PromptScheduler (Core& owner)
            : core (owner)
        {}
        ~PromptScheduler() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

    private:
        Core& core;
    };

private:
    /** The tick runs only while a run is active or removed jobs wait to be deleted: an idle
        core wakes nothing. */
    void timerCallback() override;
    bool tickStoppedForTesting = false;

    /** The profile a job started now takes: a shared copy of the current profile, which is
        also published for the workers that take their next jobs themselves. Message thread. */
    std::shared_ptr<ProcessingProfile> copyOfCurrentProfile();
    /** The copy last published by the message thread. Any thread. */
    std::shared_ptr<ProcessingProfile> profileForWorkers() const;
    /** The scheduler may take the job now. */
    bool isEligible (const Job& job) const;
    /** The job is one the active runs are to process (possibly once its report is written). */
    bool wantsProcessing (const Job& job) const;
    bool isPending (const Job& job) const; // under the core lock

    // The scheduler's view of the job list (all under the core lock). Every job that may be
    // eligible or pending and is not being processed is a run candidate, ordered by its row
    // index (then identifier); a candidate found with nothing left to do is dropped. Events
    // that may make a dropped job wanted again mark the candidates stale, and they are
    // rebuilt from the list once. So a job start costs a look at the front of the order
    // rather than a sort and a walk of the whole list. A job's place is kept in the job
    // (Job::scheduling) and each set's order in one array, filled in row order by a rebuild:
    // a rebuild over many jobs allocates nothing per job. A candidate taken or dropped leaves
    // its entry behind, to return to it; one placed out of order (a row moved since) goes to
    // a small ordered map beside the array. A removed job stays a candidate until it is
    // deleted (or is dropped when the scheduler finds it), and gives its place up to a listed
    // job that comes with the same key.
    using RunOrderKey = std::pair<int, juce::int32>; // rowIndex when listed, identifier
    void addRunCandidate (Job& job);
    void removeRunCandidate (const Job& job);
    /** A candidate whose row moved (or whose kind changed) goes to its new place (the lock held). */
    void rekeyRunCandidate (Job& job);
    /** What rebuildRunCandidatesIfStale would make of one job: a candidate re-keyed when its
        row moved, a pending job that is no candidate added (the lock held). */
    void refreshRunCandidate (Job& job);
    /** Sorts the job list when its order may have changed. */
    void sortJobListIfStale();
    /** Rebuilds the run candidates from the job list when they are stale. */
    void rebuildRunCandidatesIfStale();
    /** The first candidate of the set (0 user jobs, 1 watch-folder jobs) that passes the
        test, dropping those found not pending on the way; null when none. */
    Job* firstRunCandidate (int set, bool eligibleOnly);
    bool isRunCandidate (const Job& job) const noexcept
    {
        return job.scheduling.generation == runCandidateGeneration && job.scheduling.candidate;
    }
    /** The place a candidate was given (the lock held). */
    static RunOrderKey runOrderKeyOf (const Job& job) noexcept
    {
        return { job.scheduling.row, job.scheduling.identifier };
    }
    /** The listed job with this identifier, or null (under the core lock). */
    Job* listedJob (JobIdentifier id) const;
    /** Whether the job is still listed: a removed job keeps its place in the indexes below
        until it is deleted, and is passed over meanwhile (under the core lock). */
    bool isListed (const Job& job) const { return listedJob (job.identifier) == &job; }

    // The remaining-time sums over the processing queue: the jobs not being processed keep
    // their share until they are started or handed back; only running jobs are read each time.
    // A queued job keeps its share and its slot in the queue in Job::scheduling.
    struct QueuedWork
    {
        double total = 0.0, done = 0.0;
    };
    QueuedWork measureQueuedWork (const Job& job, bool normalising) const;
    /** Measures every queued job's share again when they are stale or were measured for the
        other mode (the lock held). */
    void refreshQueuedWorkIfStale (bool normalising);
    void addToProcessingQueue (Job& job);
    void removeFromProcessingQueue (const Job& job);
    /** The queued job was given to a worker (true) or handed back (false). */
    void setQueuedJobRunning (const Job& job, bool running);
    /** Recomputes every queued job's share on the next estimate. */
    void markRemainingTimeStale();

    // The index of the jobs' input files (every member of a group), for the import's
    // duplicate check (under the core lock). A removed job leaves it when it is deleted, a
    // slice per turn: until then its entries are there but do not count.
    struct PathHash
    {
        // Not noexcept on purpose: the standard library then keeps each entry's hash, and a
        // regrowth of the index (at about 53,000 paths, under the core lock) relinks the
        // entries instead of hashing every path again, which held the lock for 23-59 ms.
        size_t operator() (const juce::String& s) const
        {
            return std::hash<std::string_view>() (std::string_view (s.toRawUTF8(), s.getNumBytesAsUTF8()));
        }
    };
    /** Tells the integrity watch to follow the listed job's input files (under the core lock). */
    void followInputs (Job& job);
    struct InputPathJobs
    {
        const Job* first = nullptr;
        std::vector<const Job*> others; // rare: the same file in more than one job
    };
    void indexInputPaths (const Job& job, bool add);
    bool isListedInput (const juce::String& fullPath) const;
    /** A removed job leaves the indexes that still name it, before it is deleted (under the core lock). */
    void unindexRemovedJob (Job& job);

    // The index of the listed jobs that carry a grouping rule, by the stem their rule gives
    // them (the group's base path in capitals: bases match ignoring case), so that a new mono
    // file looks only at the jobs of its own stem rather than at every job (under the core
    // lock). A job keeps the key it was indexed under until it leaves the index; a removed
    // job leaves it when it is deleted, and is passed over until then.
    struct GroupStemEntry
    {
        juce::String key;
        size_t rule = 0; // its slot in groupStemRules
    };
    struct CountedRule
    {
        FileGroupingRule rule;
        int jobs = 0;
    };
    void indexGroupStem (Job& job, bool add);
    /** Steps 4 and 5 of a worker's hand-back with no job: back to the idle list. */
    void handWorkerBack (Worker* worker);
    /** Builds the job's source (and sink for a normalise job); fails with the reason when an
        input file cannot be read or no output can be prepared. */
    juce::Result prepareJobForStart (Job& job);
    /** The next job of the active runs, by the run order, taken for a worker: in process, held
        and among the in-process identifiers; null when none is eligible now. Any thread. */
    Job* takeNextJob (Worker* forWorker = nullptr);
    Job* takeNextCandidate (Worker* forWorker); // takeNextJob's part under the core lock
    /** Workers woken to take their own job that have not looked for it yet (core lock). */
    std::vector<Worker*> wakingWorkers;
    /** Forgets a woken worker: it has looked for its job (core lock held). */
    void forgetWakingWorker (Worker& worker);
    /** The number of the set's candidates (0 user jobs, 1 watch-folder jobs) the scheduler
        may take now, counting no further than atMost; nothing is dropped (core lock held). */
    int countEligibleRunCandidates (int set, int atMost) const;
    /** The workers processQueue wakes now (core lock held). */
    int workersToWake() const;
    /** What a taken job gets before its worker starts on it: the run's settings, its output
        path and profile, its opened inputs (prepareJobForStart). Any thread; the disk is
        asked, so on a worker's thread where it can be. */
    juce::Result setUpJobForStart (Job& job, std::shared_ptr<ProcessingProfile> profile);
    /** A taken job that cannot start fails with the reason: its reports are written, its
        identifier and candidacy given back. */
    void failJobAtStart (Job& job, const juce::String& reason);
    /** Closes the inputs and outputs a taken job opened for a start that did not happen. */
    static void closeJobAfterFailedStart (Job& job);
    /** From a worker's hand-back, on its thread: gives it the next job (taken, set up and
        prepared here) when the run has one and the worker limit allows; false when the
        worker is to be handed back. */
    bool continueWithNextJob (Worker& worker);
    /** The per-file reports of a finished job, when they are due (any thread but the
        message thread: writing may take long). Marks the job with the report bit meanwhile. */
    void writePerFileReports (Job& job);
    /** What follows a job's end, on the thread that ended it: reset of a stopped job, its
        reports, its identifier out of the in-process list (the last even when the rest
        throws: the job then fails with the reason). */
    void finishJob (Job& job);
    /** finishJob's part before the reports: inputs and outputs closed, a stopped job reset. */
    void settleFinishedJob (Job& job);
    /** Fails the job for the exception being handled (call inside a catch block). */
    static void failJobOnException (Job& job, const char* during) noexcept;
    /** Gives up one hold of a job when it goes out of scope. */
    struct ScopedHoldRelease
    {
        Core& core;
        Job* job;
        ~ScopedHoldRelease() { core.releaseJob (job); }
    };
    /** Gives up one hold of the job (core lock held). */
    void dropHold (Job* job);
    /** Deletes one slice of jobsToDelete (each job leaving the indexes first), and asks for
        the next while any are left; true when no removed job is left. Message thread. */
    bool deleteSliceOfRemovedJobs();
    /** What a reset does to one job (core lock held). */
    void clearForNextRun (Job& job);
    /** Resets the job now when a reset waits for its holds to end (core lock held, no hold left). */
    void applyQueuedReset (Job& job);
    /** writePerFileReports on the report thread for a job that could not be started. */
    void writeFailureReportsOnPool (Job* job);
    /** Remembers a written report in the job (its input or output side). */
    static void recordReportFile (Job& job, const ReportResult& result, bool scanSide);
    void endOfRun();
    /** Gives the memory the run's workers freed back to the system, on the report
        thread (it may take a while with many jobs listed). */
    void releaseFreeMemoryLater();
    /** Deletes the files (temporary outputs of deleted jobs) on the report thread. */
    void deleteFilesLater (juce::Array<juce::File> files);
    void callListenersNow (int changeType);
    void deliverChange (int changeType);
    void postReportErrorMessage (int count);
    /** Stores the watch folder's folder check; a refusal that differs from the stored one
        is shown once. */
    void setWatchfolderResult (const juce::Result& result);
    void postToMessageThread (std::function<void (Core&)> fn);
    CoreUserInterface& ui() const noexcept;
    void writeReportOnPool (Job* job, bool outputSide);
    void writeSummaryReportOnPool (const juce::Array<JobIdentifier>& ids, bool scanRun, bool openWhenWritten,
                                   bool sayWhenNothingToReport);

    // The core lock is declared first so that it outlives every member that uses it.
    juce::CriticalSection lock;
    // Before the jobs, so that it outlives every stamp linked to it.
    JobChangeLog changeLog;
    mutable std::atomic<juce::uint64> jobViewsTaken { 0 };

    // The statistics kept up to date from the change log (under the core lock): each listed
    // job's share by identifier, and their sums; a job's departure takes its share out.
    struct StatisticsShare
    {
        juce::uint64 serial = 0;
        bool counted = false, done = false, scanned = false, normalised = false;
        double duration = 0.0;
    };
    struct StatisticsCache
    {
        bool valid = false;
        juce::uint64 logPosition = 0;
        std::vector<StatisticsShare> shares;
        int numJobs = 0, numDone = 0, numScanned = 0, numNormalized = 0;
        double totalDuration = 0.0;
    };
    mutable StatisticsCache statistics; // under statisticsLock (taken after the core lock)
    mutable std::mutex statisticsLock;
    /** Replaces the share of this listed job in the sums. */
    void updateStatisticsShare (const Job& job) const;
    /** Brings the statistics up to date with the change log (statisticsLock held, and the
        core lock unless on the message thread); false when they must be rebuilt from the list. */
    bool updateStatisticsFromLog() const;
    /** Rebuilds the statistics from the list (core lock and statisticsLock held). */
    void rebuildStatistics() const;
    /** Whether the calling thread may read listed jobs without the core lock: the message
        thread, the only one that deletes jobs. */
    static bool readsListWithoutLock() noexcept { return juce::MessageManager::existsAndIsCurrentThread(); }
    class ListReadLock;

    std::vector<bool> usedIdentifiers;
    juce::uint64 lastSerial = 0; // the serial given to the latest job listed
    size_t lowestFreeIdentifier = 0; // no identifier below it is free
    juce::OwnedArray<Job> jobs;
    // The listed job of each identifier (or null), written under the core lock; the message
    // thread reads it without the lock (jobs are deleted on the message thread only), so the
    // window's views and counts never queue behind a worker that holds the lock.
    ListedJobTable listedJobsById;
    std::atomic<int> numListedJobs { 0 };
    juce::Array<JobIdentifier> inProcessIdentifiers;
    juce::OwnedArray<Job> removedJobs;
    // Removed jobs no thread holds, their identifiers already free, deleted a slice per turn
    // of the message loop (RemovedJobDisposer): deleting many at once would hold the loop up.
    std::vector<std::unique_ptr<Job>> jobsToDelete;
    std::map<const Job*, int> holds;             // jobs held by workers, report jobs, integrity passes and imports
    std::unordered_set<const Job*> resetsQueued; // held jobs a reset waits for
    std::unique_ptr<IntegrityCheck> integrityCheck;
    std::vector<ChangeListener*> listeners;
    WorkerPool& workerPool;
    // The settings are set on the message thread and read by the import thread and the
    // scheduler: each is an atomic of its own.
    std::atomic<int> numLogicalProcessors;
    std::atomic<int> numParallelWorkers;
    std::atomic<bool> numOfWorkersAreRestricted { false };
    std::vector<TimeSpan> processingTimeSpans;
    DSPSettings dspSettings;
    ReportWriter* reportWriter = nullptr; // read while reportWriterLock is held for reading
    juce::ReadWriteLock reportWriterLock;
    std::vector<const Job*> processingQueue; // in no order; each job knows its slot
    std::vector<const Job*> runningQueuedJobs;
    double settledTotal = 0.0, settledDone = 0.0; // the shares of queued jobs not running
    bool remainingTimeStale = true;
    bool remainingTimeNormalising = false; // the mode the settled shares were computed for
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
    bool jobListOrderStale = false;
    std::unordered_map<juce::String, InputPathJobs, PathHash> inputPathIndex;
    std::unordered_map<juce::String, std::vector<Job*>, PathHash> groupStemIndex;
    std::unordered_map<const Job*, GroupStemEntry> groupStemOfJob;
    std::vector<CountedRule> groupStemRules; // the distinct rules of indexed jobs (few)
    IOProvider& ioProvider;
    std::vector<FileGroupingRule> groupingRules;
    std::unique_ptr<WatchFolder> watchFolder;
    juce::Result watchfolderResult = juce::Result::ok();
    std::shared_ptr<ProcessingProfile> sharedProfileCopy; // message thread
    std::shared_ptr<ProcessingProfile> publishedProfile;  // written by the message thread under the lock
    std::atomic<float> remainingTimeEstimate { -1.0f };
    std::atomic<bool> isProcessingWithNormalizingFlag { false };
    std::atomic<bool> disableSavingCompliantsOnScan { false };
    std::atomic<bool> detectMultiMonoFiles { true };
    std::atomic<bool> openSummaryWhenProcessingHasFinished { true };
    std::atomic<bool> watchfolderEnabled { false };
    std::atomic<int> reportErrorCount { 0 };
    std::atomic<juce::uint16> runFlags { 0 };
    bool listeningToIOProvider = false;

    std::atomic<CoreUserInterface*> userInterface { nullptr };
    // Lets messages posted to the message thread find out whether the core still exists.
    std::shared_ptr<std::atomic<Core*>> aliveToken;

    CoreChangeBroadcasterCallback runStateNotifier { *this, 2 };
    CoreChangeBroadcasterCallback jobStateNotifier { *this, 4 };
    CoreChangeBroadcasterCallback jobListNotifier { *this, 3 };
    PromptScheduler promptScheduler { *this };
    RemovedJobDisposer removedJobDisposer { *this };

    // Reports on demand, on a thread of their own; destroyed first (it waits for a running
    // report).
    std::unique_ptr<TaskThread> reportThread;

    JUCE_DECLARE_NON_COPYABLE (Core)
};
