#pragma once
// The reports of a run, on the report thread: a finished job's per-file reports, the reports
// of a job that failed at its start, the reports on demand and the summary; and the work that
// shares that thread (freeing a run's memory, deleting removed jobs' temporary outputs).
//
// Threads: writePerFileReports on the thread that finished the job (never the message
// thread); the others may be called from any thread and queue their work on the report
// thread; dialogs and file opening are posted to the message thread. The report writer is
// guarded by a read-write lock of its own, never the job list's lock. Jobs are held through
// the job list while a report waits or runs.
//
// Calls: the job list (holds, its snapshot), the report writer, the user interface. It
// includes no other part of the core.
#include <juce_core/juce_core.h>

#include "core/CoreUserInterface.h"
#include "core/CoreView.h"
#include "core/jobs/JobList.h"
#include "core/ReportResult.h"
#include "core/threads/TaskThread.h"

#include <atomic>
#include <functional>
#include <memory>

class ReportManager;

class RunReports
{
public:
    using ReportWriter = CoreView::ReportWriter;

    /** Dialog texts of the reports. */
    static constexpr const char* reportDialogTitle = "Create file report";
    static constexpr const char* oneReportErrorMessage = "There was an error trying to write report.";
    static constexpr const char* manyReportErrorsMessage = "There were multiple errors trying to write reports.";
    static constexpr const char* summaryDialogTitle = "Create summary report";
    static constexpr const char* nothingToSummariseMessage = "There is nothing to report: none of these jobs has been processed in this mode yet.";
    static constexpr const char* summaryNotWrittenMessage = "The summary report could not be written.";

    /** triggerChange tells the interface of job changes (type 4, any thread); ui gives the
        user interface (message thread). */
    RunReports (JobList& jobs, std::function<void (int)> triggerChange, std::function<CoreUserInterface&()> ui);
    /** Queued tasks are dropped; a running one is waited for (it may hold a job and the writer). */
    ~RunReports();

    /** The report writers; null (the default) writes no reports. Not owned. Waits until no
        thread is using the previous writer, so that it may be deleted afterwards. */
    void setReportWriter (ReportWriter* writer);
    ReportWriter* getReportWriter() const;
    ReportManager* getReportManager() const;
    /** Whether a summary report is written at the end of a user run. */
    bool writesSummaryAtEndOfRun() const;

    /** The per-file reports of a finished job, when they are due (any thread but the message
        thread: writing may take long). Marks the job with the report bit meanwhile. */
    void writePerFileReports (Job& job);
    /** writePerFileReports on the report thread for a job that could not be started; the
        caller's hold on the job passes to the task. */
    void writeFailureReportsLater (Job* job);
    /** Writes one per-file report of the job on the report thread and opens it. */
    void generateReport (JobIdentifier id, bool outputSide);
    /** Writes the summary report of these jobs on the report thread; then, on the message
        thread, opens it (when asked to) or says in a dialog why it was not written. A summary
        of nothing is said only when sayWhenNothingToReport. */
    void generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun, bool openWhenWritten,
                                bool sayWhenNothingToReport);
    /** The watch-folder reports that could not be written since the last call; said once per
        run in a dialog (postReportErrorMessage). */
    int takeReportErrorCount() { return reportErrorCount.exchange (0); }
    void postReportErrorMessage (int count);

    /** Gives the memory freed so far (a run's workers', removed jobs') back to the system, on
        the report thread: walking the allocator's arenas takes long with a long list. */
    void releaseFreeMemoryLater();
    /** How many times freed memory was given back (the report thread counts each after it). */
    int getNumMemoryReleases() const { return memoryReleases.load(); }
    /** Deletes the files on the report thread (here, once the thread was asked to stop). */
    void deleteFilesLater (juce::Array<juce::File> files);

    /** The quit: asks the thread to stop, without waiting. */
    void askThreadToStop();
    bool waitForThreadToEnd (int timeoutMs);
    /** Ends the thread: queued tasks dropped, a running one waited for. */
    void endThread();
    int getNumPendingTasks() const;

private:
    void writeReportOnThread (Job* job, bool outputSide);
    void writeSummaryReportOnThread (const juce::Array<JobIdentifier>& ids, bool scanRun, bool openWhenWritten,
                                     bool sayWhenNothingToReport);
    /** Remembers a written report in the job (its input or output side). */
    static void recordReportFile (Job& job, const ReportResult& result, bool scanSide);
    void postToMessageThread (std::function<void (RunReports&)> fn);

    JobList& jobList;
    std::function<void (int)> triggerChange;
    std::function<CoreUserInterface&()> ui;
    ReportWriter* reportWriter = nullptr; // read while reportWriterLock is held for reading
    juce::ReadWriteLock reportWriterLock;
    std::atomic<int> reportErrorCount { 0 };
    std::atomic<int> memoryReleases { 0 };
    // Lets messages posted to the message thread find out whether the reports still exist.
    std::shared_ptr<std::atomic<RunReports*>> aliveToken;
    std::unique_ptr<TaskThread> reportThread;

    JUCE_DECLARE_NON_COPYABLE (RunReports)
};
