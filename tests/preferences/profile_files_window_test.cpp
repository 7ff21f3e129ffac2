// The profile export and import of the "Scan & Normalize" page while the file's folder is on
// a share that stopped answering (label "window": run under Xvfb): the page keeps answering
// clicks while the file is looked at, written or read, and the export or import completes
// once the share answers.
#include "preferences/ProcessingPage.h"
#include "core/settings/ProfileExchangeFile.h"
#include "uikit/DiskCall.h"
#include "tests/core/HungFileSystem.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <deque>

using namespace prefstest;
using namespace kelvane::test;

namespace
{
struct ProfileFilesHanging : PreferencesFixture
{
    // Not yet: the clicks here, sent outside the event loop, build the pages' first text
    // fields, for which the X library reads its resource files once.
    bool judgesOutsideTheLoop() const override { return false; }

    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
        PreferencesFixture::SetUp();
        // A user profile, so that "Export" is available.
        auto copy = ProcessingProfile::createCopy (*core().getDSPSettings().getProfileAt (0), "Mine");
        ASSERT_TRUE (core().getDSPSettings().addProfile (copy, false, false));
        core().getDSPSettings().setCurrentProfileName ("Mine");

        window = std::make_unique<TestWindow> (juce::Rectangle<int> (100, 100, 600, 310), "Profiles");
        page = std::make_unique<ProcessingPage> (engine->getCoreView(), host);
        page->setBounds (0, 0, 600, 310);
        page->setFileChooser ([this] (const juce::String& title, int, const juce::File&) {
            chooserTitles.add (title);
            if (choices.empty())
                return juce::File();
            auto f = choices.front();
            choices.pop_front();
            return f;
        });
        window->addAndMakeVisible (*page);
        ASSERT_TRUE (runUntil ([this] { return page->isShowing(); }));
    }

    void TearDown() override
    {
        // The share answers again, and the page's threads end before the page goes.
        hung.reset();
        EXPECT_TRUE (quorix::DiskCall::waitUntilIdle (30000));
        runMessages();
        page.reset();
        window.reset();
        PreferencesFixture::TearDown();
    }

    /** Every access to a path of that file name hangs until released. */
    void hang (const juce::String& fileName)
    {
        hung = std::make_unique<HungFileSystem> ([fileName] (const juce::String& path) { return path.endsWith ("/" + fileName); });
    }

    /** The page answers a click while the share hangs: "+" asks for a new profile's name. */
    void expectThePageAnswers()
    {
        ASSERT_TRUE (flushMessages());
        const auto shownBefore = host.shown.size();
        kelvane::test::click (page->getNewProfileButton());
        ASSERT_TRUE (flushMessages());
        EXPECT_EQ (host.shown.size(), shownBefore + 1) << "the click was not answered";
        EXPECT_TRUE (hung->stillHeld()) << "the page waited for the share";
        host.shown.clear();
    }

    std::unique_ptr<TestWindow> window;
    std::unique_ptr<ProcessingPage> page;
    std::unique_ptr<HungFileSystem> hung;
    std::deque<juce::File> choices;
    juce::StringArray chooserTitles;
};
} // namespace

TEST_F (ProfileFilesHanging, AnExportWhoseTargetHangsLeavesThePageAnsweringAndWritesOnceItAnswers)
{
    // "a.txt" is written as "a.kelvaneProfile": that target is looked at first.
    hang ("a.kelvaneProfile");
    choices.push_back (dir.getChildFile ("a.txt"));
    kelvane::test::click (page->getExportButton());
    ASSERT_TRUE (runUntil ([this] { return hung->hasEntered(); }, 40000)) << "the target was never looked at";
    EXPECT_EQ (chooserTitles, juce::StringArray ("Save as..."));
    expectThePageAnswers();

    hung->release();
    ASSERT_TRUE (settleDiskCalls());
    auto written = kelvane::test::fileSystemGuard::asSetUp ("the test reads back what the export wrote", [&] { return readProfileFile (dir.getChildFile ("a.kelvaneProfile"), {}); });
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (written->name, "Mine");
    EXPECT_TRUE (host.dialogs().empty());
}

TEST_F (ProfileFilesHanging, AnImportWhoseFileHangsLeavesThePageAnsweringAndAddsTheProfileOnceItAnswers)
{
    const auto file = dir.getChildFile ("Loud.kelvaneProfile");
    ASSERT_TRUE (kelvane::test::fileSystemGuard::asSetUp ("the exchange file the test offers to the chooser", [&] { return writeProfileFile (*core().getDSPSettings().getProfile ("Mine"), file); }));
    hang ("Loud.kelvaneProfile");
    choices.push_back (file);
    kelvane::test::click (page->getImportButton());
    ASSERT_TRUE (runUntil ([this] { return hung->hasEntered(); }, 40000)) << "the file was never read";
    EXPECT_EQ (chooserTitles, juce::StringArray ("Open..."));
    expectThePageAnswers();
    EXPECT_EQ (core().getDSPSettings().getProfile ("Loud"), nullptr);

    hung->release();
    ASSERT_TRUE (settleDiskCalls());
    ASSERT_NE (core().getDSPSettings().getProfile ("Loud"), nullptr);
    EXPECT_EQ (core().getDSPSettings().getCurrentProfileName(), "Loud");
    EXPECT_EQ (page->getProfilesComboBox().getText(), "Loud");
    EXPECT_TRUE (host.dialogs().empty());
}
