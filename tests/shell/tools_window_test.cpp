// The tools section on a display (label "window", under Xvfb): the main component in a real
// window, the information button clicked with the mouse, the About panel's copy button too,
// and another program (xclip) reading the system information back from the clipboard while
// this process runs and serves it.
#include "widgets/AboutPanel.h"
#include "widgets/ApplicationDialogs.h"
#include "shell/ToolsSection.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/shell/ShellFixture.h"

using namespace kelvane::test;

namespace
{
/** Runs a program (no shell) while the message loop serves the clipboard; its output. The
    request may be read along with the reply to a request of the window's own (the tooltip's
    pointer query): the main component hands such events on, so nothing needs to nudge it. */
juce::String readWhileServing (const juce::StringArray& command, bool& finished)
{
    juce::ChildProcess child;
    finished = false;

    if (! child.start (command, juce::ChildProcess::wantStdOut))
        return {};

    finished = runUntil ([&] { return ! child.isRunning(); }, 30000);

    if (! finished)
    {
        child.kill();
        return {};
    }

    return child.readAllProcessOutput();
}

struct ToolsOnScreen : ShellFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        ShellFixture::SetUp();
        parkPointer();
        screen = std::make_unique<TestWindow> (juce::Rectangle<int> (0, 0, 1200, 700), "Main");
        screen->addAndMakeVisible (*peer);
        peer->setBounds (screen->getLocalBounds());
        runMessages (50);
    }

    void TearDown() override
    {
        if (peer != nullptr && screen != nullptr)
            screen->removeChildComponent (peer.get());
        ShellFixture::TearDown();
        screen.reset();
    }

    template <typename T>
    T* shown() const
    {
        auto* c = peer->overlay.getCurrent();
        return c != nullptr && peer->overlay.isShowingOverlay() ? dynamic_cast<T*> (c->getContent()) : nullptr;
    }

    std::unique_ptr<TestWindow> screen;
};
} // namespace

TEST_F (ToolsOnScreen, TheInformationButtonsAboutPanelCopiesTheSystemInformationForOtherPrograms)
{
    auto* tools = dynamic_cast<ToolsSection*> (peer->menuBar.findSection (ToolsSection::name));
    ASSERT_NE (tools, nullptr);
    ASSERT_TRUE (tools->isShowing());

    kelvane::test::click (tools->getInfoButton());
    ASSERT_TRUE (runUntil ([&] { return shown<kelvane::AboutPanel>() != nullptr; }));
    auto* about = shown<kelvane::AboutPanel>();
    auto& content = static_cast<OverlayContainer::Content&> (*about);
    EXPECT_EQ (content.getBounds().getCentre(), peer->getLocalBounds().getCentre());
    EXPECT_EQ (content.getLocalBounds(), juce::Rectangle<int> (0, 0, 300, 300));
    const auto expected = about->createSystemInfoText();

    kelvane::test::click (about->copySystemInfoButton);
    ASSERT_TRUE (runUntil ([&] { return shown<kelvane::Dialog>() != nullptr; }));
    auto* dialog = shown<kelvane::Dialog>();
    EXPECT_EQ (dialog->getKind(), 0);
    EXPECT_EQ (dialog->getTitle().getText(), "Copy system information");
    EXPECT_EQ (dialog->getMessage().getText(), "System information was copied to clipboard.");

    bool finished = false;
    const auto text = readWhileServing ({ "xclip", "-o", "-selection", "clipboard" }, finished);
    ASSERT_TRUE (finished) << "xclip did not end";
    EXPECT_EQ (text, expected);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SystemInfo JuceVersion=\"JUCE v")) << text;
    EXPECT_TRUE (text.contains ("OSType=\"Linux\""));
    EXPECT_TRUE (text.contains ("ProductName=\"kelvane\""));

    kelvane::test::click (*dialog->getButtons()[0]);
    EXPECT_TRUE (runUntil ([&] { return ! peer->overlay.isShowingOverlay(); }));
}
