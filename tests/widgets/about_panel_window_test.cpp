// The About panel's copy on a real X display (label "window", under Xvfb): another program,
// xclip, reads the document back from the clipboard while this process runs and serves it.
#include "widgets/AboutPanel.h"
#include "widgets/ApplicationDialogs.h"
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
    auto panel = std::make_unique<kelvane::AboutPanel> (&main, [&] (std::unique_ptr<OverlayContainer::Content> c) { main.overlays.show (std::move (c)); });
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
