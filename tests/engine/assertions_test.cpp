// What a build with assertions (the Debug one) checks: a failed assertion is a test failure
// wherever it fires, and the processing side's message-thread functions fail one when another
// thread calls them, while the message thread calls them freely.
#include "engine/KelvaneEngine.h"
#include "core/jobs/Session.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest-spi.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

using namespace coretest;

namespace
{
void onAnotherThread (const std::function<void()>& f)
{
    std::thread (f).join();
}

struct MessageThreadOnly : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        if (! kelvane::test::assertionsAreChecked())
            GTEST_SKIP() << "this build checks no assertions";
        startEngine (EngineSetup { "message-thread" }.withoutOutputFolder());
    }

    void TearDown() override { stopEngine(); }
};
} // namespace

TEST (FailedAssertions, FailTheTestOnTheTestsThreadAndOnAnyOther)
{
    if (! kelvane::test::assertionsAreChecked())
        GTEST_SKIP() << "this build checks no assertions";

    EXPECT_NONFATAL_FAILURE (jassertfalse, "JUCE Assertion failure in assertions_test.cpp:");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS (onAnotherThread ([] { jassert (1 + 1 == 3); }),
                                            "JUCE Assertion failure in assertions_test.cpp:");
}

TEST (FailedAssertions, OnlyTheAllowedFrameworkFilesMayComplain)
{
    if (! kelvane::test::assertionsAreChecked())
        GTEST_SKIP() << "this build checks no assertions";

    // A name that is no XML name, as a damaged file holds one: the framework complains.
    const auto parseBadName = [] { juce::XmlElement ("1 not a name"); };
    EXPECT_EQ (kelvane::test::assertionFailuresIn (parseBadName).size(), 1u);
    {
        const kelvane::test::AllowedFrameworkAssertions hostile { "juce_XmlElement.cpp" };
        EXPECT_TRUE (kelvane::test::assertionFailuresIn (parseBadName).empty());
        // Ours still count.
        EXPECT_EQ (kelvane::test::assertionFailuresIn ([] { jassertfalse; }).size(), 1u);
    }
    EXPECT_EQ (kelvane::test::assertionFailuresIn (parseBadName).size(), 1u);
}

TEST_F (MessageThreadOnly, CallsFromAnotherThreadFailAndTheSameCallsHereDoNot)
{
    const struct
    {
        const char* what;
        const char* file; // where the assertion is
        std::function<void (KelvaneEngine&)> call;
    } cases[] = {
        { "removing jobs", "Core.cpp", [] (KelvaneEngine& e) { e.getCore().removeJobs ({}); } },
        { "resetting jobs", "Core.cpp", [] (KelvaneEngine& e) { e.getCore().resetJobs(); } },
        { "the processing order", "Scheduler.cpp", [] (KelvaneEngine& e) { e.getCore().setProcessingOrder ({}); } },
        { "the watch folder's check", "Core.cpp", [] (KelvaneEngine& e) { e.getCore().watchfolderFoldersChecked (juce::Result::ok()); } },
        { "stopping the watch folder", "WatchFolder.cpp", [] (KelvaneEngine& e) { e.getCore().getWatchFolder()->stop(); } },
        { "a report setting", "ReportManager.cpp", [] (KelvaneEngine& e) { e.getReportManager().setCreateSummaryReport (false); } },
        { "storing the settings", "KelvaneEngine.cpp", [] (KelvaneEngine& e) { e.store(); } },
        { "the stored job list", "Session.cpp", [] (KelvaneEngine& e) {
             juce::XmlElement element ("Session");
             e.getSession()->saveState (element);
         } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& e = *engine;
        const auto offThread = kelvane::test::assertionFailuresIn ([&] { onAnotherThread ([&] { c.call (e); }); });
        const auto where = std::string ("in ") + c.file + ":";
        EXPECT_TRUE (std::any_of (offThread.begin(), offThread.end(),
                                  [&] (const std::string& failure) { return failure.find (where) != std::string::npos; }))
            << offThread.size() << " assertion failures, none " << where;

        EXPECT_TRUE (kelvane::test::assertionFailuresIn ([&] { c.call (e); }).empty());
    }
}

// The check of the workers' locks: while a worker thread lives, the message thread taking a
// job's lock or the core lock in an event fails the test; the same take in a place that says
// why it may, or outside the event loop (a test's own set-up), or with no worker alive, does not.
TEST (WorkersLocks, TheMessageThreadTakingThemInAnEventWhileAWorkerLivesFails)
{
    if (! kelvane::test::assertionsAreChecked())
        GTEST_SKIP() << "this build checks no assertions";

    Job job;
    const auto takeInAnEvent = [&job] (bool allowed) {
        return kelvane::test::assertionFailuresIn ([&] {
            std::atomic<bool> done { false };
            juce::MessageManager::callAsync ([&] {
                const std::optional<CoreLock::MessageThreadMayTake> mayTake =
                    allowed ? std::optional<CoreLock::MessageThreadMayTake> (std::in_place, "the test says so") : std::nullopt;
                const juce::ScopedLock sl (job.lock);
                done = true;
            });
            ASSERT_TRUE (coretest::pumpUntil ([&] { return done.load(); }));
        });
    };

    EXPECT_TRUE (takeInAnEvent (false).empty()) << "no worker thread lives yet";

    juce::WaitableEvent workerMayEnd, workerLives;
    std::thread worker ([&] {
        const CoreLock::WorkerThreadScope alive;
        workerLives.signal();
        workerMayEnd.wait (60000);
    });
    workerLives.wait (60000);
    const int before = CoreLock::getNumForbiddenTakes();
    const auto failures = takeInAnEvent (false);
    EXPECT_EQ (failures.size(), 1u);
    EXPECT_EQ (CoreLock::getNumForbiddenTakes(), before + 1);
    EXPECT_TRUE (takeInAnEvent (true).empty());
    EXPECT_TRUE (kelvane::test::assertionFailuresIn ([&] { const juce::ScopedLock sl (job.lock); }).empty()) << "outside an event";
    workerMayEnd.signal();
    worker.join();
}
