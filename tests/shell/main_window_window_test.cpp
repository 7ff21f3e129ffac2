// The assembled main window on a display: window, look-and-feel, Peer and core as the start-up
// builds them, then taken down in the shutdown's order. Run under the address sanitizer this
// shows that quitting frees nothing twice (the table model outlives everything listening to it).
// An idle window lets the message loop sleep, and answers a key and a click at once after it.
#include "widgets/ApplicationDialogs.h"
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "shell/ViewSections.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>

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

/** Runs the message loop for the given time as the application's loop runs it: asleep until
    one of the loop's descriptors (its message queue, its X connection) is ready, then one pass
    over what is ready. How many times it woke. */
int wakeUpsWhileRunningFor (int ms)
{
    std::vector<pollfd> fds;
    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        fds.push_back ({ fd, POLLIN, 0 });
    int wakeUps = 0;
    const double end = juce::Time::getMillisecondCounterHiRes() + ms;
    for (double now; (now = juce::Time::getMillisecondCounterHiRes()) < end;)
        if (::poll (fds.data(), fds.size(), (int) (end - now) + 1) > 0)
        {
            ++wakeUps;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        }
    return wakeUps;
}

/** A part of the screen as the X server shows it (what the window painted there). */
juce::Image grabScreen (juce::Rectangle<int> area)
{
    const auto file = juce::File::createTempFile (".png");
    juce::ChildProcess grab;
    const juce::String crop = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                            + juce::String (area.getX()) + "+" + juce::String (area.getY());
    juce::Image image;
    if (grab.start (juce::StringArray { "import", "-window", "root", "-crop", crop, file.getFullPathName() })
        && grab.waitForProcessToFinish (20000) && grab.getExitCode() == 0)
        image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** Input on the X display (XTEST, through xdotool), as the user gives it. */
bool xdotool (const juce::StringArray& args)
{
    juce::ChildProcess p;
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    return p.start (command) && p.waitForProcessToFinish (10000) && p.getExitCode() == 0;
}
} // namespace

// Nothing wakes an idle window: no timer looks for X events or for something to paint, no
// look at the pointer while it is elsewhere, no tick of an idle core. A key and a click then
// still reach it at once, and what they change is painted on the screen.
TEST_F (MainWindowTest, AnIdleWindowSleepsAndAnswersAKeyAndAClickAtOnce)
{
    parkPointer();
    auto window = openWindow();
    auto* peer = dynamic_cast<Peer*> (window->getContentComponent());
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (runUntil ([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused() && peer->titleLogo.getAlpha() >= 1.0f; }));
    ASSERT_TRUE (flushMessages());

    // What still wakes it: the framework's check of which window is active (its interval
    // doubles from 10 ms after a change of focus up to 1.7 s) and the state's autosave (every
    // 10 s). Before, a 10 ms look for X events and the framework's refresh timer woke it
    // hundreds of times in these 3 s.
    const int wakeUps = wakeUpsWhileRunningFor (3000);
    EXPECT_LE (wakeUps, 10) << "an idle window woke the message loop " << wakeUps << " times in 3 s";

    // A key, after a while in which nothing happened: Ctrl+5 hides the True Peak column.
    auto* measurands = dynamic_cast<MeasurandSection*> (peer->menuBar.findSection (MeasurandSection::name));
    ASSERT_NE (measurands, nullptr);
    auto& truePeak = measurands->getColumnButton (MeasurandSection::numButtons - 1);
    const bool shown = truePeak.getToggleState();
    ASSERT_TRUE (xdotool ({ "key", "ctrl+5" }));
    EXPECT_TRUE (runUntil ([&] { return truePeak.getToggleState() != shown; }, 3000)) << "the key was lost";

    // A click, after another while: the button shows the column again, on the screen too.
    ASSERT_TRUE (flushMessages());
    EXPECT_LE (wakeUpsWhileRunningFor (2000), 10);
    const auto area = truePeak.getScreenBounds();
    const auto before = grabScreen (area);
    ASSERT_TRUE (before.isValid());
    ASSERT_TRUE (xdotool ({ "mousemove", juce::String (area.getCentreX()), juce::String (area.getCentreY()), "click", "1" }));
    EXPECT_TRUE (runUntil ([&] { return truePeak.getToggleState() == shown; }, 3000)) << "the click was lost";
    EXPECT_TRUE (runUntil ([&] { return ! samePixels (before, grabScreen (area)); }, 5000)) << "the button was not painted again";
    parkPointer();
    runMessages (50);
}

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
