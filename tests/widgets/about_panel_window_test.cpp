// The About panel on a real X display (label "window", under Xvfb): another program, xclip,
// reads the copied document back from the clipboard while this process runs and serves it;
// the web buttons, clicked with the mouse, open the panel's one web address.
#include "widgets/AboutPanel.h"
#include "widgets/ApplicationDialogs.h"
#include "widgets/SystemOpener.h"
#include "shell/XEventQueueWatch.h"
#include "tests/support/TestSupport.h"
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;

namespace
{
struct MainComponent : TestWindow
{
    MainComponent()
        : TestWindow ({ 100, 100, 800, 600 }, "Main")
    {}
    // As the main window holds one: a selection request Xlib read along with the reply to
    // another request would otherwise wait for the next event, and the other program with it.
    XEventQueueWatch eventWatch;
    OverlayHost overlays { *this };
};

/** Runs a program (no shell) while the message loop serves the clipboard; its output. The
    output (a few hundred bytes) waits in the pipe until the program has ended. */
juce::String readWhileServing (const juce::StringArray& command, bool& finished)
{
    juce::ChildProcess child;
    finished = false;

    if (! child.start (command, juce::ChildProcess::wantStdOut))
        return {};

    finished = runUntil ([&] { return ! child.isRunning(); }, 10000);

    if (! finished)
    {
        child.kill();
        return {};
    }

    return child.readAllProcessOutput();
}
} // namespace

struct AboutOnScreen : AppLookAndFeel
{
};

TEST_F (AboutOnScreen, ACopiedDocumentIsReadBackByAnotherProgram)
{
    ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
    MainComponent main;
    auto panel = std::make_unique<kelvane::AboutPanel> (&main, kelvane::AboutPanel::getInstalledManualFile(), [&] (std::unique_ptr<OverlayContainer::Content> c) { main.overlays.show (std::move (c)); });
    auto* about = panel.get();
    const auto expected = about->createSystemInfoText();
    main.overlays.show (std::move (panel));

    click (about->copySystemInfoButton);
    auto* dialog = dynamic_cast<kelvane::Dialog*> (main.overlays.getCurrent()->getContent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getMessage().getText(), "System information was copied to clipboard.");
    EXPECT_EQ (dialog->getKind(), 0);

    bool finished = false;
    const auto text = readWhileServing ({ "xclip", "-o", "-selection", "clipboard" }, finished);
    ASSERT_TRUE (finished) << "xclip did not end";
    EXPECT_EQ (text, expected);
    EXPECT_TRUE (text.contains ("<SystemInfo JuceVersion=\"" + juce::SystemStats::getJUCEVersion() + "\""));
    EXPECT_TRUE (text.contains ("OSType=\"Linux\""));

    click (*dialog->getButtons()[0]);
    EXPECT_FALSE (main.overlays.isShowingOverlay());
}

TEST_F (AboutOnScreen, TheWebButtonsOpenThePanelsOneAddress)
{
    ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
    MainComponent main;
    auto show = [&] (std::unique_ptr<OverlayContainer::Content> c) { main.overlays.show (std::move (c)); };
    juce::StringArray opened;
    kelvane::SystemOpener::ScopedReplacement recorder ([&] (const juce::String& target) { opened.add (target); return true; });
    const juce::String address (kelvane::AboutPanel::websiteAddress);

    // "Visit quorix online": the address itself (an address the opener refuses opens nothing).
    auto panel = std::make_unique<kelvane::AboutPanel> (&main, kelvane::AboutPanel::getInstalledManualFile(), show);
    auto* about = panel.get();
    main.overlays.show (std::move (panel));
    click (about->visitWebsiteButton);
    ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
    EXPECT_EQ (opened, juce::StringArray (address));
    EXPECT_FALSE (main.overlays.isShowingOverlay());

    // Without a guide: the offer names the address, and "Open website" opens its download page.
    opened.clear();
    panel = std::make_unique<kelvane::AboutPanel> (&main, kelvane::AboutPanel::getInstalledManualFile(), show);
    about = panel.get();
    about->manualFile = juce::File (makeFreshTempDir ("about-no-guide")).getChildFile ("missing.pdf");
    main.overlays.show (std::move (panel));
    click (about->openUserGuideButton);
    ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
    auto* offer = dynamic_cast<kelvane::Dialog*> (main.overlays.getCurrent()->getContent());
    ASSERT_NE (offer, nullptr);
    EXPECT_TRUE (offer->getMessage().getText().endsWith ("\n" + address + ".")) << offer->getMessage().getText();
    EXPECT_TRUE (opened.isEmpty());
    juce::Button* openWebsite = nullptr;
    for (auto* b : offer->getButtons())
        if (b->getButtonText() == "Open website")
            openWebsite = b;
    ASSERT_NE (openWebsite, nullptr);
    click (*openWebsite);
    ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
    EXPECT_EQ (opened, juce::StringArray (address + "/products/kelvane"));
    EXPECT_FALSE (main.overlays.isShowingOverlay());
}
