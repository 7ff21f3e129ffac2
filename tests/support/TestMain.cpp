// Test entry point for every test that links JUCE: starts the message manager (core timers
// and async notifiers need it) on the thread that runs the tests, which the file-system guard
// watches; runAllTests gives the process a private HOME and makes failed assertions fail the
// tests.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/threads/Disposal.h"
#include "tests/support/TestSupport.h"
#include "tests/support/fsguard/FileSystemGuard.h"

namespace
{
struct JuceEnvironment : ::testing::Environment
{
    void SetUp() override
    {
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        kelvane::test::fileSystemGuard::watchThisThread (kelvane::test::fileSystemGuard::OutsideTheLoop::theTestsOwn);
    }
    void TearDown() override
    {
        // What a test handed over for deletion (a long table's rows) is gone, and the thread
        // that deleted it has ended, before the process ends, as at the application's end.
        // (Bounded: a lock file's removal on a share a test left hanging is never waited for
        // without end.)
        Disposal::end (60000);
        init.reset();
    }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};
} // namespace

int main (int argc, char** argv)
{
    return kelvane::test::runAllTests (argc, argv, new JuceEnvironment);
}
