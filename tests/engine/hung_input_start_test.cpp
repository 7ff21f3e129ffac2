// A job whose input hangs when its start opens it (a share that stopped answering, planted
// in the file access), run through the real engine and workers: each job, the run's first
// ones too, is taken and started on the thread of its worker, so the message thread keeps
// answering and the other jobs run past the stuck one; once the share answers again that job
// runs too, and the run ends with every job measured. With a worker for every job all start
// at once; with fewer workers than jobs, the workers not stuck take every other job in turn.
#include "core/watch/IntegrityCheck.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/EngineFixture.h"

using namespace coretest;

namespace
{
constexpr int numFiles = 8;
// A 997 Hz sine at -20 dBFS RMS in both channels reads -17.0 LUFS.
constexpr double expectedLoudness = -16.99;

bool onThread (const char* name)
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == name;
}

struct Case
{
    int numWorkers;
    int hungIndex; // in row order
    const char* name;
};

const Case cases[] = {
    { numFiles, 0, "WorkerPerJob" },             // every job, the run's first ones too, starts at once
    { 2, 0, "TwoWorkersFirstJobHangs" },         // the other worker takes the seven others in turn
    { 2, 3, "TwoWorkersLaterJobHangs" },         // met while both workers are busy with the list
};

struct HungInputAtStart : ::testing::TestWithParam<Case>, kelvane::test::EngineFixture
{
    const int numWorkers = GetParam().numWorkers;
    const int hungIndex = GetParam().hungIndex;

    void SetUp() override
    {
        startEngine ("hung-input-start");
        core->setReportWriter (nullptr);
        core->setNumLogicalProcessorsForTesting (numWorkers); // however many the host has
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (numWorkers);
        core->setProcessingWithNormalizing (false);

        for (int i = 0; i < numFiles; ++i)
        {
            files.push_back (writeWav (dir.getChildFile ("in").getChildFile ("take" + juce::String (i) + ".wav"), 0.5, 2, 48000.0, -20.0f, 24));
            ASSERT_EQ (core->importFiles (files.back(), false, false).getErrorCode(), 0);
        }
    }

    void TearDown() override { stopEngine(); }

    Job* jobFor (const juce::File& file)
    {
        for (auto* job : core->getJobList().getJobsSnapshot())
            if (job->fileLocations.inputFile == file.getFullPathName())
                return job;
        return nullptr;
    }

    bool othersScanned()
    {
        for (int i = 0; i < numFiles; ++i)
            if (i != hungIndex && (jobFor (files[(size_t) i])->jobState.load() & JobState::scanned) == 0)
                return false;
        return true;
    }

    bool runActive() const { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) != 0; }

    std::vector<juce::File> files;
};
} // namespace

TEST_P (HungInputAtStart, TheMessageThreadAndTheOtherJobsGoOnWhileItsStartHangs)
{
    const auto hungPath = files[(size_t) hungIndex].getFullPathName();
    // Any thread that opens the input hangs, but the integrity watch, which may look at it
    // on its own schedule.
    kelvane::test::HungFileSystem share ([&] (const juce::String& path) {
        return path == hungPath && ! onThread (IntegrityCheck::threadName);
    });

    // No job is set up on the message thread: the run's start only wakes the workers.
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return share.hasEntered(); }, 60000)) << "no thread opened the input";

    // The message thread answers while the start hangs, and the other jobs run past it.
    EXPECT_TRUE (flushMessages());
    EXPECT_TRUE (pumpUntil ([&] { return othersScanned() || ! share.stillHeld(); }, 60000));
    EXPECT_TRUE (share.stillHeld()) << "the start held up the message thread until the watchdog let it go";
    EXPECT_EQ (share.getHungThreadName(), "worker");
    EXPECT_TRUE (othersScanned());
    EXPECT_TRUE (runActive()) << "the run ended with a job still starting";

    share.release();
    ASSERT_TRUE (pumpUntil ([&] { return ! runActive(); }, 60000));
    for (auto& file : files)
    {
        auto* job = jobFor (file);
        SCOPED_TRACE (job->jobName.toStdString());
        EXPECT_EQ (job->jobState.load(), JobState::scanned);
        EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
        EXPECT_FALSE (job->inProcess.load());
        EXPECT_NEAR (job->inputResults.il, expectedLoudness, 0.1);
    }
    EXPECT_TRUE (core->getJobList().getInProcessIdentifiers().isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Workers, HungInputAtStart, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& tested) { return std::string (tested.param.name); });
