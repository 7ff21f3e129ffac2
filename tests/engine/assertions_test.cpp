// What a build with assertions (the Debug one) checks: a failed assertion is a test failure
// wherever it fires.
#include "tests/core/CoreTestSupport.h"

#include <gtest/gtest-spi.h>

#include <thread>

namespace
{
void onAnotherThread (const std::function<void()>& f)
{
    std::thread (f).join();
}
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
