#pragma once
// What the interface (the job table, the shell, the preferences pages) and the reports see of
// the core: job views and stamps, run state and statistics, settings, commands and change
// notification. It holds no job record and no lock: the job records and the core itself
// (core/Core.h, core/Job.h) are for the core's own parts, the workers and the composition
// root, and the build lets no other library include them.
//
// A view forwards to one core and must not outlive it. Message thread unless said.
#include <juce_core/juce_core.h>

#include "core/FileImport.h"
#include "core/JobView.h"
#include "core/ReportResult.h"

#include <optional>
#include <vector>

class Core;
class CoreUserInterface;
class DSPSettings;
class IOProvider;
class InternalStateModul;
class ReportManager;

class CoreView
{
public:
    /** Run flags (getRunFlags). */
    enum RunFlag : juce::uint16
    {
        userRunActive = 2,
        watchfolderRunActive = 4,
        removedJobsWaiting = 8,
    };

    //==============================================================================
    class ChangeListener
    {
    public:
        virtual ~ChangeListener() = default;
        /** 0 a run is about to start; 2 run state, mode or profile; 3 jobs added or removed;
            4 job states, progress, results or output paths. Message thread. */
        virtual void coreChanged (int changeType) = 0;
    };

    /** How the core reaches the report writers and their settings. The per-file writers run
        on worker threads and on the report thread; the summary on the message thread.
        They work on snapshots: the core records the written files in the job itself. */
    class ReportWriter
    {
    public:
        virtual ~ReportWriter() = default;
        virtual bool getCreateReportPerFile() const = 0;
        virtual bool getCreateSummaryReport() const = 0;
        virtual JobReportResults writeReportsForJob (const JobSnapshot& job) = 0;
        /** scanSide true: the input-side report; false: the output side. */
        virtual ReportResult writeFileReport (const JobSnapshot& job, bool scanSide) = 0;
        virtual ReportResult writeSummaryReport (const juce::Array<JobIdentifier>& jobIds, bool scanRun) = 0;
        /** The report settings behind the writer, for the settings pages; may be null. */
        virtual ReportManager* getReportManager() const { return nullptr; }
    };

    struct JobStatistics
    {
        int numDone = 0;
        int numJobs = 0;
        int numScanned = 0;
        int numNormalized = 0;
        float totalDurationInSec = 0.0f;
    };

    /** What changed after a position of the job change log. */
    struct JobChanges
    {
        std::vector<JobStamp> changed;  // listed jobs, oldest change first
        std::vector<JobStamp> departed; // jobs that left the list (identifier and added time)
        /** Departures that old are no longer known: compare the whole list once. */
        bool departuresLost = false;
    };

    //==============================================================================
    explicit CoreView (Core& coreToView) noexcept
        : core (coreToView)
    {}

    // Settings (each as Core's of the same name) ======================================
    int getNumParallelWorkers() const noexcept;
    void setNumParallelWorkers (int n);
    bool isNumOfWorkersRestricted() const noexcept;
    void setNumOfWorkersRestricted (bool restricted);
    bool getDetectMultiMonoFiles() const noexcept;
    void setDetectMultiMonoFiles (bool v);
    bool getDisableSavingCompliantsOnScan() const noexcept;
    void setDisableSavingCompliantsOnScan (bool v);
    bool getOpenSummaryWhenProcessingHasFinished() const noexcept;
    void setOpenSummaryWhenProcessingHasFinished (bool v);
    bool isWatchfolderEnabled() const noexcept;
    void setWatchfolderEnabled (bool enabled);
    bool isProcessingWithNormalizing() const noexcept;
    void setProcessingWithNormalizing (bool normalise);
    /** The number of logical processors, the upper worker limit. */
    int getNumLogicalProcessors() const noexcept;

    /** The processing profiles. */
    DSPSettings& getDSPSettings() const noexcept;
    /** The folder settings. */
    IOProvider& getIOProvider() const noexcept;
    /** The report settings of the attached report writer; null without one. */
    ReportManager* getReportManager() const;
    /** The core's module of the state tree ("Core"), for the modules stored inside it. */
    InternalStateModul& getStateModule() const noexcept;

    // Run state ===================================================================
    juce::uint16 getRunFlags() const noexcept;
    /** The estimated duration of the whole run in seconds, -1 while there is none. */
    float getRunTimeEstimate() const noexcept;
    /** Seconds of processing in the recorded time spans. */
    double getElapsedProcessingTime() const;
    JobStatistics getJobStatistics() const;

    // Job views (any thread) ======================================================
    std::vector<JobView> getJobViews() const;
    std::optional<JobView> getJobView (JobIdentifier id) const;
    std::optional<JobSnapshot> getJobSnapshot (JobIdentifier id) const;
    std::vector<JobStamp> getJobStamps() const;
    std::vector<JobView> getJobViews (const std::vector<JobIdentifier>& ids) const;
    int getNumJobs() const;
    bool isJobListed (JobIdentifier id, juce::uint64 serial) const;
    /** The job change log's position, and what changed after one (see Core). */
    juce::uint64 getJobChangeSequence() const;
    JobChanges getJobsChangedSince (juce::uint64& since) const;
    /** How many job views the core has made for its readers. */
    juce::uint64 getNumJobViewsTaken() const noexcept;

    // Commands ====================================================================
    void startProcessing (bool userRun);
    void stopProcessing (bool userRun);
    void setProcessingOrder (const juce::Array<JobIdentifier>& idsInOrder);
    bool resetJobs();
    void removeJobs (const juce::Array<JobIdentifier>& ids);
    /** Any thread (the import task's); notify triggers type 3. */
    ImportError importFiles (const juce::File& file, bool notify, bool isWatchfolderJob);
    void generateReport (JobIdentifier id, bool outputSide);
    /** Writes the summary report of these jobs on the report thread, then opens it, or says
        in a dialog why nothing was written. */
    void generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun);
    void updateOutputFilePaths();
    /** Triggers the notifier of type 2, 3 or 4 (any thread). */
    void triggerChange (int changeType);

    // Seams =======================================================================
    void setReportWriter (ReportWriter* writer);
    ReportWriter* getReportWriter() const;
    void setUserInterface (CoreUserInterface* ui) noexcept;

    // Notification ================================================================
    void addChangeListener (ChangeListener* listener);
    void removeChangeListener (ChangeListener* listener);

private:
    Core& core;

    JUCE_DECLARE_NON_COPYABLE (CoreView)
};
