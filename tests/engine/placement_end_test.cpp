// The placement thread through the real engine and workers. A job handed to it counts as in
// process until its finish call has returned (its reports written): the engine is neither
// destroyed nor stored while that call runs. And the outputs waiting to be placed are
// bounded: a worker waits to hand its outputs over while as many jobs as there are workers
// wait to be placed, so temporary outputs never pile up behind a slow placement.
#include "tests/support/SettingsFileDecoding.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

#include "workers/TemporaryFiles.h"

using namespace coretest;

namespace
{
// The planted delay of a report: longer than the second that a stop waits for workers.
constexpr int slowReportMs = 1500;

bool onPlacementThread()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == "placement";
}

/** Per-file reports that the test can slow down or hold, for the first job the placement
    thread finishes. */
struct PlacementReports : Core::ReportWriter
{
    bool getCreateReportPerFile() const override { return true; }
    bool getCreateSummaryReport() const override { return false; }

    JobReportResults writeReportsForJob (const JobSnapshot& job) override
    {
        if (onPlacementThread() && ! entered.exchange (true))
        {
            if (holdFirst.load())
                while (holdFirst.load())
                    juce::Thread::sleep (1);
            else
                juce::Thread::sleep (slowReportMs);
            firstDone = true;
        }
        JobReportResults r;
        r.scanReport = ReportResult::written (folder.getChildFile (job.view.jobName + ".txt"));
        return r;
    }

    ReportResult writeFileReport (const JobSnapshot&, bool) override { return ReportResult::failed ("not used"); }
    ReportResult writeSummaryReport (const juce::Array<JobIdentifier>&, bool) override { return ReportResult::failed ("not used"); }

    juce::File folder;
    std::atomic<bool> entered { false }, firstDone { false }, holdFirst { false };
};

struct PlacementEnd : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        startEngine (EngineSetup { "placement-end" }.withWorkers ([this] {
            auto worker = std::make_unique<Worker>();
            worker->stepHook = [this] (JobStep step, Job&) {
                if (step == JobStep::wait)
                    waitedForRoom = true;
            };
            return worker;
        }));
        reports.folder = dir.getChildFile ("reports");
        core->setReportWriter (&reports);
        core->setProcessingWithNormalizing (true);
    }

    void TearDown() override
    {
        reports.holdFirst = false;
        stopEngine();
    }

    /** Quiet takes that the run normalises (their outputs go through the placement thread). */
    void importQuietTakes (int count, double seconds = 2.0)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto file = writeWav (dir.getChildFile ("in").getChildFile ("take" + juce::String (i) + ".wav"), seconds, 2, 48000.0, -32.0f, 24);
            ASSERT_EQ (core->importFiles (file, false, false).getErrorCode(), 0);
        }
    }

    static int temporaryOutputs()
    {
        juce::File folder;
        if (TemporaryFiles::getPrivateFolder (folder).failed())
            return -1;
        return folder.getNumberOfChildFiles (juce::File::findFiles, juce::String ("*") + TemporaryFiles::normaliseSuffix);
    }

    static int passesDone (Core& core)
    {
        int done = 0;
        for (auto* job : core.getJobList().getJobsSnapshot())
            done += (job->jobState.load() & JobState::normalised) != 0 ? 1 : 0;
        return done;
    }

    PlacementReports reports; // outlives the engine
    std::atomic<bool> waitedForRoom { false };
};
} // namespace

TEST_F (PlacementEnd, DestroyingTheEngineWaitsForTheLastReportOfANormaliseRun)
{
    importQuietTakes (1);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return reports.entered.load(); }, 120000));

    engine.reset(); // with the placement thread inside the job's report
    EXPECT_TRUE (reports.firstDone.load()) << "the engine went while its job was being finished";
}

TEST_F (PlacementEnd, QuittingDuringTheLastReportStoresTheJobAsItEnded)
{
    importQuietTakes (1);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return reports.entered.load(); }, 120000));

    engine->shutdown();
    EXPECT_TRUE (reports.firstDone.load());
    // The job list is written into the settings file only, never kept as text in memory.
    const auto pairs = kelvane::test::decodeSettingsFile (dir.getChildFile ("config/quorix/kelvane/kelvane.settings"));
    ASSERT_TRUE (pairs.has_value() && pairs->count (KelvaneStateRoot::rootName) == 1);
    auto tree = juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
    ASSERT_NE (tree, nullptr);
    auto* session = tree->getChildByName ("Session");
    ASSERT_NE (session, nullptr);
    ASSERT_EQ (session->getNumChildElements(), 1);
    const auto* stored = session->getChildElement (0);
    EXPECT_EQ (stored->getIntAttribute ("jobState"), JobState::scanned | JobState::normalised);
    EXPECT_EQ (stored->getIntAttribute ("hasSuccessfullyBeenNormalized"), 1);
}

TEST_F (PlacementEnd, AWorkerWaitsToHandOverWhileAsManyJobsAsWorkersWaitToBePlaced)
{
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);
    reports.holdFirst = true; // the first job's finish holds the placement thread
    importQuietTakes (5, 1.0);
    core->startProcessing (true);

    // Either the worker waits for room (after its second job), or (without a bound) it goes
    // on through every job while the first is held.
    ASSERT_TRUE (pumpUntil ([this] { return waitedForRoom.load() || passesDone (*core) == 5; }, 120000));
    EXPECT_TRUE (waitedForRoom.load());
    EXPECT_EQ (passesDone (*core), 2);
    EXPECT_LE (temporaryOutputs(), 2);
    int started = 0;
    for (auto* job : core->getJobList().getJobsSnapshot())
        started += job->jobState.load() != JobState::notProcessed ? 1 : 0;
    EXPECT_EQ (started, 2);

    reports.holdFirst = false;
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 120000));
    for (auto* job : core->getJobList().getJobsSnapshot())
    {
        EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised) << job->jobName;
        EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
    }
    EXPECT_EQ (temporaryOutputs(), 0);
}

// Stop pressed while the worker waits for room: it gives its job up as stopped (nothing under
// a final name) and hands itself back; the job being placed finishes.
TEST_F (PlacementEnd, AStopReachesAWorkerWaitingToHandOver)
{
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);
    reports.holdFirst = true;
    importQuietTakes (3, 1.0);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return waitedForRoom.load() || passesDone (*core) == 3; }, 120000));
    ASSERT_TRUE (waitedForRoom.load());

    core->stopProcessing (true); // the job being placed stays held meanwhile
    reports.holdFirst = false;
    ASSERT_TRUE (pumpUntil ([this] { return core->getScheduler().getNumRunningWorkers() == 0 && core->getJobList().getInProcessIdentifiers().isEmpty(); }, 60000));

    auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 3);
    EXPECT_EQ (jobs[0]->jobState.load(), JobState::scanned | JobState::normalised);
    for (int i = 1; i < 3; ++i)
    {
        SCOPED_TRACE (jobs[i]->jobName);
        EXPECT_FALSE (jobs[i]->errorsOccured.load());
        EXPECT_EQ (jobs[i]->jobState.load() & JobState::normalised, 0);
        for (auto& out : getOutputFilePaths (jobs[i]->fileLocations))
            EXPECT_FALSE (out.exists()) << out.getFullPathName();
    }
}

// Engines destroyed at different moments of a normalise run, without any planted delay: the
// destruction waits for the workers and the placement, and leaves nothing half done. Every
// file under a final name is a whole output, and no temporary output outlives its job.
TEST_F (PlacementEnd, EnginesDestroyedDuringRunsLeaveOnlyWholeOutputs)
{
    TearDown();
    constexpr int takes = 6;
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        SetUp();
        reports.entered = true; // no report is held or slowed here
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (1 + round % 3);
        const auto out = dir.getChildFile ("out");
        importQuietTakes (takes, 0.5);
        core->startProcessing (true);

        // Destroyed once this many jobs have ended (the later rounds at the run's very end).
        const int endedBeforeDestruction = round % (takes + 1);
        ASSERT_TRUE (pumpUntil ([&] {
            int ended = 0;
            for (auto* job : core->getJobList().getJobsSnapshot())
                ended += ! job->inProcess.load() && job->jobState.load() != JobState::notProcessed ? 1 : 0;
            return ended >= endedBeforeDestruction;
        },
                                120000));
        engine.reset();

        EXPECT_EQ (temporaryOutputs(), 0);
        juce::Array<juce::File> outputs;
        out.findChildFiles (outputs, juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (auto& f : outputs)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
            ASSERT_NE (reader, nullptr) << f.getFullPathName();
            EXPECT_EQ (reader->lengthInSamples, 24000) << f.getFullPathName();
        }
        TearDown();
    }
    SetUp(); // for the fixture's own TearDown
}
