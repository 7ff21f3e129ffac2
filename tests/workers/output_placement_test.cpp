// Normalised outputs placed off the worker's thread: the worker hands itself back without
// its job and takes the next one, while the placement thread syncs, renames and checks the
// output and only then finishes the job. A placement given up (a stop) leaves nothing
// under a final name and ends the job as stopped.
#include "tests/workers/WorkerTestSupport.h"

#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "workers/NormaliseJobPreparation.h"
#include "workers/OutputPlacement.h"

using namespace kelvane::test;

namespace
{
/** Records both hand-backs: the worker's (with or without its job) and the job's finish,
    with what was on disk at that moment. */
struct PlacementListener : public WorkerListener
{
    void workerHasFinished (Worker* w) override
    {
        handedBackWithJob = w->job != nullptr;
        workerDone.signal();
    }

    void workerJobHasFinished (Job* job) override
    {
        {
            const juce::ScopedLock sl (job->lock);
            const auto out = getOutputFilePaths (job->fileLocations)[0];
            outputAtFinish = out.existsAsFile();
            outputReadableAtFinish = out.existsAsFile() && readWav (out).getNumSamples() > 0;
            temporaryLeftAtFinish = job->fileLocations.temporaryOutputFiles[0].existsAsFile();
        }
        stateAtFinish = job->jobState.load();
        ++finishedJobs;
        auto* hold = holdFinish.load(); // before the test may change it
        jobDone.signal();
        if (hold != nullptr)
            hold->wait (60000);
    }

    std::atomic<bool> handedBackWithJob { true };
    std::atomic<bool> outputAtFinish { false }, outputReadableAtFinish { false }, temporaryLeftAtFinish { true };
    std::atomic<int> stateAtFinish { 0 }, finishedJobs { 0 };
    juce::WaitableEvent workerDone, jobDone;
    std::atomic<juce::WaitableEvent*> holdFinish { nullptr }; // blocks the placement thread inside the finish call
};

struct OutputPlacementTest : public ::testing::Test
{
    juce::File dir { juce::String (makeFreshTempDir ("output-placement")) };
    juce::File outDir { dir.getChildFile ("out") };
    IOProvider io;

    void SetUp() override
    {
        IOProvider::resetToDefaults();
        io.setOutputDir (outDir);
    }
    void TearDown() override { IOProvider::resetToDefaults(); }

    /** A quiet stereo file that the EBU profile raises by about 7 dB. */
    std::unique_ptr<Job> quietJob (const juce::String& name, const juce::String& folder = {})
    {
        auto audio = makeNoise (2, 48000 * 3, 0.05f, (unsigned) name.hashCode());
        quantise (audio, 24);
        const auto file = (folder.isEmpty() ? dir : dir.getChildFile (folder)).getChildFile (name);
        file.getParentDirectory().createDirectory();
        writeWav (file, audio, 48000.0, 24, 0x3);
        auto job = makeJob (file, 0x3);
        job->normalise = true;
        generateOutputFilePath (*job);
        EXPECT_TRUE (prepareNormaliseJob (*job).wasOk());
        return job;
    }

    /** Starts the worker on the job and waits for it to hand itself back. */
    static void runOn (Worker& worker, Job& job, PlacementListener& listener)
    {
        ASSERT_TRUE (worker.waitForThreadToExit (10000));
        listener.workerDone.reset();
        worker.listener = &listener;
        worker.job = &job;
        worker.startTime = 0;
        worker.startThread();
        ASSERT_TRUE (listener.workerDone.wait (120000));
        ASSERT_TRUE (worker.waitForThreadToExit (10000));
        worker.listener = nullptr;
        worker.job = nullptr;
    }

    static juce::File outputOf (Job& job)
    {
        const juce::ScopedLock sl (job.lock);
        return getOutputFilePaths (job.fileLocations)[0];
    }
};
} // namespace

// The worker is free before the job is finished; when the job's finish arrives, its output
// is in place, readable, and its temporary file gone, and the job reads as normalised.
TEST_F (OutputPlacementTest, WorkerIsFreedAndTheJobFinishesOnceItsOutputIsPlaced)
{
    OutputPlacement placement;
    Worker worker;
    worker.placement = &placement;
    PlacementListener listener;

    auto first = quietJob ("First.wav");
    auto second = quietJob ("Second.wav");
    for (auto* job : { first.get(), second.get() })
    {
        listener.jobDone.reset();
        runOn (worker, *job, listener);
        EXPECT_FALSE (listener.handedBackWithJob.load()); // the job went on to be placed
        ASSERT_TRUE (listener.jobDone.wait (60000));
        ASSERT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
        EXPECT_TRUE (listener.outputAtFinish.load());
        EXPECT_TRUE (listener.outputReadableAtFinish.load());
        EXPECT_FALSE (listener.temporaryLeftAtFinish.load());
        EXPECT_EQ (listener.stateAtFinish.load(), JobState::scanned | JobState::normalised);
        EXPECT_TRUE (job->hasSuccessfullyBeenNormalized.load());
        const auto [il, tp] = measureFile (outputOf (*job), 0x3);
        EXPECT_NEAR (il, -23.0f, 1.0f);
    }
    EXPECT_TRUE (placement.waitUntilIdle (10000));
    EXPECT_EQ (listener.finishedJobs.load(), 2);
}

// A placement given up before it ran (a stop, or the engine shutting down) finishes its job
// as stopped: nothing under the final name, the temporary file kept for a later run, the
// input as it was.
TEST_F (OutputPlacementTest, AbandonedPlacementLeavesNoFinalNameAndStopsTheJob)
{
    OutputPlacement placement (2);
    Worker worker;
    worker.placement = &placement;
    PlacementListener listener;
    juce::WaitableEvent release;

    auto first = quietJob ("Held.wav");
    auto second = quietJob ("Abandoned.wav");
    juce::MemoryBlock inputBytes;
    juce::File (second->fileLocations.inputFile).loadFileAsData (inputBytes);

    // The first job's finish holds the placement thread, so the second waits in the queue.
    listener.holdFinish = &release;
    runOn (worker, *first, listener);
    ASSERT_TRUE (listener.jobDone.wait (60000));
    listener.jobDone.reset();
    listener.holdFinish = nullptr;

    runOn (worker, *second, listener);
    EXPECT_EQ (placement.getNumPending(), 2); // queued behind the held finish call, which counts
    placement.abandonAll();
    release.signal();

    ASSERT_TRUE (listener.jobDone.wait (60000));
    EXPECT_TRUE (placement.waitUntilIdle (10000));
    EXPECT_FALSE (second->errorsOccured.load());
    EXPECT_FALSE (second->hasSuccessfullyBeenNormalized.load());
    EXPECT_NE (second->jobState.load() & JobState::aborted, 0);
    EXPECT_EQ (second->jobState.load() & JobState::normalised, 0);
    EXPECT_FALSE (outputOf (*second).exists());
    EXPECT_TRUE (second->fileLocations.temporaryOutputFiles[0].existsAsFile());
    juce::MemoryBlock now;
    juce::File (second->fileLocations.inputFile).loadFileAsData (now);
    EXPECT_TRUE (now == inputBytes);

    // The held job had been placed before the stop and stays so.
    EXPECT_TRUE (outputOf (*first).existsAsFile());
    EXPECT_EQ (first->jobState.load(), JobState::scanned | JobState::normalised);
    EXPECT_EQ (listener.finishedJobs.load(), 2);
}

// One batch places the outputs of several folders: every folder is synced, and a folder that
// cannot be synced fails only the jobs placed in it, each with that folder's reason.
TEST_F (OutputPlacementTest, AFolderThatCannotBeSyncedFailsOnlyItsOwnJobs)
{
    io.setCustomFolderWithModifiedFileName (false); // outputs in "Compliant" beside each input
    OutputPlacement placement (3);
    Worker worker;
    worker.placement = &placement;
    PlacementListener listener;
    juce::WaitableEvent release;

    auto held = quietJob ("Held.wav", "z");
    auto lost = quietJob ("Lost.wav", "x");
    auto kept = quietJob ("Kept.wav", "y");
    // The folder of the first output placed goes away before the folders are synced.
    const auto lostFolder = outputOf (*lost).getParentDirectory();
    worker.stepHook = [&] (JobStep step, Job& job) {
        if (step == JobStep::place && &job == lost.get())
            lostFolder.moveFileTo (lostFolder.getSiblingFile ("Moved"));
    };

    // The first job's finish holds the placement thread: the other two are placed together.
    listener.holdFinish = &release;
    runOn (worker, *held, listener);
    ASSERT_TRUE (listener.jobDone.wait (60000));
    listener.holdFinish = nullptr;
    runOn (worker, *lost, listener);
    runOn (worker, *kept, listener);
    EXPECT_EQ (placement.getNumPending(), 3);
    release.signal();
    ASSERT_TRUE (placement.waitUntilIdle (60000));
    EXPECT_EQ (listener.finishedJobs.load(), 3);

    EXPECT_TRUE (lost->errorsOccured.load());
    EXPECT_TRUE (getJobFailureReason (*lost).contains (lostFolder.getFullPathName())) << getJobFailureReason (*lost);
    EXPECT_EQ (lost->jobState.load() & JobState::normalised, 0);

    EXPECT_FALSE (kept->errorsOccured.load()) << getJobFailureReason (*kept);
    EXPECT_EQ (kept->jobState.load(), JobState::scanned | JobState::normalised);
    EXPECT_TRUE (outputOf (*kept).existsAsFile());
}
