// Long runs under a small limit of open files, through the real engine and workers: a job
// handed back keeps none of its input files open, and a job that cannot open its input for
// want of descriptors says so and is processed once descriptors are free again.
//
// The framework raises the process's limit of open files while it starts (a static
// initialiser); the cases lower the soft limit afterwards and restore it at the end. They
// have an executable of their own so that no other test runs under the lowered limit.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/EngineFixture.h"

#include <optional>
#include <fcntl.h>
#include <unistd.h>

using namespace coretest;
using kelvane::test::countOpenDescriptors;
using kelvane::test::ScopedSoftFileLimit;

namespace
{
/** Takes every free descriptor below the soft limit until released. */
struct DescriptorHog
{
    void takeAll()
    {
        for (;;)
        {
            const int fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            fds.push_back (fd);
        }
    }
    void release()
    {
        for (int fd : fds)
            ::close (fd);
        fds.clear();
    }
    ~DescriptorHog() { release(); }

    std::vector<int> fds;
};

/** With no descriptor free, the undefined-behaviour sanitizer's runtime cannot make the pipe
    it checks memory with, and takes every first virtual call of a type for a bad one. */
bool sanitizerNeedsDescriptors()
{
#if defined(__SANITIZE_ADDRESS__)
    return true; // this project builds the address sanitizer together with that one
#else
    return false;
#endif
}

struct DescriptorLimit : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        startEngine ("descriptors");
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (4);
        core->setDisableSavingCompliantsOnScan (true);
    }

    void TearDown() override { stopEngine(); }

    /** Short stereo files, each its own job. */
    void importFiles (int count, double seconds = 0.05)
    {
        const auto first = writeWav (dir.getChildFile ("in/take0.wav"), seconds, 2, 8000.0);
        ASSERT_EQ (core->importFiles (first, false, false).getErrorCode(), 0);
        for (int i = 1; i < count; ++i)
        {
            const auto f = dir.getChildFile ("in/take" + juce::String (i) + ".wav");
            ASSERT_TRUE (first.copyFileTo (f));
            ASSERT_EQ (core->importFiles (f, false, false).getErrorCode(), 0);
        }
    }

    // What a run may take on a machine whose every core is busy, under the thread sanitizer.
    static constexpr int runCeilingMs = 300000;

    bool runEnds (int timeoutMs = runCeilingMs)
    {
        return pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, timeoutMs);
    }
};

TEST_F (DescriptorLimit, MoreJobsThanTheLimitAllowsOpenAtOnceAllFinishAndKeepNoInputOpen)
{
    constexpr int jobs = 160;
    importFiles (jobs);

    // Room for the workers and some slack, far fewer than the jobs.
    const int base = countOpenDescriptors();
    const ScopedSoftFileLimit limit ((rlim_t) (base + 48));
    ASSERT_TRUE (limit.ok);

    core->startProcessing (true);
    ASSERT_TRUE (runEnds());

    int scanned = 0;
    for (auto* job : core->getJobList().getJobsSnapshot())
    {
        SCOPED_TRACE (job->jobName.toStdString());
        EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
        scanned += job->jobState.load() == JobState::scanned ? 1 : 0;
        const juce::ScopedLock jl (job->lock);
        EXPECT_EQ (job->source, nullptr); // its reader and file went with the hand-back
    }
    EXPECT_EQ (scanned, jobs);
    EXPECT_LE (countOpenDescriptors(), base + 8);
}

TEST_F (DescriptorLimit, JobsThatFindNoDescriptorSaySoAndRunOnceDescriptorsAreFree)
{
    if (sanitizerNeedsDescriptors())
        GTEST_SKIP() << "runs in the thread-sanitizer build";
    constexpr int jobs = 40;
    // Long enough that the run is still going when the descriptors are taken.
    importFiles (jobs, 5.0);
    core->setNumParallelWorkers (1);

    auto limit = std::make_optional<ScopedSoftFileLimit> ((rlim_t) (countOpenDescriptors() + 32));
    ASSERT_TRUE (limit->ok);

    // Descriptors run out in the middle of the run.
    DescriptorHog hog;
    core->startProcessing (true);
    // Taken on the message thread, where jobs start, as soon as five are done. The limit goes
    // below every descriptor a job could free as well: a finished job's input must not be
    // there for the next one to take, as it would be if only the hog held the rest.
    std::optional<ScopedSoftFileLimit> exhausted;
    ASSERT_TRUE (pumpUntil ([&] {
        if (core->getJobStatistics().numScanned < 5)
            return false;
        hog.takeAll();
        exhausted.emplace ((rlim_t) 3);
        return true;
    },
                            runCeilingMs));
    ASSERT_TRUE (exhausted->ok);
    ASSERT_TRUE (runEnds());
    exhausted.reset();
    hog.release();

    int scanned = 0, failed = 0;
    for (auto* job : core->getJobList().getJobsSnapshot())
    {
        if (job->errorsOccured.load())
        {
            ++failed;
            const auto reason = getJobFailureReason (*job);
            EXPECT_TRUE (reason.contains ("too many open files")) << reason;
            EXPECT_FALSE (reason.contains ("unsupported")) << reason;
            EXPECT_TRUE (reason.contains (job->fileLocations.inputFile)) << reason;
            EXPECT_EQ (job->jobState.load(), JobState::aborted);
        }
        else
        {
            EXPECT_EQ (job->jobState.load(), JobState::scanned) << job->jobName;
            ++scanned;
        }
    }
    EXPECT_GE (scanned, 5);
    EXPECT_GT (failed, 0);
    EXPECT_EQ (scanned + failed, jobs);

    // Nothing is lost: with descriptors free again, a reset and a new run measure the rest.
    // The reset comes the moment the run has ended, while the failed jobs' reports may still
    // be waiting for the report thread: it reaches them too.
    limit.reset();
    ASSERT_TRUE (core->resetJobs());
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    for (auto* job : core->getJobList().getJobsSnapshot())
    {
        EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
        EXPECT_EQ (job->jobState.load(), JobState::scanned) << job->jobName;
    }
}

TEST_F (DescriptorLimit, AnImportWithoutDescriptorsIsNotTakenForAnUnsupportedFormat)
{
    if (sanitizerNeedsDescriptors())
        GTEST_SKIP() << "runs in the thread-sanitizer build";
    const auto f = writeWav (dir.getChildFile ("in/a.wav"), 0.05, 2, 8000.0);
    // The settings the fixture changed are written by a thread of their own, which opens and
    // closes files: a descriptor it let go of after the hog took the rest would be the
    // import's.
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000));
    const ScopedSoftFileLimit limit ((rlim_t) (countOpenDescriptors() + 16));
    ASSERT_TRUE (limit.ok);

    DescriptorHog hog;
    hog.takeAll();
    const auto refused = core->importFiles (f, false, false);
    hog.release();

    EXPECT_NE (refused.getErrorCode(), 0);
    EXPECT_NE (refused.getErrorCode(), 3);
    EXPECT_TRUE (refused.detail.contains ("too many open files")) << refused.detail;

    EXPECT_EQ (core->importFiles (f, false, false).getErrorCode(), 0); // descriptors back
}
} // namespace
