#pragma once
// The report settings (state module "ReportManager", a child of "Core") and the writing of
// per-file and summary report files.
//
// The manager needs no core internals and never touches a job: it writes from snapshots
// (core/jobs/JobView.h), and the summary finds its jobs through a JobAccess (a snapshot by
// identifier, a copy of the current profile) that the owner supplies. The caller records
// the written files in the job.
//
// Threads: settings are written on the message thread and read by report writers on worker
// and pool threads; each report works on one copy taken under settingsLock.
#include <juce_core/juce_core.h>

#include "core/settings/InternalStateModul.h"
#include "core/jobs/JobView.h"
#include "core/ReportResult.h"

#include <functional>
#include <memory>
#include <optional>

class ReportManager final : public InternalStateModul
{
public:
    static constexpr const char* modulName = "ReportManager";

    struct Keys
    {
        static constexpr const char* reportPerFileCollectionPath = "reportPerFileCollectionPath";
        static constexpr const char* summaryReportPath = "summaryReportPath";
        static constexpr const char* createReportPerFile = "createReportPerFile";
        static constexpr const char* createSummaryReport = "createSummaryReport";
        static constexpr const char* useReportPerFileCollectionPath = "useReportPerFileCollectionPath";
    };

    static constexpr const char* notAnalyzedMessage = "Not analyzed yet";
    static constexpr const char* notNormalizedMessage = "Not normalized yet";
    static constexpr const char* writeFailureMessage = "Failure on writing report file.";
    static constexpr const char* noPlaceMessage = "No folder for the report file is set.";

    /** How the summary finds its jobs. Every function may be empty. */
    struct JobAccess
    {
        /** A snapshot of the job with this identifier; none when there is no such job. */
        std::function<std::optional<JobSnapshot> (JobIdentifier)> getJob;
        /** A copy of the current processing profile, or null. */
        std::function<std::unique_ptr<ProcessingProfile>()> copyCurrentProfile;
    };

    ReportManager();
    explicit ReportManager (JobAccess access);
    ~ReportManager();

    /** Set before any report is written (it is not guarded). */
    void setJobAccess (JobAccess access);

    // InternalStateModul ==========================================================
    void restoreState (const juce::XmlElement& element) override;
    void saveState (juce::XmlElement& element) override;

    /** documents / "kelvane" / "Reports". */
    static juce::File getDefaultReportFolder();

    // Settings (store only; they report no state change) ===========================
    bool getCreateReportPerFile() const;
    void setCreateReportPerFile (bool v);
    bool getUseReportPerFileCollectionPath() const;
    void setUseReportPerFileCollectionPath (bool v);
    bool getCreateSummaryReport() const;
    void setCreateSummaryReport (bool v);
    juce::File getReportPerFileCollectionPath() const;
    void setReportPerFileCollectionPath (const juce::File& f);
    juce::File getSummaryReportPath() const;
    void setSummaryReportPath (const juce::File& f);

    // Per-file reports =============================================================
    /** Writes the input-side (scanSide) or output-side report of the job. The file is
        written under a temporary name and renamed into place, so a failure leaves no
        half-written report. A file already at the report path is replaced only when it is
        one of our reports and no other job of the list wrote it (for a watch-folder job:
        only its own earlier report); otherwise the report goes to the first free " (n)"
        name. A failed job's input-side report is written too, saying why it failed. */
    ReportResult writeFileReport (const JobSnapshot& job, bool scanSide);

    /** The input-side report, then the output-side report for a job of a normalise run
        that did not fail. */
    JobReportResults writeReportsForJob (const JobSnapshot& job);

    /** The report path for `job` before the ".txt" extension and before any " (n)". */
    juce::File getReportBasePath (const JobView& job, bool scanSide) const;

    /** A watch-folder job's report place: the folder its outputs go to (the watch output
        folder, or the output folder when none is set) / name + "_Compliant" + extension when
        compliant, else its "non_compliant" folder / name. */
    static juce::File getWatchFolderReportFile (const juce::File& file, bool compliant);

    // Summary ======================================================================
    /** The summary of the jobs with these identifiers (unknown ones skipped) in the
        summary folder; an existing file is never replaced. */
    ReportResult writeSummaryReport (juce::Array<JobIdentifier> jobIds, bool scanRun);

    /** The text of one side's report, stamped with this manager's clock. */
    juce::String writeReportBody (const JobSnapshot& job, bool scanSide) const;

    /** The clock of the report headers and summary names (default: the current time). */
    void setClockForTesting (std::function<juce::Time()> clock);

private:
    struct Settings
    {
        bool createReportPerFile = false;
        bool useReportPerFileCollectionPath = false;
        bool createSummaryReport = false;
        juce::File reportPerFileCollectionPath;
        juce::File summaryReportPath;
    };

    Settings copySettings() const;
    juce::File computeReportBasePath (const JobView& job, bool scanSide, const Settings& s) const;
    juce::Time now() const;

    juce::CriticalSection settingsLock;
    Settings settings;
    JobAccess jobAccess;
    std::function<juce::Time()> clock;

    JUCE_DECLARE_NON_COPYABLE (ReportManager)
};
