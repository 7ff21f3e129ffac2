/*
 * Every CoreView call is answered by handing it to the Core held in `core` and returning whatever
 * the core returns. Nothing here keeps state, takes a lock or checks an argument, so each call's
 * thread and ordering rules are those of the core method it reaches. Almost every call passes its
 * arguments straight through; only generateSummaryReport adds arguments of its own.
 */
#include "core/CoreView.h"

#include "core/Core.h"

int CoreView::getNumParallelWorkers() const noexcept
{
    return core.getNumParallelWorkers();
}

void CoreView::setNumParallelWorkers (int n)
{
    core.setNumParallelWorkers (n);
}

bool CoreView::isNumOfWorkersRestricted() const noexcept
{
    return core.isNumOfWorkersRestricted();
}

void CoreView::setNumOfWorkersRestricted (bool restricted)
{
    core.setNumOfWorkersRestricted (restricted);
}

bool CoreView::getDetectMultiMonoFiles() const noexcept
{
    return core.getDetectMultiMonoFiles();
}

void CoreView::setDetectMultiMonoFiles (bool v)
{
    core.setDetectMultiMonoFiles (v);
}

bool CoreView::getDisableSavingCompliantsOnScan() const noexcept
{
    return core.getDisableSavingCompliantsOnScan();
}

void CoreView::setDisableSavingCompliantsOnScan (bool v)
{
    core.setDisableSavingCompliantsOnScan (v);
}

bool CoreView::getOpenSummaryWhenProcessingHasFinished() const noexcept
{
    return core.getOpenSummaryWhenProcessingHasFinished();
}

void CoreView::setOpenSummaryWhenProcessingHasFinished (bool v)
{
    core.setOpenSummaryWhenProcessingHasFinished (v);
}

bool CoreView::isWatchfolderEnabled() const noexcept
{
    return core.isWatchfolderEnabled();
}

void CoreView::setWatchfolderEnabled (bool enabled)
{
    core.setWatchfolderEnabled (enabled);
}

bool CoreView::isProcessingWithNormalizing() const noexcept
{
    return core.isProcessingWithNormalizing();
}

void CoreView::setProcessingWithNormalizing (bool normalise)
{
    core.setProcessingWithNormalizing (normalise);
}

int CoreView::getNumLogicalProcessors() const noexcept
{
    return core.getNumLogicalProcessors();
}

// The reference comes straight from the core, so the profiles edited through it are the core's
// own, not a copy.
DSPSettings& CoreView::getDSPSettings() const noexcept
{
    return core.getDSPSettings();
}

IOProvider& CoreView::getIOProvider() const noexcept
{
    return core.getIOProvider();
}

// The pointer is returned as the core gives it, so a caller must be ready for null while no report
// writer is attached.
ReportManager* CoreView::getReportManager() const
{
    return core.getReportManager();
}

// The core object itself is returned, converted to its InternalStateModul base, so the state
// module and the core are one object.
InternalStateModul& CoreView::getStateModule() const noexcept
{
    return core;
}

juce::uint16 CoreView::getRunFlags() const noexcept
{
    return core.getRunFlags();
}

float CoreView::getRunTimeEstimate() const noexcept
{
    return core.getRunTimeEstimate();
}

double CoreView::getElapsedProcessingTime() const
{
    return core.getElapsedProcessingTime();
}

// The statistics come back by value, so a caller reads one result at a time and later core changes
// do not alter it.
CoreView::JobStatistics CoreView::getJobStatistics() const
{
    return core.getJobStatistics();
}

// The vector is built by the core and returned by value; the job table may hold it while workers
// keep changing the jobs behind it.
std::vector<JobView> CoreView::getJobViews() const
{
    return core.getJobViews();
}

std::optional<JobView> CoreView::getJobView (JobIdentifier id) const
{
    return core.getJobView (id);
}

std::optional<JobSnapshot> CoreView::getJobSnapshot (JobIdentifier id) const
{
    return core.getJobSnapshot (id);
}

std::vector<JobStamp> CoreView::getJobStamps() const
{
    return core.getJobStamps();
}

void CoreView::startProcessing (bool userRun)
{
    core.startProcessing (userRun);
}

void CoreView::stopProcessing (bool userRun)
{
    core.stopProcessing (userRun);
}

void CoreView::setProcessingOrder (const juce::Array<JobIdentifier>& idsInOrder)
{
    core.setProcessingOrder (idsInOrder);
}

bool CoreView::resetJobs()
{
    return core.resetJobs();
}

void CoreView::removeJobs (const juce::Array<JobIdentifier>& ids)
{
    core.removeJobs (ids);
}

// This may run on the import task's thread, so it reaches nothing here beyond the core call
// itself.
ImportError CoreView::importFiles (const juce::File& file, bool notify, bool isWatchfolderJob)
{
    return core.importFiles (file, notify, isWatchfolderJob);
}

void CoreView::generateReport (JobIdentifier id, bool outputSide)
{
    core.generateReport (id, outputSide);
}

void CoreView::generateSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun)
{
    // Only scanRun comes from the caller; the two trailing true arguments are fixed here, so every
    // summary asked for through the view reaches the core with the same two options.
    core.generateSummaryReport (ids, scanRun, true, true);
}

void CoreView::updateOutputFilePaths()
{
    core.updateOutputFilePaths();
}

void CoreView::triggerChange (int changeType)
{
    // No check is made here on the number; which change types the core accepts is decided inside
    // the core.
    core.triggerChange (changeType);
}

void CoreView::setReportWriter (ReportWriter* writer)
{
    core.setReportWriter (writer);
}

CoreView::ReportWriter* CoreView::getReportWriter() const
{
    return core.getReportWriter();
}

void CoreView::setUserInterface (CoreUserInterface* ui) noexcept
{
    // Only the pointer is handed on; this layer never deletes it.
    core.setUserInterface (ui);
}

void CoreView::addChangeListener (ChangeListener* listener)
{
    core.addChangeListener (listener);
}

void CoreView::removeChangeListener (ChangeListener* listener)
{
    core.removeChangeListener (listener);
}

std::vector<JobView> CoreView::getJobViews (const std::vector<JobIdentifier>& ids) const
{
    return core.getJobViews (ids);
}

int CoreView::getNumJobs() const
{
    return core.getNumJobs();
}

bool CoreView::isJobListed (JobIdentifier id, juce::uint64 serial) const
{
    return core.isJobListed (id, serial);
}

juce::uint64 CoreView::getJobChangeSequence() const
{
    return core.getJobChangeSequence();
}

// `since` is passed by reference, so any position the core writes into it reaches the caller for
// its next call.
CoreView::JobChanges CoreView::getJobsChangedSince (juce::uint64& since) const
{
    return core.getJobsChangedSince (since);
}

juce::uint64 CoreView::getNumJobViewsTaken() const noexcept
{
    return core.getNumJobViewsTaken();
}
