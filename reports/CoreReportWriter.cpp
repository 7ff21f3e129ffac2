/*
 * Adapts the report manager to the core's ReportWriter interface. The constructor gives the
 * manager two callbacks into the core, adds it as a child module of the core's state module, and
 * installs this object as the core's writer. Every write call is passed straight on to the
 * manager.
 */
#include "reports/CoreReportWriter.h"

#include "core/settings/DSPSettings.h"
#include "core/settings/InternalStateModul.h"

CoreReportWriter::CoreReportWriter (CoreView& c, ReportManager& m)
    : core (c)
    , manager (m)
{
    // Both callbacks capture this, so the destructor clears them before the object goes; otherwise
    // the manager could call into a destroyed writer.
    manager.setJobAccess ({ [this] (JobIdentifier id) { return core.getJobSnapshot (id); },
                            [this]() -> std::unique_ptr<ProcessingProfile> {
                                auto* p = core.getDSPSettings().getCurrentProfile();
                                // The manager receives an owned profile made by createCopy, or
                                // null when the core has no current profile.
                                return p != nullptr ? ProcessingProfile::createCopy (*p, {}) : nullptr;
                            } });
    core.getStateModule().addChildModul (&manager);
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

JobReportResults CoreReportWriter::writeReportsForJob (const JobSnapshot& job)
{
    return manager.writeReportsForJob (job);
}

ReportResult CoreReportWriter::writeFileReport (const JobSnapshot& job, bool scanSide)
{
    return manager.writeFileReport (job, scanSide);
}

ReportResult CoreReportWriter::writeSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun)
{
    return manager.writeSummaryReport (ids, scanRun);
}
