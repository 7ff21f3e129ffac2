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
