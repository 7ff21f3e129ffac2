#include "reports/CoreReportWriter.h"

namespace
{
Core::ReportOutcome toOutcome (const ReportResult& r)
{
    if (r.wasWritten())
        return Core::ReportOutcome::written (r.getFile());
    // The core reads an empty message as success; a summary of no jobs fails without one.
    return Core::ReportOutcome::failed (r.getMessage().isNotEmpty() ? r.getMessage() : juce::String ("Nothing to report."));
}
} // namespace

CoreReportWriter::CoreReportWriter (Core& c, ReportManager& m) : core (c), manager (m)
{
    manager.setJobAccess ({ [this] (JobIdentifier id) { return core.holdJob (id); },
                            [this] (Job* job) { core.releaseJob (job); },
                            [this]() -> std::unique_ptr<ProcessingProfile> {
                                auto* p = core.getDSPSettings().getCurrentProfile();
                                return p != nullptr ? ProcessingProfile::createCopy (*p, {}) : nullptr;
                            } });
    core.addChildModul (&manager);
    core.setReportWriter (this);
}

CoreReportWriter::~CoreReportWriter()
{
    // Another writer may have been attached since (a test's); that one stays.
    if (core.getReportWriter() == this)
        core.setReportWriter (nullptr);
    manager.setJobAccess ({});
}

bool CoreReportWriter::getCreateReportPerFile() const { return manager.getCreateReportPerFile(); }
bool CoreReportWriter::getCreateSummaryReport() const { return manager.getCreateSummaryReport(); }

Core::JobReportOutcome CoreReportWriter::writeReportsForJob (Job& job)
{
    const auto results = manager.writeReportsForJob (job);
    Core::JobReportOutcome outcome;
    outcome.scanReport = toOutcome (results.scanReport);
    if (results.outputReport.has_value())
        outcome.outputReport = toOutcome (*results.outputReport);
    return outcome;
}

Core::ReportOutcome CoreReportWriter::writeFileReport (Job& job, bool scanSide)
{
    return toOutcome (manager.writeFileReport (job, scanSide));
}

Core::ReportOutcome CoreReportWriter::writeSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun)
{
    return toOutcome (manager.writeSummaryReport (ids, scanRun));
}
