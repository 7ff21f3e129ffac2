// The quit stores the final state: it hands the last content to the settings writer and waits
// for it within a bound of its own, so that the file holds the state the quit stored when the
// quit returns; a settings folder that stopped answering (planted in the file access) holds
// the quit no longer than that bound, and the write ends once the folder answers again.
#include "engine/KelvaneEngine.h"
#include "core/settings/SettingsWriter.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/SettingsFileDecoding.h"

namespace
{
// Only keeps a fault from hanging the test run: every wait is for an event.
constexpr int eventWaitMs = 30000;

struct QuitStoreTest : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("quit-store"));
        config = dir.getChildFile ("config");
    }
    void TearDown() override { IOProvider::resetToDefaults(); }

    juce::File settingsFile() const { return config.getChildFile ("quorix/kelvane/kelvane.settings"); }

    std::optional<std::map<std::string, std::string>> pairsOnDisk() const { return kelvane::test::decodeSettingsFile (settingsFile()); }

    /** The window state in the tree on disk; empty when there is none. */
    juce::String windowStateOnDisk() const
    {
        const auto pairs = pairsOnDisk();
        if (! pairs.has_value() || pairs->count (KelvaneStateRoot::rootName) == 0)
            return {};
        const auto tree = juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
        return tree != nullptr ? tree->getStringAttribute (KelvaneStateRoot::mainWindowStateAttribute) : juce::String();
    }

    juce::File dir, config;
};
} // namespace

// Many quick changes, then the quit: when it returns, before anything is destroyed, the file
// holds the last change and the state as the quit stored it.
TEST_F (QuitStoreTest, TheQuitReturnsWithTheFinalStateOnDisk)
{
    KelvaneEngine engine ({ config, {} });
    juce::String windowState = "at start";
    engine.setMainWindowStateAccess ([&] { return windowState; }, [] (const juce::String&) {});
    ASSERT_TRUE (engine.startUp());

    auto* props = engine.getSettings().getUserSettings();
    for (int i = 0; i < 500; ++i)
        props->setValue ("probe", juce::String (i));
    windowState = "at quit";

    EXPECT_TRUE (engine.shutdown());
    EXPECT_TRUE (engine.getSettings().isSaved());
    const auto pairs = pairsOnDisk();
    ASSERT_TRUE (pairs.has_value());
    EXPECT_EQ (pairs->at ("probe"), "499");
    EXPECT_EQ (windowStateOnDisk(), "at quit");
}

// The settings folder hangs at the quit: the quit returns, with the write still held and
// saying that a thread has not ended (the application then leaves the process rather than
// destroy what the writer uses); once the folder answers, the final state is written.
TEST_F (QuitStoreTest, AQuitWhileTheSettingsFolderHangsReturnsAndTheFinalStateIsWrittenLater)
{
    KelvaneEngine engine ({ config, {} });
    juce::String windowState = "at start";
    engine.setMainWindowStateAccess ([&] { return windowState; }, [] (const juce::String&) {});
    ASSERT_TRUE (engine.startUp());
    ASSERT_TRUE (engine.getSettings().waitUntilWritten (eventWaitMs));

    const auto folder = settingsFile().getParentDirectory().getFullPathName();
    kelvane::test::HungFileSystem share ([&] (const juce::String& path) { return path.startsWith (folder); });
    windowState = "at quit";

    const bool everythingEnded = engine.shutdown();
    EXPECT_TRUE (share.stillHeld()) << "the quit waited for the hung settings folder";
    EXPECT_FALSE (everythingEnded) << "the hung settings write counted as ended";
    EXPECT_EQ (share.getHungThreadName(), SettingsWriter::threadName);

    share.release();
    ASSERT_TRUE (engine.getSettings().waitUntilWritten (eventWaitMs));
    EXPECT_TRUE (engine.getSettings().isSaved());
    EXPECT_EQ (windowStateOnDisk(), "at quit");
}
