#pragma once
// Connects the report manager to the core: the core asks its ReportWriter for per-file
// reports at the end of each job, for reports on demand and for the summary of a run; the
// manager finds jobs and the current profile through the core.
#include "core/CoreView.h"
#include "reports/ReportManager.h"

class CoreReportWriter : public CoreView::ReportWriter
{
public:
    /** Call after core.initialise(), so that "MeasureSettings" stays the first child module of
        "Core" and "ReportManager" becomes the second. The core and the manager must outlive
        this object, which detaches itself (waiting for a report in progress) when it goes. */
    CoreReportWriter (CoreView& core, ReportManager& manager);
    ~CoreReportWriter() override;

    bool getCreateReportPerFile() const override;
    bool getCreateSummaryReport() const override;
    JobReportResults writeReportsForJob (const JobSnapshot& job) override;
    ReportResult writeFileReport (const JobSnapshot& job, bool scanSide) override;
    ReportResult writeSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun) override;
    ReportManager* getReportManager() const override { return &manager; }

private:
    CoreView& core;
    ReportManager& manager;

    JUCE_DECLARE_NON_COPYABLE (CoreReportWriter)
};
