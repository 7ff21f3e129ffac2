// Starts, stops, new orders, removals, additions and mode changes while a run's start walks
// the list a slice per turn, through the real engine and workers: no job is handed out before
// the start has placed and looked at every job, and then every wanted job is processed once,
// in the order last given. One worker, so that the order jobs are read in is the order they
// were taken in. Most jobs are scanned already, so that the walk covers many jobs and the run
// processes a few hundred.
#include "core/run/RunStartWalk.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <map>
#include <mutex>
#include <random>
#include <set>

using namespace coretest;

namespace
{
// Many slices of the start's walk (RunStartWalk::jobsPerTurn) in both its parts, and a few
// hundred jobs wanted (one in 15).
constexpr int numJobs = 4500;
static_assert (numJobs > 2 * RunStartWalk::jobsPerTurn);

struct Take
{
    JobIdentifier identifier;
    juce::uint64 serial;
};

struct RunStartStress : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        startEngine (EngineSetup { "run-start-stress" }.withWorkers ([this] {
            auto worker = std::make_unique<Worker>();
            // Each job's first read on this worker is its take (one worker: in take order).
            worker->stepHook = [this, last = std::make_shared<const Job*> (nullptr)] (JobStep step, Job& job) {
                if (step != JobStep::read || *last == &job)
                    return;
                *last = &job;
                const std::lock_guard<std::mutex> g (takesLock);
                takes.push_back ({ job.identifier, job.serial });
            };
            return worker;
        }));
        core->setReportWriter (nullptr);
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (1);
        core->setProcessingWithNormalizing (false);
        source = writeWav (dir.getChildFile ("source.wav"), 0.01);
        for (int i = 0; i < numJobs; ++i)
            addJob (false);
    }

    void TearDown() override { stopEngine(); }

    /** A job for a file of its own; wanted by a scan run, or scanned already. */
    void addJob (bool wanted = true)
    {
        const auto file = dir.getChildFile ("in").getChildFile ("take" + juce::String (nextFile++).paddedLeft ('0', 5) + ".wav");
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (source.copyFileTo (file));
        auto* job = makeJob (file);
        setWanted (*job, wanted);
        core->getJobList().addJob (job);
    }

    /** Which jobs this round's run wants: one in `every`, the others left scanned. */
    void chooseWantedJobs (int round, int every)
    {
        int i = 0;
        for (auto* job : core->getJobList().getJobsSnapshot())
            setWanted (*job, i++ % every == round);
    }

    /** Scanned with the current profile (a profile change leaves it so), or not processed. */
    void setWanted (Job& job, bool wanted)
    {
        job.jobState = wanted ? JobState::notProcessed : JobState::scanned;
        auto profile = core->getScheduler().publishCurrentProfile(); // the list's lock before the job's
        const juce::ScopedLock jl (job.lock);
        job.profile = std::move (profile);
    }

    juce::Array<JobIdentifier> listedIds() const
    {
        juce::Array<JobIdentifier> ids;
        for (auto& s : core->getJobStamps())
            ids.add (s.identifier);
        return ids;
    }

    std::vector<Take> takenSoFar()
    {
        const std::lock_guard<std::mutex> g (takesLock);
        return takes;
    }

    juce::File source;
    int nextFile = 0;
    std::mutex takesLock;
    std::vector<Take> takes;
};
} // namespace

TEST_F (RunStartStress, EveryWantedJobIsProcessedOnceInTheOrderGivenWhateverHappensWhileTheRunStarts)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::mt19937 random ((unsigned) round + 1);
        chooseWantedJobs (round, 15);
        std::set<std::pair<int, juce::uint64>> wantedAtStart;
        auto noteWanted = [&] {
            for (auto* job : core->getJobList().getJobsSnapshot())
                if (job->jobState.load() == JobState::notProcessed)
                    wantedAtStart.insert ({ job->identifier.get(), job->serial });
        };
        noteWanted();
        {
            const std::lock_guard<std::mutex> g (takesLock);
            takes.clear();
        }

        // A new order of every job, then the start while it is being placed.
        auto ids = listedIds();
        std::shuffle (ids.begin(), ids.end(), random);
        juce::Array<JobIdentifier> lastOrder = ids;
        core->setProcessingOrder (ids);
        core->startProcessing (true);
        ASSERT_TRUE (core->isRunStarting());

        std::vector<Take> removed;
        const std::function<void()> steps[] = {
            [&] { juce::MessageManager::getInstance()->runDispatchLoopUntil (0); }, // one turn
            [&] {
                core->stopProcessing (true);
                core->startProcessing (true);
            },
            [&] {
                core->stopProcessing (true);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
                core->startProcessing (true);
                core->stopProcessing (true);
                core->startProcessing (true);
            },
            [&] {
                auto order = listedIds();
                std::shuffle (order.begin(), order.end(), random);
                lastOrder = order;
                core->setProcessingOrder (order);
            },
            [&] {
                const auto listed = core->getJobStamps();
                juce::Array<JobIdentifier> gone;
                for (int i = 0; i < 5; ++i)
                {
                    const auto& s = listed[(size_t) std::uniform_int_distribution<size_t> (0, listed.size() - 1) (random)];
                    if (! gone.contains (s.identifier))
                    {
                        gone.add (s.identifier);
                        removed.push_back ({ s.identifier, s.serial });
                    }
                }
                core->removeJobs (gone);
            },
            [&] {
                for (int i = 0; i < 3; ++i)
                    addJob();
                noteWanted();
            },
            [&] {
                // There and back in one turn: a run in the other mode would want the scanned jobs.
                core->setProcessingWithNormalizing (true);
                core->setProcessingWithNormalizing (false);
            },
        };
        // Only while the start is not done: until then no worker has been woken for it.
        for (int n = 0; n < 40 && core->isRunStarting(); ++n)
        {
            EXPECT_TRUE (takenSoFar().empty()) << "a job was taken before the run knew every job's place";
            steps[std::uniform_int_distribution<size_t> (0, std::size (steps) - 1) (random)]();
        }
        if ((core->getRunFlags() & CoreView::userRunActive) == 0)
            core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 120000)) << "the run did not end; starting " << core->isRunStarting() << ", " << takenSoFar().size() << " taken";

        // Every listed job once, none of the removed ones; in the order of their places.
        const auto taken = takenSoFar();
        std::map<std::pair<int, juce::uint64>, int> timesTaken;
        for (auto& t : taken)
            ++timesTaken[{ t.identifier.get(), t.serial }];
        const auto listed = core->getJobStamps();
        size_t numWanted = 0;
        for (auto& s : listed)
        {
            const auto view = core->getJobView (s.identifier);
            ASSERT_TRUE (view.has_value());
            // Every job ends scanned; those wanted (still marked so in the list) were taken once.
            EXPECT_EQ (view->jobState, JobState::scanned) << "job " << s.identifier.get() << " " << view->failureReason;
            const bool wanted = wantedAtStart.count ({ s.identifier.get(), s.serial }) != 0;
            numWanted += wanted ? 1 : 0;
            EXPECT_EQ ((timesTaken[{ s.identifier.get(), s.serial }]), wanted ? 1 : 0) << "job " << s.identifier.get();
        }
        for (auto& r : removed)
            EXPECT_EQ ((timesTaken[{ r.identifier.get(), r.serial }]), 0) << "removed job " << r.identifier.get();
        EXPECT_EQ (taken.size(), numWanted);
        EXPECT_GT (numWanted, 200u);

        std::map<int, int> placeInLastOrder;
        for (int i = 0; i < lastOrder.size(); ++i)
            placeInLastOrder[lastOrder[i].get()] = i;
        std::pair<int, int> previous { -1, -1 };
        int outOfOrder = 0;
        for (auto& t : taken)
        {
            const auto view = core->getJobView (t.identifier);
            ASSERT_TRUE (view.has_value());
            const std::pair<int, int> key { view->processingOrder, t.identifier.get() };
            outOfOrder += key < previous ? 1 : 0;
            previous = key;
            // A job listed when the last order was given has its place in it.
            const auto it = placeInLastOrder.find (t.identifier.get());
            const bool reused = std::any_of (removed.begin(), removed.end(), [&] (const Take& r) { return r.identifier == t.identifier; });
            if (it != placeInLastOrder.end() && ! reused)
            {
                EXPECT_EQ (view->processingOrder, it->second) << "job " << t.identifier.get();
            }
        }
        EXPECT_EQ (outOfOrder, 0) << "jobs taken out of the order given";
    }
}
