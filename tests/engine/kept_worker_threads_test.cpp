// Worker threads kept across jobs, through the real engine and workers: many jobs run on no
// more threads than workers were made, the end of a run, a stop in its middle and the quit
// end every worker thread, and every job's results are those of its own file.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

using namespace coretest;

namespace
{
constexpr int numFiles = 40;
constexpr int numWorkers = 3;
// A 997 Hz sine at -20 dBFS RMS in both channels of a stereo file reads -17.0 LUFS
// (BS.1770: the two channels' power summed, the K-weighting's gain at 997 Hz making up for
// its -0.691 dB offset).
constexpr float levelDb = -20.0f;
constexpr double expectedLoudness = -16.99;

/** The threads of this process that carry the name (Linux names each thread in /proc). */
int threadsNamed (const juce::String& name)
{
    int n = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            ++n;
    return n;
}

/** The kernel numbers of this process's threads that carry the name. */
std::set<long> threadIdsNamed (const juce::String& name)
{
    std::set<long> ids;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            ids.insert (entry.getFile().getFileName().getLargeIntValue());
    return ids;
}

/** A worker that tells when its thread function has returned: what is left of such a thread
    is the framework's and the system's end of it, no work of the program. */
struct EndTellingWorker : Worker
{
    explicit EndTellingWorker (std::function<void (long)> ended)
        : onEnd (std::move (ended))
    {
    }

    void run() override
    {
        Worker::run();
        onEnd ((long) ::syscall (SYS_gettid));
    }

    std::function<void (long)> onEnd;
};

struct KeptWorkerThreads : ::testing::TestWithParam<bool>, kelvane::test::EngineFixture // normalising
{
    void SetUp() override
    {
        startEngine (EngineSetup { "kept-workers" }.withWorkers ([this] {
            auto worker = std::make_unique<EndTellingWorker> ([this] (long tid) {
                const std::lock_guard<std::mutex> sl (tidLock);
                endedTids.insert (tid);
            });
            // Which kernel threads read blocks: a thread's number is not given to another
            // thread soon, unlike a pthread handle.
            worker->stepHook = [this] (JobStep step, Job&) {
                if (step == JobStep::read)
                {
                    const auto tid = (long) ::syscall (SYS_gettid);
                    const std::lock_guard<std::mutex> sl (tidLock);
                    tids.insert (tid);
                }
            };
            return worker;
        }));
        core->setReportWriter (nullptr);
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (numWorkers);
        core->setProcessingWithNormalizing (GetParam());

        for (int i = 0; i < numFiles; ++i)
        {
            const auto file = writeWav (dir.getChildFile ("in").getChildFile ("take" + juce::String (i) + ".wav"), 0.5, 2, 48000.0, levelDb, 24);
            ASSERT_EQ (core->importFiles (file, false, false).getErrorCode(), 0);
        }
        ASSERT_EQ (core->getJobList().getJobsSnapshot().size(), (size_t) numFiles);
    }

    void TearDown() override { stopEngine(); }

    bool runEnds() { return pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 300000); }

    static bool isDone (const Job& job, bool normalising)
    {
        const int state = job.jobState.load();
        return normalising ? (state & JobState::normalised) != 0 : (state & JobState::scanned) != 0;
    }

    int jobsDone()
    {
        int n = 0;
        for (auto* job : core->getJobList().getJobsSnapshot())
            n += isDone (*job, GetParam()) ? 1 : 0;
        return n;
    }

    /** The worker threads still there whose thread function has not returned. */
    std::set<long> workerThreadsNotEnded()
    {
        auto live = threadIdsNamed ("worker");
        const std::lock_guard<std::mutex> sl (tidLock);
        for (auto tid : endedTids)
            live.erase (tid);
        return live;
    }

    size_t threadsSeen()
    {
        const std::lock_guard<std::mutex> sl (tidLock);
        return tids.size();
    }

    /** Every job done, none failed, each measured as its own signal reads. */
    void expectEveryJobDoneAndMeasured()
    {
        for (auto* job : core->getJobList().getJobsSnapshot())
        {
            EXPECT_TRUE (isDone (*job, GetParam())) << job->jobName << " state " << job->jobState.load();
            EXPECT_FALSE (job->errorsOccured.load()) << job->jobName << ": " << job->failureReason;
            EXPECT_FALSE (job->inProcess.load()) << job->jobName;
            EXPECT_NEAR (job->inputResults.il, expectedLoudness, 0.1) << job->jobName;
        }
    }

    std::mutex tidLock;
    std::set<long> tids, endedTids;
};
} // namespace

TEST_P (KeptWorkerThreads, ManyJobsRunOnNoMoreThreadsThanWorkersAndTheThreadsEndWithTheRun)
{
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());

    expectEveryJobDoneAndMeasured();
    EXPECT_LE (core->getScheduler().getNumWorkersCreated(), numWorkers);
    EXPECT_GE (threadsSeen(), (size_t) 1);
    EXPECT_LE (threadsSeen(), (size_t) core->getScheduler().getNumWorkersCreated()) << "a thread was made per job";
    EXPECT_EQ (core->getScheduler().getNumRunningWorkers(), 0);
    // No thread waits for a next job once the run has ended.
    EXPECT_TRUE (pumpUntil ([] { return threadsNamed ("worker") == 0; }, 60000)) << threadsNamed ("worker") << " worker threads left";
}

TEST_P (KeptWorkerThreads, AStopInTheMiddleEndsEveryWorkerThreadAndTheNextRunFinishesTheRest)
{
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return jobsDone() >= numFiles / 4; }, 300000));
    core->stopProcessing (true);

    EXPECT_TRUE (pumpUntil ([] { return threadsNamed ("worker") == 0; }, 60000)) << threadsNamed ("worker") << " worker threads left";
    // The stop asked and returned: outputs handed over to be placed are given up on the
    // placement thread, and those jobs come back once it is done with them.
    EXPECT_TRUE (pumpUntil ([this] { return core->getJobList().getInProcessIdentifiers().isEmpty(); }, 60000));
    // What the stop interrupted went back to be done again; nothing failed.
    for (auto* job : core->getJobList().getJobsSnapshot())
    {
        EXPECT_FALSE (job->errorsOccured.load()) << job->jobName << ": " << job->failureReason;
        EXPECT_FALSE (job->inProcess.load()) << job->jobName;
        if (isDone (*job, GetParam()))
        {
            EXPECT_NEAR (job->inputResults.il, expectedLoudness, 0.1) << job->jobName;
        }
    }

    // The stopped workers' threads start again for the next run.
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    expectEveryJobDoneAndMeasured();
    EXPECT_LE (core->getScheduler().getNumWorkersCreated(), numWorkers);
    EXPECT_LE (threadsSeen(), (size_t) (2 * core->getScheduler().getNumWorkersCreated())) << "a thread was made per job";
    EXPECT_TRUE (pumpUntil ([] { return threadsNamed ("worker") == 0; }, 60000));
}

TEST_P (KeptWorkerThreads, TheQuitDuringARunWaitsUntilEveryWorkerThreadHasEnded)
{
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return jobsDone() >= 2; }, 300000));

    // The quit returns once every worker's thread function has returned; what is left of such
    // a thread is its end in the framework and the system, which takes it away at once (the
    // framework's threads are detached).
    EXPECT_TRUE (engine->shutdown());
    EXPECT_TRUE (workerThreadsNotEnded().empty()) << workerThreadsNotEnded().size() << " workers still in their thread function";
    EXPECT_TRUE (pumpUntil ([] { return threadsNamed ("worker") == 0; }, 100)) << threadsNamed ("worker") << " worker threads left";
    engine.reset();
}

namespace
{
std::string runName (const ::testing::TestParamInfo<bool>& run) { return run.param ? "Normalise" : "Scan"; }
} // namespace

INSTANTIATE_TEST_SUITE_P (Runs, KeptWorkerThreads, ::testing::Values (false, true), runName);
