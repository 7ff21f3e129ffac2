#include "core/jobs/OutputNameUpdate.h"

#include "core/jobs/OutputPlacement.h"

#include <mutex>
#include <utility>
#include <vector>

struct OutputNameUpdate::Shared
{
    // Held while the pass looks at or changes a job (never while it asks the disk), and by the
    // owner's deletion, which clears `jobs`: after that the pass touches nothing of the core.
    std::mutex mutex;
    JobList* jobs = nullptr;
    std::function<void()> namesChanged;
    // The newest update asked for; a pass of an older one stops.
    std::atomic<juce::uint64> generation { 0 };
};

namespace
{
using Shared = OutputNameUpdate::Shared;

/** The pass's look at one job, refused once the owner has gone, a newer update was asked for,
    or a worker has taken the job. */
class PassGate : public OutputNameGate
{
public:
    PassGate (Shared& s, juce::uint64 g, const Job& j)
        : shared (s)
        , generation (g)
        , job (j)
    {}

    bool enter() override
    {
        shared.mutex.lock();
        if (shared.jobs != nullptr && shared.generation.load() == generation && ! job.inProcess.load())
            return true;
        shared.mutex.unlock();
        return false;
    }

    void exit() override { shared.mutex.unlock(); }

private:
    Shared& shared;
    const juce::uint64 generation;
    const Job& job;
};

struct Entry
{
    JobIdentifier id;
    juce::uint64 serial;
};

void runPass (Shared& shared, juce::uint64 generation)
{
    const auto current = [&shared, generation] { return shared.generation.load() == generation; };

    // The jobs as listed now (identifiers, not pointers: a job may be deleted before its turn).
    std::vector<Entry> entries;
    {
        const std::lock_guard<std::mutex> l (shared.mutex);
        if (shared.jobs == nullptr || ! current())
            return;
        const juce::ScopedLock sl (shared.jobs->getLock());
        entries.reserve ((size_t) shared.jobs->getJobs().size());
        for (auto* job : shared.jobs->getJobs())
            if (shared.jobs->isListed (*job) && ! job->isWatchfolderJob.load())
                entries.push_back ({ job->identifier, job->serial });
    }

    // The listeners hear of the names now and then, not once per job, and once when the pass
    // has ended (whatever it changed: the update asked for is done).
    bool anySet = false;
    const auto tell = [&shared, &anySet] (bool atTheEnd) {
        const std::lock_guard<std::mutex> l (shared.mutex);
        if ((anySet || atTheEnd) && shared.jobs != nullptr && shared.namesChanged)
            shared.namesChanged();
        anySet = false;
    };

    for (size_t i = 0; i < entries.size() && current(); ++i)
    {
        // Held while its name is worked out: a removed job is not deleted under the pass.
        Job* job = nullptr;
        {
            const std::lock_guard<std::mutex> l (shared.mutex);
            if (shared.jobs == nullptr)
                return;
            const juce::ScopedLock sl (shared.jobs->getLock());
            job = shared.jobs->listedJob (entries[i].id);
            if (job == nullptr || job->serial != entries[i].serial)
                continue;
            shared.jobs->addHold (*job);
        }

        PassGate gate (shared, generation, *job);
        const bool set = generateOutputFilePath (*job, gate);
        {
            const std::lock_guard<std::mutex> l (shared.mutex);
            if (shared.jobs == nullptr)
                return; // the jobs went with their list
            if (set)
            {
                job->lastUpdateTime = juce::Time::currentTimeMillis();
                anySet = true;
            }
            shared.jobs->releaseJob (job);
        }

        if ((i + 1) % 1000 == 0)
            tell (false);
    }
    if (current())
        tell (true); // else the newer update tells
}
} // namespace

OutputNameUpdate::OutputNameUpdate (JobList& jobs, std::function<void()> namesChanged)
    : shared (std::make_shared<Shared>())
{
    shared->jobs = &jobs;
    shared->namesChanged = std::move (namesChanged);
}

OutputNameUpdate::~OutputNameUpdate()
{
    end();
}

void OutputNameUpdate::end()
{
    ++shared->generation; // a pass stops before its next job
    const std::lock_guard<std::mutex> l (shared->mutex);
    shared->jobs = nullptr;
    shared->namesChanged = nullptr;
}

void OutputNameUpdate::update()
{
    const auto generation = ++shared->generation;
    // The pass asks for the shared part only: it may outlive this object.
    thread.ask ([s = shared, generation] { runPass (*s, generation); });
}
