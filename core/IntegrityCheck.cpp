#include "core/IntegrityCheck.h"

#include "core/Core.h"
#include "core/FileModTime.h"

#include <cstdio>

namespace
{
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
        const juce::ScopedLock sl (core.getLock());
        for (auto* job : core.getJobs())
            ids.add (job->identifier);
        return ids;
    }

    Job* holdJob (JobIdentifier id) override { return core.holdJob (id); }
    void releaseJob (Job* job) override { core.releaseJob (job); }
    void jobsChanged() override { core.jobInputsChanged(); }

private:
    Core& core;
};

constexpr juce::uint16 anyRun = Core::userRunActive | Core::watchfolderRunActive;
} // namespace

//==============================================================================
IntegrityCheck::IntegrityCheck (Core& core)
    : juce::Thread (threadName)
    , ownedSource (std::make_unique<CoreJobSource> (core))
    , source (*ownedSource)
{
}

IntegrityCheck::IntegrityCheck (JobSource& s)
    : juce::Thread (threadName)
    , source (s)
{
}

IntegrityCheck::~IntegrityCheck()
{
    signalThreadShouldExit();
    notify();
    stopThread (stopTimeoutMs);
}

void IntegrityCheck::run()
{
    while (! threadShouldExit())
    {
        if ((source.getRunFlags() & anyRun) == 0)
            checkJobs();

        if (threadShouldExit())
            return;

        wait (intervalMs.load());
    }
}

void IntegrityCheck::checkJobs()
{
    bool anyChanged = false;

    for (auto id : source.getJobIdentifiers())
    {
        // Nothing is checked while a run is active, also when one starts during a pass.
        if (threadShouldExit() || (source.getRunFlags() & anyRun) != 0)
            break;

        auto* job = source.holdJob (id);
        if (job == nullptr)
            continue; // removed since the snapshot

        anyChanged = checkJob (*job) || anyChanged;
        source.releaseJob (job);
    }

    if (anyChanged)
        source.jobsChanged();
}

bool IntegrityCheck::checkJob (Job& job)
{
    if (job.inProcess.load())
    {
        // Only a worker that outlived its stop leaves a job in process while no run is
        // active; its files are not looked at.
        juce::String name;
        {
            const juce::ScopedLock sl (job.lock);
            name = job.jobName;
        }
        const auto line = juce::String (lockedMessage) + name + "\n";
        std::fputs (line.toRawUTF8(), stderr);
        std::fflush (stderr);
        return false;
    }

    juce::Array<juce::File> files;
    juce::Array<AnalyzeBill::FileInfo> known;
    bool hasBill = false;
    {
        const juce::ScopedLock sl (job.lock);
        files = getInputFilePaths (job.fileLocations);
        if (job.analyzeBill != nullptr)
        {
            hasBill = true;
            known = job.analyzeBill->files;
        }
    }

    bool missing = false, changed = false;

    for (auto& file : files)
    {
        const auto path = file.getFullPathName();
        if (! FileModTime::exists (path))
        {
            missing = true;
            continue;
        }

        if (! hasBill || known.isEmpty())
            continue; // never measured: present counts as unchanged

        const AnalyzeBill::FileInfo* entry = nullptr;
        for (auto& k : known)
        {
            if (k.file.equalsIgnoreCase (path))
            {
                entry = &k;
                break;
            }
        }

        if (entry == nullptr)
            missing = true;
        else if (FileModTime::getModificationTimeMs (path) != entry->modTime)
            changed = true;
    }

    const bool wasAvailable = job.inputAvailable.load();
    const bool wasChanged = (job.jobState.load() & JobState::inputChanged) != 0;
    const auto now = juce::Time::currentTimeMillis();

    if (! missing && ! changed)
    {
        if (! wasAvailable)
        {
            job.inputAvailable = true;
            job.lastUpdateTime = now;
        }
    }
    else
    {
        const bool available = wasAvailable && ! missing;
        if (available != wasAvailable)
        {
            job.inputAvailable = available;
            job.lastUpdateTime = now;
        }

        if (changed != wasChanged)
        {
            if (changed)
                job.jobState.fetch_or (JobState::inputChanged);
            else
                job.jobState.fetch_and (~JobState::inputChanged);
            job.lastUpdateTime = now;
        }
    }

    return job.inputAvailable.load() != wasAvailable
        || ((job.jobState.load() & JobState::inputChanged) != 0) != wasChanged;
}
