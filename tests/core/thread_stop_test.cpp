// Threads of the core are asked to stop and never killed (the framework logs each kill, and a
// killed thread leaves its locks and objects in whatever state it was in). A thread stuck in
// the file system (a share that stopped answering) is not waited for where a user waits: the
// watch folder switched off returns at once, and its thread ends later on its own.
#include "core/threads/ThreadReaper.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/ThreadKillRecorder.h"

#include <fstream>
#include <set>
#include <string>
#include <thread>

using namespace coretest;

namespace
{
// Past the longest time any of these threads was once given to stop (1 s).
constexpr int overrunMs = 1500;

struct QuietHost : WatchFolder::Host
{
    int importFile (const juce::File&, const juce::File&) override // on the watch folder's thread
    {
        ++imports;
        return 0;
    }
    void startWatchfolderRun() override {}
    juce::File getOutputFolder() const override { return output; }
    juce::File output;
    std::atomic<int> imports { 0 };
};

/** What hangs: the watch folder's listing of the folder, on its own thread. */
std::function<bool (const juce::String&)> listingOf (const juce::File& folder)
{
    return [prefix = folder.getFullPathName()] (const juce::String& path) {
        auto* thread = juce::Thread::getCurrentThread();
        return thread != nullptr && thread->getThreadName() == WatchFolder::threadName && path.startsWith (prefix);
    };
}

/** The ids of this process's threads. */
std::set<int> threadIds()
{
    std::set<int> ids;
    for (const auto& t : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.insert (t.getFileName().getIntValue());
    return ids;
}

/** A line of the thread's /proc status, after its label ("" when there is none). */
std::string threadStatus (int tid, const std::string& label)
{
    std::ifstream status ("/proc/self/task/" + std::to_string (tid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (label, 0) == 0)
            return line.substr (label.size());
    return {};
}

/** How often the thread has gone to sleep: each wake-up of a waiting thread ends in one. */
long long sleepsOf (int tid)
{
    const auto text = threadStatus (tid, "voluntary_ctxt_switches:");
    return text.empty() ? -1 : std::stoll (text);
}
} // namespace

// Switching the watch folder off (or to another folder, or quitting) while its listing hangs
// on the share: stop() returns with the listing still hanging, the watch folder can be
// switched on again at once (a new thread scans), and the stuck thread, once the share
// answers, ends and is deleted without anyone waiting for it.
TEST (ThreadStop, SwitchingTheWatchFolderOffReturnsWhileItsListingHangs)
{
    kelvane::test::ThreadKillRecorder log;
    const juce::File root (kelvane::test::makeFreshTempDir ("watch-stop"));
    const auto hungFolder = root.getChildFile ("share");
    const auto otherFolder = root.getChildFile ("local");
    hungFolder.createDirectory();
    otherFolder.createDirectory();
    writeWav (otherFolder.getChildFile ("take.wav"), 0.05);
    QuietHost host;
    host.output = root.getChildFile ("out");

    {
        // Only the scan thread's listing hangs (its folder check, before the listing, is
        // the subject of the watch folder's hung-check tests).
        kelvane::test::HungFileSystem share (listingOf (hungFolder));
        WatchFolder watch (host);
        watch.setRescanIntervalMs (40);
        ASSERT_TRUE (watch.setDirectory (hungFolder.getFullPathName()).wasOk());
        ASSERT_TRUE (share.waitUntilEntered());
        EXPECT_EQ (share.getHungThreadName(), WatchFolder::threadName);

        watch.stop();
        EXPECT_TRUE (share.stillHeld()) << "stop() returned only once the listing was released";
        EXPECT_FALSE (watch.isWatching());

        // On again at once, on another folder: a new thread lists it and its file is offered,
        // while the first thread still hangs.
        ASSERT_TRUE (watch.setDirectory (otherFolder.getFullPathName()).wasOk());
        EXPECT_TRUE (pumpUntil ([&] { return host.imports > 0 || ! share.stillHeld(); }, 20000));
        EXPECT_TRUE (share.stillHeld());
        EXPECT_EQ (host.imports, 1);
        EXPECT_GE (ThreadReaper::getNumRetired(), 1);

        watch.stop();
        share.release(); // the share answers: the stuck thread ends by itself
        EXPECT_FALSE (share.wasReleasedByWatchdog());
    }
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (-1));
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// A retired thread that hangs for as long as its share does costs nothing meanwhile: the
// reaper sleeps until the thread's run() returns instead of looking every 2 ms (500 wake-ups
// a second for as long as the share hangs), and that return wakes it.
TEST (ThreadStop, TheReaperSleepsWhileTheRetiredThreadHangs)
{
    const juce::File root (kelvane::test::makeFreshTempDir ("watch-reaper"));
    const auto hungFolder = root.getChildFile ("share");
    hungFolder.createDirectory();
    QuietHost host;
    host.output = root.getChildFile ("out");

    kelvane::test::HungFileSystem share (listingOf (hungFolder));
    WatchFolder watch (host);
    watch.setRescanIntervalMs (40);
    ASSERT_TRUE (watch.setDirectory (hungFolder.getFullPathName()).wasOk());
    ASSERT_TRUE (share.waitUntilEntered());

    // The reaper is the one thread that switching the watch folder off starts.
    const auto before = threadIds();
    watch.stop();
    std::set<int> started;
    ASSERT_TRUE (pumpUntil ([&] {
        started.clear();
        for (int id : threadIds())
            if (before.count (id) == 0)
                started.insert (id);
        return ! started.empty();
    }));
    ASSERT_EQ (started.size(), 1u);
    const int reaper = *started.begin();
    ASSERT_TRUE (pumpUntil ([&] { return juce::String (threadStatus (reaper, "State:")).trim().startsWithChar ('S'); }));

    // Asleep, it stays asleep: a reaper that looks every 2 ms wakes again within this bound
    // however busy the machine is, one that waits for the thread's end never does.
    const auto sleeps = sleepsOf (reaper);
    ASSERT_GE (sleeps, 0);
    EXPECT_FALSE (pumpUntil ([&] { return sleepsOf (reaper) != sleeps; }, 500))
        << "the reaper woke " << (sleepsOf (reaper) - sleeps) << " times while the retired thread hung";
    EXPECT_TRUE (share.stillHeld());

    // The share answers: the thread ends, and that wakes the reaper, which deletes it.
    share.release();
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (-1));
    EXPECT_FALSE (share.wasReleasedByWatchdog());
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
    ASSERT_TRUE (pumpUntil ([&] { return ! core->getJobList().isJobHeld (*job); }));
    EXPECT_EQ (job->jobState.load(), JobState::scanned); // the report's mark is gone again
    core->removeJob (id);
    EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 0);
    destroyEngine();
}

// A listing published just before the watch folder is switched off is still queued for the
// message thread when the retired thread ends at once: whatever the reaper deletes must not be
// what that queued message reaches (a scanner deleted on the reaper's thread while the message
// thread delivers its last change message was a data race, found under load).
TEST (ThreadStop, AListingQueuedWhenTheWatchFolderIsSwitchedOffReachesNothingDeleted)
{
    const juce::File root (kelvane::test::makeFreshTempDir ("watch-queued"));
    const auto folder = root.getChildFile ("in");
    folder.createDirectory();
    QuietHost host;
    host.output = root.getChildFile ("out");
    WatchFolder watch (host);

    for (int round = 0; round < 40; ++round)
    {
        const auto scansBefore = watch.getNumScans();
        ASSERT_TRUE (watch.setDirectory (folder.getFullPathName()).wasOk());
        // Not pumping: the listing's message waits in the queue.
        while (watch.getNumScans() == scansBefore)
            std::this_thread::yield();
        watch.stop();
        // The queued message is delivered while the reaper deletes what it retired.
        ASSERT_TRUE (pumpUntil ([] { return ThreadReaper::getNumRetired() == 0; }, 20000));
    }
    EXPECT_EQ (host.imports, 0);
}
