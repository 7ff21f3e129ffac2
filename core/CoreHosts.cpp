#include "core/CoreHosts.h"

#include "core/Core.h"
#include "core/settings/IOProvider.h"

namespace
{
/** The watch folder's host for a real core. */
class CoreHost : public WatchFolder::Host
{
public:
    explicit CoreHost (Core& c)
        : core (c)
    {}

    // The core's import is made to run on any thread (dropped files import on one).
    int importFile (const juce::File& file, const juce::File& listedIn) override
    {
        return core.importFiles (file, true, true, listedIn).getErrorCode();
    }
    void startWatchfolderRun() override { core.startProcessing (false); }

    // The same folder the output paths of watch-folder jobs use.
    juce::File getOutputFolder() const override { return IOProvider::getEffectiveWatchfolderOutputDir(); }

    juce::File getUserOutputFolder() const override { return IOProvider::getEffectiveOutputDir(); }
    void folderCheckChanged (const juce::Result& result) override { core.watchfolderFoldersChecked (result); }

private:
    Core& core;
};

/** The job source of a real core: its run flags, job list, holds and type-4 notifier. */
class CoreJobSource : public IntegrityCheck::JobSource
{
public:
    explicit CoreJobSource (Core& c)
        : core (c)
    {}

    juce::uint16 getRunFlags() const override { return core.getRunFlags(); }

    juce::Array<JobIdentifier> getJobIdentifiers() const override
    {
        // Identifiers rather than pointers: a job removed after the snapshot may already be
        // deleted, while holdJob finds only jobs that are still listed.
        juce::Array<JobIdentifier> ids;
        auto& jobs = core.getJobList();
        const juce::ScopedLock sl (jobs.getLock());
        ids.ensureStorageAllocated (jobs.getJobs().size());
        for (auto* job : jobs.getJobs())
            ids.add (job->identifier);
        return ids;
    }

    Job* holdJob (JobIdentifier id) override { return core.getJobList().holdJob (id); }
    void releaseJob (Job* job) override { core.getJobList().releaseJob (job); }
    void jobsChanged() override { core.getScheduler().jobInputsChanged(); }

private:
    Core& core;
};
} // namespace

std::unique_ptr<WatchFolder::Host> makeWatchFolderHost (Core& core)
{
    return std::make_unique<CoreHost> (core);
}

std::unique_ptr<IntegrityCheck::JobSource> makeIntegrityJobSource (Core& core)
{
    return std::make_unique<CoreJobSource> (core);
}
