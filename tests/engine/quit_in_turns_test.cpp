// The application's quit in turns of the message loop (KelvaneEngine::beginShutdown, as the
// application begins it), with real workers in the middle of a run when it comes: the runs
// stop, the list is stored whole (made on the settings writer's thread while the loop goes on
// turning), every job is deleted on a thread of its own, and nothing is killed. A few thousand
// jobs, so that the sanitizers see the threads at work (the turns' cost at 100,000 jobs is in
// tests/turns). Also the quit begun in turns and finished by the shutdown when the loop ends
// first, and removals arriving while the list is stored.
#include "core/threads/Disposal.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/StoredJobList.h"
#include "tests/support/ThreadKillRecorder.h"
#include "workers/WorkerManager.h"

using namespace coretest;

namespace
{
constexpr int numJobs = 2000;
// Only keeps a fault from hanging the test run: every wait is for an event.
constexpr int eventWaitMs = 300000;

struct QuitInTurns : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        startEngine ("quit-in-turns");
        core->setReportWriter (nullptr);
        engine->addInterfaceModule (*peer);
        const auto source = writeWav (dir.getChildFile ("source.wav"), 0.05);
        const auto in = dir.getChildFile ("in");
        in.createDirectory();
        for (int i = 0; i < numJobs; ++i)
        {
            const auto file = in.getChildFile (nameOf (i));
            ASSERT_TRUE (source.copyFileTo (file));
            core->getJobList().addJob (makeJob (file));
        }
        settingsFile = engine->getSettings().getSettingsFile();
    }

    void TearDown() override
    {
        stopEngine();
        EXPECT_TRUE (kills.kills().isEmpty()) << kills.kills().joinIntoString ("\n");
    }

    static juce::String nameOf (int i) { return "take" + juce::String (i).paddedLeft ('0', 4) + ".wav"; }

    /** A Scan run, with some jobs done and workers still at work. */
    void startARun()
    {
        core->startProcessing (true);
        // Scanned and handed back: a job its worker still holds when the quit stops the run is
        // stored as not processed, as nothing half done is.
        ASSERT_TRUE (pumpUntil ([this] {
            int handedBack = 0;
            for (auto& v : core->getJobViews())
                handedBack += v.jobState == JobState::scanned && ! v.inProcess ? 1 : 0;
            return handedBack >= 20;
        }, eventWaitMs)) << "the run did not begin";
        ASSERT_GT (core->getScheduler().getNumRunningWorkers(), 0);
    }

    /** The quit as the application begins it; the interface module goes with its window. */
    void beginQuit()
    {
        engine->beginShutdown ([this] { peer.reset(); }, KelvaneEngine::quitWaitMs, nullptr, [this] (bool ended) {
            finished = true;
            everyThreadEnded = ended;
        });
    }

    /** The stored list's jobs, by name, each with its state. */
    std::vector<std::pair<juce::String, int>> storedJobs() const
    {
        std::vector<std::pair<juce::String, int>> jobs;
        const auto pairs = kelvane::test::decodeSettingsFile (settingsFile);
        if (! pairs.has_value() || pairs->count (KelvaneStateRoot::rootName) == 0)
            return jobs;
        const auto tree = juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
        const auto* session = tree != nullptr ? tree->getChildByName ("Session") : nullptr;
        if (session != nullptr)
            for (auto* job : session->getChildIterator())
                jobs.emplace_back (job->getStringAttribute ("jobName"), job->getIntAttribute ("jobState", -1));
        return jobs;
    }

    kelvane::test::ThreadKillRecorder kills;
    std::unique_ptr<kelvane::test::PeerModule> peer = std::make_unique<kelvane::test::PeerModule>();
    juce::File settingsFile;
    bool finished = false, everyThreadEnded = false;
};
} // namespace

TEST_F (QuitInTurns, DuringARunEveryJobIsStoredAndDeletedAndNoThreadIsLeft)
{
    startARun();
    beginQuit();
    EXPECT_FALSE (finished) << "the quit ended in its first turn";
    ASSERT_TRUE (pumpUntil ([this] { return finished; }, eventWaitMs)) << "the quit did not end";
    EXPECT_TRUE (everyThreadEnded);
    EXPECT_EQ (peer, nullptr) << "the interface was not deleted";
    EXPECT_EQ (core->getNumJobs(), 0);
    EXPECT_EQ (Disposal::getNumPending(), 0) << "the quit ended before its jobs were deleted";
    EXPECT_EQ (engine->getWorkerPool().getNumRunningWorkers(), 0);

    // Every job, in order: those the run scanned as scanned, the others as not processed (the
    // run was stopped: nothing is half done).
    const auto jobs = storedJobs();
    ASSERT_EQ ((int) jobs.size(), numJobs);
    int scanned = 0;
    for (int i = 0; i < numJobs; ++i)
    {
        EXPECT_EQ (jobs[(size_t) i].first, nameOf (i));
        EXPECT_TRUE (jobs[(size_t) i].second == JobState::notProcessed || jobs[(size_t) i].second == JobState::scanned)
            << nameOf (i) << ": " << jobs[(size_t) i].second;
        scanned += jobs[(size_t) i].second == JobState::scanned ? 1 : 0;
    }
    EXPECT_GE (scanned, 20);

    // What the application does once its loop has ended.
    EXPECT_TRUE (engine->shutdown());
    engine.reset();
}

// The loop ends while the quit's turns still run (Ctrl+C in a terminal): the shutdown that
// follows takes the steps left itself, and the list is stored all the same.
TEST_F (QuitInTurns, AShutdownAfterTheLoopEndedFinishesTheQuit)
{
    startARun();
    beginQuit();
    EXPECT_TRUE (engine->shutdown());
    EXPECT_EQ (peer, nullptr);
    EXPECT_FALSE (finished) << "told as if the loop still ran";
    EXPECT_EQ ((int) storedJobs().size(), numJobs);
    engine.reset();
    EXPECT_EQ (Disposal::getNumPending(), 0);
}

// Jobs removed while the list is being stored (a watch-folder job's removal still on its way
// when the quit came): each stays until the quit deletes every job, so the writer's thread
// never reads a deleted job; the list holds every job not removed, in order.
TEST_F (QuitInTurns, JobsRemovedWhileTheListIsStoredAreDeletedWithTheRest)
{
    beginQuit();
    ASSERT_TRUE (pumpUntil ([this] { return engine->getStateRoot().hasStoredFinalState(); }, eventWaitMs));
    juce::Array<JobIdentifier> last;
    for (auto& stamp : core->getJobStamps())
        if (stamp.identifier.get() >= numJobs - 100)
            last.add (stamp.identifier);
    core->removeJobs (last);
    EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 100) << "a removed job was deleted while the list was stored";
    ASSERT_TRUE (pumpUntil ([this] { return finished; }, eventWaitMs)) << "the quit did not end";
    EXPECT_TRUE (everyThreadEnded);
    EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 0);

    const auto jobs = storedJobs();
    ASSERT_GE ((int) jobs.size(), numJobs - 100);
    for (int i = 0; i < (int) jobs.size(); ++i)
        EXPECT_EQ (jobs[(size_t) i].first, nameOf (i));
    EXPECT_TRUE (engine->shutdown());
    engine.reset();
}
