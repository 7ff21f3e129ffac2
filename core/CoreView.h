#pragma once
// What the interface (the job table, the shell, the preferences pages) and the reports see of
// the core: job views and stamps, run state and statistics, settings, commands and change
// notification. It holds no job record and no lock: the job records and the core itself
// (core/Core.h, core/jobs/Job.h) are for the core's own parts, the workers and the composition
// root, and the build lets no other library include them.
//
// Core implements it, handing each call to the part that does it. Message thread unless said.
#include <juce_core/juce_core.h>

#include "core/jobs/ImportError.h"
#include "core/jobs/JobView.h"
#include "core/ReportResult.h"

#include <functional>
#include <optional>
#include <vector>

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

    using JobStatistics = ::JobStatistics;
    using JobChanges = ::JobChanges;

    //==============================================================================
    CoreView() = default;
    virtual ~CoreView() = default;

    // Settings ====================================================================
    virtual int getNumParallelWorkers() const noexcept = 0;
    virtual void setNumParallelWorkers (int n) = 0;
    virtual bool isNumOfWorkersRestricted() const noexcept = 0;
    virtual void setNumOfWorkersRestricted (bool restricted) = 0;
    virtual bool getDetectMultiMonoFiles() const noexcept = 0;
    virtual void setDetectMultiMonoFiles (bool v) = 0;
    virtual bool getDisableSavingCompliantsOnScan() const noexcept = 0;
    virtual void setDisableSavingCompliantsOnScan (bool v) = 0;
    virtual bool getOpenSummaryWhenProcessingHasFinished() const noexcept = 0;
    virtual void setOpenSummaryWhenProcessingHasFinished (bool v) = 0;
    virtual bool isWatchfolderEnabled() const noexcept = 0;
    virtual void setWatchfolderEnabled (bool enabled) = 0;
    virtual bool isProcessingWithNormalizing() const noexcept = 0;
    virtual void setProcessingWithNormalizing (bool normalise) = 0;
    /** The number of logical processors, the upper worker limit. */
    virtual int getNumLogicalProcessors() const noexcept = 0;

    /** The processing profiles. */
    virtual DSPSettings& getDSPSettings() const noexcept = 0;
    /** The folder settings. */
    virtual IOProvider& getIOProvider() const noexcept = 0;
    /** The report settings of the attached report writer; null without one. */
    virtual ReportManager* getReportManager() const = 0;
    /** The core's module of the state tree ("Core"), for the modules stored inside it. */
    virtual InternalStateModul& getStateModule() const noexcept = 0;

    // Run state ===================================================================
    virtual juce::uint16 getRunFlags() const noexcept = 0;
    /** The estimated duration of the whole run in seconds, -1 while there is none. */
    virtual float getRunTimeEstimate() const noexcept = 0;
    /** Seconds of processing in the recorded time spans. */
    virtual double getElapsedProcessingTime() const = 0;
    virtual JobStatistics getJobStatistics() const = 0;

    // Job views (any thread) ======================================================
    virtual std::vector<JobView> getJobViews() const = 0;
    virtual std::optional<JobView> getJobView (JobIdentifier id) const = 0;
    virtual std::optional<JobSnapshot> getJobSnapshot (JobIdentifier id) const = 0;
    virtual std::vector<JobStamp> getJobStamps() const = 0;
    virtual std::vector<JobView> getJobViews (const std::vector<JobIdentifier>& ids) const = 0;
    virtual int getNumJobs() const = 0;
    virtual bool isJobListed (JobIdentifier id, juce::uint64 serial) const = 0;
    /** The job change log's position, and what changed after one (see Core). */
    virtual juce::uint64 getJobChangeSequence() const = 0;
    virtual JobChanges getJobsChangedSince (juce::uint64& since) const = 0;
    /** The same unless more than `atMost` jobs changed (JobChanges::tooMany, the position
        unmoved): a cost of at most that many. */
    virtual JobChanges getJobsChangedSince (juce::uint64& since, size_t atMost) const = 0;
    /** The stamps of the listed jobs with identifiers in [first, end), a slice of a look at
        every job; `identifierEnd` is set past the highest identifier the list may hold. */
    virtual std::vector<JobStamp> getJobStamps (int first, int end, int& identifierEnd) const = 0;
    /** How many job views the core has made for its readers. */
    virtual juce::uint64 getNumJobViewsTaken() const noexcept = 0;

    // Commands ====================================================================
    virtual void startProcessing (bool userRun) = 0;
    virtual void stopProcessing (bool userRun) = 0;
    /** The jobs take the places of their rows (the first 0) before the run hands out a job.
        A long list is placed a slice per turn. Message thread. */
    virtual void setProcessingOrder (juce::Array<JobIdentifier> idsInOrder) = 0;
    /** The interface gathers its rows' order over the next turns of the message loop and then
        gives it with setProcessingOrder (an empty one when it has none): until it does, the
        run hands out no job. Message thread. */
    virtual void awaitProcessingOrder() = 0;
    virtual bool resetJobs() = 0;
    virtual void removeJobs (const juce::Array<JobIdentifier>& ids) = 0;
    /** Any thread (the import task's); notify triggers type 3. */
    virtual ImportError importFiles (const juce::File& file, bool notify, bool isWatchfolderJob) = 0;
    /** importFiles (file, false, false), but the file is left out (no error) once `cancelled`
        answers true: it is asked under the job list's lock right before the file would be
        listed. Any thread (the import task's). */
    virtual ImportError importFileUnlessCancelled (const juce::File& file, const std::function<bool()>& cancelled) = 0;
    virtual void generateReport (JobIdentifier id, bool outputSide) = 0;
    /** Writes the summary report of these jobs on the report thread, then opens it, or says
        in a dialog why nothing was written. */
    virtual void generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun) = 0;
    /** Works the output names of the listed jobs out anew from the current folder settings,
        off the message thread; a type-4 notification follows once they are set. */
    virtual void updateOutputFilePaths() = 0;
    /** Triggers the notifier of type 2, 3 or 4 (any thread). */
    virtual void triggerChange (int changeType) = 0;

    // Seams =======================================================================
    virtual void setReportWriter (ReportWriter* writer) = 0;
    virtual ReportWriter* getReportWriter() const = 0;
    virtual void setUserInterface (CoreUserInterface* ui) noexcept = 0;

    // Notification ================================================================
    virtual void addChangeListener (ChangeListener* listener) = 0;
    virtual void removeChangeListener (ChangeListener* listener) = 0;

    JUCE_DECLARE_NON_COPYABLE (CoreView)
};
