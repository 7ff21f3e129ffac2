// Test entry point for every test that links JUCE: starts the message manager
// (core timers and async notifiers need it) and points HOME and XDG_CONFIG_HOME at a
// private temporary folder, so no test ever touches the real user's settings.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace
{
struct JuceEnvironment : ::testing::Environment
{
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};
} // namespace

int main (int argc, char** argv)
{
    const auto home = kelvane::test::makeFreshTempDir ("home");
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    unsetenv ("XDG_RUNTIME_DIR");

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment); // gtest owns it
    return RUN_ALL_TESTS();
}
