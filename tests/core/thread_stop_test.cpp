// Threads of the core are asked to stop and then waited for, however long they take: a scan
// or a report that overruns the stop is never killed (the framework logs each kill, and a
// killed thread leaves its locks and objects in whatever state it was in).
#include "core/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/ThreadKillRecorder.h"

using namespace coretest;

namespace
{
// Past the longest time any of these threads was once given to stop (1 s).
constexpr int overrunMs = 1500;

struct QuietHost : WatchFolder::Host
{
    int importFile (const juce::File&) override { return 0; }
    void startWatchfolderRun() override {}
    juce::File getOutputFolder() const override { return output; }
    juce::File output;
};
} // namespace

TEST (ThreadStop, StoppingTheWatchFolderWaitsForAScanThatOverrunsTheStop)
{
    kelvane::test::ThreadKillRecorder log;
    const juce::File root (kelvane::test::makeFreshTempDir ("watch-stop"));
    root.getChildFile ("in").createDirectory();
    QuietHost host;
    host.output = root.getChildFile ("out");

    std::atomic<bool> scanning { false }, scanEnded { false };
    {
        WatchFolder watch (host);
        watch.setScanStartHookForTesting ([&] {
            if (scanning.exchange (true))
                return;
            // A listing stuck on a slow disk: it sees the stop request only well after it came.
            while (! juce::Thread::currentThreadShouldExit())
                juce::Thread::sleep (1);
            juce::Thread::sleep (overrunMs);
            scanEnded = true;
        });
        ASSERT_TRUE (watch.setDirectory (root.getChildFile ("in").getFullPathName()).wasOk());
        ASSERT_TRUE (pumpUntil ([&] { return scanning.load(); }));

        watch.stop();
        EXPECT_TRUE (scanEnded.load()) << "stop() returned before the scan thread had ended";
    }
    EXPECT_TRUE (scanEnded.load());
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// Reports on demand run on the core's own thread: destroying the engine while one is being
// written waits until it is written and recorded in its job.
struct ReportThreadStop : CoreFixture
{
};

TEST_F (ReportThreadStop, DestroyingTheEngineWaitsForTheReportBeingWritten)
{
    kelvane::test::ThreadKillRecorder log;
    FakeReportWriter reports; // outlives the engine
    core->setReportWriter (&reports);
    auto* job = addInput ("report.wav");
    job->jobState = JobState::scanned;

    reports.holdFileReports = true;
    core->generateReport (job->identifier, false);
    ASSERT_TRUE (pumpUntil ([&] { return reports.inFileReport.load(); }));

    std::thread release ([&] {
        juce::Thread::sleep (overrunMs);
        reports.holdFileReports = false;
    });
    destroyEngine();
    EXPECT_FALSE (reports.holdFileReports.load()) << "the engine went while its report was being written";
    release.join();
    {
        std::lock_guard<std::mutex> g (reports.m);
        EXPECT_EQ (reports.fileReportSides.size(), 1u);
    }
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// A report task that throws still gives its job back: the job can be removed and deleted.
TEST_F (ReportThreadStop, AReportThatThrowsReleasesItsJob)
{
    struct ThrowingWriter : FakeReportWriter
    {
        ReportResult writeFileReport (const JobSnapshot&, bool) override { throw std::bad_alloc(); }
    } reports;
    core->setReportWriter (&reports);
    auto* job = addInput ("throws.wav");
    job->jobState = JobState::scanned;
    const auto id = job->identifier;

    core->generateReport (id, false);
    ASSERT_TRUE (pumpUntil ([&] { return ! core->isJobHeld (*job); }));
    EXPECT_EQ (job->jobState.load(), JobState::scanned); // the report's mark is gone again
    core->removeJob (id);
    EXPECT_EQ (core->getNumRemovedJobs(), 0);
    destroyEngine();
}
