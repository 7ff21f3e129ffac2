// The assembled main window on a display: window, look-and-feel, Peer and core as the start-up
// builds them, then taken down in the shutdown's order. Run under the address sanitizer this
// shows that quitting frees nothing twice (the table model outlives everything listening to it).
#include "widgets/ApplicationDialogs.h"
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;

namespace
{
struct MainWindowTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display (run under Xvfb)";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("window"));
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->initialise();
        previousDefault = &juce::LookAndFeel::getDefaultLookAndFeel();
    }

    void TearDown() override
    {
        engine.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefault);
        IOProvider::resetToDefaults();
    }

    /** Window and Peer as the application's start-up makes them. */
    std::unique_ptr<KelvaneWindow> openWindow()
    {
        auto window = std::make_unique<KelvaneWindow> (nullptr);
        auto peer = std::make_unique<Peer> (*window, &engine->getCoreView());
        peer->createTable();
        engine->addInterfaceModule (*peer);
        window->setContentOwned (peer.release(), false);
        engine->getCore().triggerChange (2);
        window->applyMinimumSize();
        window->setVisible (true);
        engine->restore();
        return window;
    }

    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    juce::LookAndFeel* previousDefault = nullptr;
};
} // namespace

TEST_F (MainWindowTest, OpensAtTheUserAreaInsetAndKeepsItsMinimumSize)
{
    auto window = openWindow();
    auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (window->getBounds(), KelvaneWindow::getInitialBounds (display->userArea));
    EXPECT_EQ (window->getName(), KelvaneWindow::getTitleText());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isResizable());
    EXPECT_FALSE (window->isUsingOpenGL()); // the test build has no OpenGL window
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &window->getKelvaneLookAndFeel());

    // Too small is refused by the window's constrainer.
    window->setBoundsConstrained ({ 100, 100, 600, 500 });
    EXPECT_EQ (window->getWidth(), 650);
    EXPECT_EQ (window->getHeight(), 550);

    // The Peer fills the window; findPeer finds it from nothing.
    auto* peer = dynamic_cast<Peer*> (window->getContentComponent());
    ASSERT_NE (peer, nullptr);
    EXPECT_EQ (Peer::findPeer (nullptr), peer);
    EXPECT_EQ (peer->getBounds(), window->getLocalBounds());
    EXPECT_EQ (peer->componentSwitcher.getBounds(), juce::Rectangle<int> (650 - 194, 4, 174, 54));
    runMessages (50);
}

TEST_F (MainWindowTest, ShutsDownWithOverlayAndPanelOpenWithoutTouchingFreedObjects)
{
    auto window = openWindow();
    auto* peer = dynamic_cast<Peer*> (window->getContentComponent());
    ASSERT_NE (peer, nullptr);

    // A run going on, a dialog shown, a panel open, a follow-up posted: the shutdown takes
    // them all down without calling their callbacks.
    coretest::writeWav (dir.getChildFile ("a.wav"), 0.2);
    ASSERT_EQ (engine->getCore().importFiles (dir.getChildFile ("a.wav"), true, false).getErrorCode(), 0);
    runMessages (30);
    bool called = false;
    peer->showOverlay (kelvane::Dialog::createYesNoDialog (
        { 1, "Exit", "?" }, [&] { called = true; }, [&] { called = true; }, "Yes", "Cancel"));
    peer->postOverlay (kelvane::Dialog::createOkDialog ({ 0, "Later", "" }));
    peer->preferencesPanel = std::make_unique<juce::Component>();
    peer->addAndMakeVisible (*peer->preferencesPanel);
    engine->getCore().startProcessing (true);
    runMessages (30);

    engine->shutdown ([&] { window.reset(); });
    EXPECT_FALSE (called);
    EXPECT_EQ (window, nullptr);
    EXPECT_EQ (Peer::findPeer (nullptr), nullptr);
    // The window reset the default look-and-feel to none (the framework then makes its own).
    EXPECT_EQ (dynamic_cast<kelvane::KelvaneLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    runMessages (50);
}
