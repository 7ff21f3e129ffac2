#include "core/run/RunReports.h"

#include "core/ExceptionText.h"
#include "core/threads/Allocator.h"

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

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
RunReports::RunReports (JobList& jobs, std::function<void (int)> trigger, std::function<CoreUserInterface&()> userInterface)
    : jobList (jobs)
    , triggerChange (std::move (trigger))
    , ui (std::move (userInterface))
    , aliveToken (std::make_shared<std::atomic<RunReports*>> (this))
    , reportThread (std::make_unique<TaskThread> ("Reports"))
{
}

RunReports::~RunReports()
{
    aliveToken->store (nullptr);
    endThread();
}

void RunReports::setReportWriter (ReportWriter* writer)
{
    const juce::ScopedWriteLock sl (reportWriterLock);
    reportWriter = writer;
}

RunReports::ReportWriter* RunReports::getReportWriter() const
{
    const juce::ScopedReadLock sl (reportWriterLock);
    return reportWriter;
}

ReportManager* RunReports::getReportManager() const
{
    const juce::ScopedReadLock sl (reportWriterLock);
    return reportWriter != nullptr ? reportWriter->getReportManager() : nullptr;
}

bool RunReports::writesSummaryAtEndOfRun() const
{
    const juce::ScopedReadLock writerInUse (reportWriterLock);
    return reportWriter != nullptr && reportWriter->getCreateSummaryReport();
}

void RunReports::askThreadToStop()
{
    if (reportThread != nullptr)
        reportThread->stop();
}

bool RunReports::waitForThreadToEnd (int timeoutMs)
{
    return reportThread == nullptr || reportThread->waitForThreadToEnd (timeoutMs);
}

void RunReports::endThread()
{
    reportThread.reset();
}

int RunReports::getNumPendingTasks() const
{
    return reportThread != nullptr ? reportThread->getNumPending() : 0;
}

void RunReports::postToMessageThread (std::function<void (RunReports&)> fn)
{
    auto token = aliveToken;
    juce::MessageManager::callAsync ([token, fn = std::move (fn)] {
        if (auto* reports = token->load())
            fn (*reports);
    });
}

void RunReports::postReportErrorMessage (int count)
{
    postToMessageThread ([count] (RunReports& reports) {
        reports.ui().showDialog (2, reportDialogTitle, count == 1 ? oneReportErrorMessage : manyReportErrorsMessage);
    });
}

//==============================================================================
void RunReports::writePerFileReports (Job& job)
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

void RunReports::recordReportFile (Job& job, const ReportResult& result, bool scanSide)
{
    if (! result.wasWritten())
        return;

    const juce::ScopedLock jl (job.lock);
    (scanSide ? job.reportFiles.inputFile : job.reportFiles.outputFile) = result.getFile().getFullPathName();
}

void RunReports::writeFailureReportsLater (Job* job)
{
    // The scheduler's hold on the job passes to the task, which gives it up however the
    // task ends; a task that cannot be queued gives it up here.
    bool queued = false;
    try
    {
        queued = reportThread->add ([this, job] {
            const JobList::ScopedHoldRelease release { jobList, job };
            writePerFileReports (*job);
        });
    }
    catch (...)
    {
    }
    if (! queued)
        jobList.releaseJob (job);
}

//==============================================================================
void RunReports::generateReport (JobIdentifier id, bool outputSide)
{
    // Held from now on, so that the job cannot be deleted while the report waits or runs.
    auto* job = jobList.holdJob (id);
    if (job == nullptr)
        return;

    bool queued = false;
    try
    {
        queued = reportThread->add ([this, job, outputSide] { writeReportOnThread (job, outputSide); });
    }
    catch (...)
    {
    }
    if (! queued)
        jobList.releaseJob (job);
}

void RunReports::writeReportOnThread (Job* job, bool outputSide)
{
    const JobList::ScopedHoldRelease release { jobList, job };
    const bool stillListed = jobList.getJobsSnapshot().contains (job);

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
            const auto which = outputSide ? CoreUserInterface::Report::outputSide : CoreUserInterface::Report::inputSide;
            postToMessageThread ([file, which] (RunReports& reports) { reports.ui().openReport (file, which); });
        }
        else
        {
            // A failure may come without a message; the dialog still says what went wrong.
            const auto message = result.getMessage().isNotEmpty() ? result.getMessage() : juce::String (oneReportErrorMessage);
            postToMessageThread ([message] (RunReports& reports) { reports.ui().showDialog (2, reportDialogTitle, message); });
        }

        job->jobState = remembered;
        job->lastUpdateTime = nowMs();
        triggerChange (4);
    }
}

void RunReports::generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun, bool openWhenWritten,
                                        bool sayWhenNothingToReport)
{
    // Refused only once the core's threads were asked to stop: the program is leaving.
    try
    {
        reportThread->add ([this, ids, scanRun, openWhenWritten, sayWhenNothingToReport] {
            writeSummaryReportOnThread (ids, scanRun, openWhenWritten, sayWhenNothingToReport);
        });
    }
    catch (...)
    {
        ui().showDialog (2, summaryDialogTitle, summaryNotWrittenMessage);
    }
}

void RunReports::writeSummaryReportOnThread (const juce::Array<JobIdentifier>& ids, bool scanRun, bool openWhenWritten,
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
            postToMessageThread ([file] (RunReports& reports) { reports.ui().openReport (file, CoreUserInterface::Report::summary); });
        }
        return;
    }

    // A summary that was asked for and not written is always said: a read-only folder must
    // not pass for a run that ended well.
    if (result.getMessage().isEmpty() && ! sayWhenNothingToReport)
        return;
    const auto message = result.getMessage().isNotEmpty() ? result.getMessage() : juce::String (nothingToSummariseMessage);
    postToMessageThread ([message] (RunReports& reports) { reports.ui().showDialog (2, summaryDialogTitle, message); });
}

//==============================================================================
void RunReports::releaseFreeMemoryLater()
{
    reportThread->add ([this] {
        Allocator::giveFreeMemoryBack();
        ++memoryReleases;
    });
}

void RunReports::deleteFilesLater (juce::Array<juce::File> files)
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
