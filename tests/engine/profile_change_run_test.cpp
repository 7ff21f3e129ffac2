// A change of the processing profile during a run, through the real engine and workers: the
// change looks at each job and resets those measured with other values, and no job is handed
// to a worker until it has looked at every job: a worker that ends the job before waits, and
// then takes the job reset, never one half looked at. The moment is planted: the comparison of
// that job's profile holds the message thread until the worker has handed the job before it
// back.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

using namespace coretest;

namespace
{
// A 997 Hz sine at -20 dBFS RMS in both channels reads -17.0 LUFS.
constexpr double expectedLoudness = -16.99;

/** A profile value that, compared once while armed, runs `onCompare` and reads as changed. */
struct PausingValue : ProcessingValue
{
    using ProcessingValue::ProcessingValue;

    bool isEqual (const ProcessingValue&) const override
    {
        if (armed.exchange (false) && onCompare)
            onCompare();
        return false;
    }

    mutable std::atomic<bool> armed { true };
    std::function<void()> onCompare;
};

struct ProfileChangeRun : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        startEngine (EngineSetup { "profile-change-run" }.withWorkers ([this] {
            auto worker = std::make_unique<Worker>();
            worker->stepHook = [this] (JobStep step, Job& job) {
                if (step != JobStep::read)
                    return;
                if (&job == first && gateClosed.load())
                {
                    firstHeld = true;
                    while (gateClosed.load())
                        juce::Thread::yield();
                }
            };
            return worker;
        }));
        core->setReportWriter (nullptr);
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (1);
    }

    void TearDown() override
    {
        gateClosed = false;
        stopEngine();
    }

    Job* import (const juce::String& name)
    {
        const auto file = writeWav (dir.getChildFile ("in").getChildFile (name), 0.5, 2, 48000.0, -20.0f, 24);
        EXPECT_EQ (core->importFiles (file, false, false).getErrorCode(), 0);
        for (auto* job : core->getJobList().getJobsSnapshot())
            if (job->fileLocations.inputFile == file.getFullPathName())
                return job;
        return nullptr;
    }

    bool runEnds() { return pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000); }

    Job* first = nullptr;
    Job* second = nullptr;
    std::atomic<bool> gateClosed { false }, firstHeld { false };
};
} // namespace

TEST_F (ProfileChangeRun, NoJobIsHandedOutWhileTheChangeLooksAtTheJobs)
{
    first = import ("a.wav");
    second = import ("b.wav");
    ASSERT_TRUE (first != nullptr && second != nullptr);

    // Both scanned first; then a normalise run, where the worker holds at the first job's read.
    core->setProcessingWithNormalizing (false);
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    ASSERT_EQ (second->jobState.load(), JobState::scanned);
    ASSERT_NEAR (second->inputResults.il, expectedLoudness, 0.1);

    // The second job's profile: the current one, whose first value holds the comparison and
    // reads as changed.
    auto profile = ProcessingProfile::createCopy (*core->getDSPSettings().getCurrentProfile(), {});
    auto* pausing = new PausingValue (*profile->values[0]->createXml());
    profile->values.set (0, pausing, true);
    {
        const juce::ScopedLock jl (second->lock);
        second->profile = std::move (profile);
    }

    gateClosed = true;
    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return firstHeld.load(); }, 60000)) << "the first job was not read";

    // While the change looks at the second job, the worker ends the first one and hands it
    // back; the second is not handed to it.
    bool firstHandedBack = false, takenDuringTheLook = true;
    pausing->onCompare = [&] {
        gateClosed = false;
        const auto end = juce::Time::getMillisecondCounter() + 30000;
        while (! (firstHandedBack = (first->jobState.load() & JobState::normalised) != 0 && ! first->inProcess.load())
               && juce::Time::getMillisecondCounter() < end)
            juce::Thread::yield();
        takenDuringTheLook = second->inProcess.load();
    };
    core->getDSPSettings().sendSynchronousChangeMessage();
    ASSERT_TRUE (firstHandedBack) << "the worker did not end the job before while the change looked";
    EXPECT_FALSE (takenDuringTheLook) << "a worker took the job the change was looking at";
    // Measured with other values: reset before any worker took it.
    EXPECT_EQ (second->jobState.load(), JobState::notProcessed);
    EXPECT_FALSE (core->getJobList().isResetPending());

    // Then measured and normalised afresh.
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (second->jobState.load(), JobState::scanned | JobState::normalised) << getJobFailureReason (*second);
    EXPECT_NEAR (second->inputResults.il, expectedLoudness, 0.1);
}
