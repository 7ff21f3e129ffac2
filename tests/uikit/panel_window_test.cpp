// The kit panel and its drop shadow in real windows (label "window": run under Xvfb). Input
// goes through the windows' peers as the windowing system would send it.
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "uikit/Panel.h"

using namespace kelvane::test;

namespace
{
// Counts the keys that reach the window itself; tests expect 0 to show that the panel took every
// key.
struct KeyCountingWindow : TestWindow
{
    using TestWindow::TestWindow;
    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        // Returning true consumes each key, so a key never passes further up than the window.
        return true;
    }
    int keys = 0;
};

// Unlike the dialog fixture, there is no shared host: each test builds the window its panel
// belongs to.
struct PanelWindow : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessages();
    }

    // The shadow covers the panel grown by 40 px on every side, e.g. a 300x300 panel at (350, 250)
    // gives (310, 210, 380, 380).
    static juce::Rectangle<int> grownBy40 (juce::Rectangle<int> r) { return r.expanded (40); }
};

const juce::KeyPress escape (juce::KeyPress::escapeKey);
} // namespace

TEST_F (PanelWindow, CentresInItsParentWithItsShadowDirectlyBehindAndDragsStayInside)
{
    KeyCountingWindow window ({ 100, 50, 1000, 800 });
    // Heap-made and not ownedByCaller, so the modal state deletes it. The third argument is false,
    // so a press outside it does not close it, unlike the panel built with true further down.
    auto* panel = new quorix::Panel ({ 300, 300 }, nullptr, false, &window);
    const juce::Component::SafePointer<quorix::Panel> safe (panel);
    panel->showModal();

    ASSERT_NE (window.getPeer(), nullptr); // a real window
    // Centred in the 1000x800 window: (1000 - 300) / 2 = 350 and (800 - 300) / 2 = 250.
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (350, 250, 300, 300));
    EXPECT_TRUE (panel->isCurrentlyModal (false));
    EXPECT_TRUE (panel->isAlwaysOnTop());

    // Behind means the same parent, the grown bounds, and the child index just below the panel, so
    // the shadow is drawn directly under it.
    auto shadowIsBehind = [&] {
        auto* shadow = panel->getShadow().getShadowWindow();
        return shadow != nullptr && shadow->getParentComponent() == &window && shadow->getBounds() == grownBy40 (panel->getBounds())
            && window.getIndexOfChildComponent (shadow) + 1 == window.getIndexOfChildComponent (panel);
    };
    EXPECT_TRUE (shadowIsBehind());
    bool self = true, children = true;
    panel->getShadow().getShadowWindow()->getInterceptsMouseClicks (self, children);
    // Both flags are false, so the shadow never takes a click meant for what lies under it.
    EXPECT_FALSE (self || children);

    // Pressed at (10, 10) of the panel, dragged far past each edge of the parent.
    mouseDownAt (window, { 360, 260 });
    // The press was 10 px in from the panel's corner, and a drag past the top left clamps it at
    // (0, 0).
    mouseDragTo (window, { -400, -300 });
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 300, 300));
    EXPECT_TRUE (shadowIsBehind());
    mouseDragTo (window, { 2000, 1900 });
    // The far edge clamps at 1000 - 300 = 700 and 800 - 300 = 500.
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (700, 500, 300, 300));
    EXPECT_TRUE (shadowIsBehind());
    mouseDragTo (window, { 110, 60 });
    // The pointer at (110, 60), less the 10 px offset of the press, puts the panel at (100, 50)
    // with no clamping.
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (100, 50, 300, 300));
    mouseUpAt (window, { 110, 60 });

    // Keys stop at the panel; Escape ends it, and the modal state deletes it afterwards.
    pressKey (window, juce::KeyPress ('a'));
    // The 'a' stopped at the modal panel, and the panel is still modal afterwards.
    EXPECT_EQ (window.keys, 0);
    EXPECT_TRUE (panel->isCurrentlyModal (false));
    pressKey (window, escape);
    EXPECT_TRUE (runUntil ([&] { return safe == nullptr; }));
    // No child is left: both the panel and its shadow window went with the deletion.
    EXPECT_EQ (window.getNumChildComponents(), 0); // the shadow went with it
    EXPECT_EQ (window.keys, 0);
}

TEST_F (PanelWindow, AParentSmallerThanThePanelShrinksItOnTheFirstDrag)
{
    TestWindow window ({ 100, 100, 200, 150 });
    quorix::Panel panel ({ 300, 300 }, nullptr, false, &window);
    panel.ownedByCaller = true;
    panel.showModal();
    // A parent smaller than the panel centres it at negative offsets: (200 - 300) / 2 = -50 and
    // (150 - 300) / 2 = -75.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (-50, -75, 300, 300));

    mouseDownAt (window, { 10, 10 });
    mouseDragTo (window, { 20, 20 });
    // The first drag clamps it to the parent and shrinks it to the parent's 200x150.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 200, 150));
    mouseUpAt (window, { 20, 20 });
    // The modal state is ended before the stack panel goes out of scope.
    panel.exitModalState (0);
}

TEST_F (PanelWindow, EscapeEndsACallersPanelWithZeroAndTheLoopReturns)
{
    TestWindow window ({ 100, 100, 600, 400 });
    quorix::Panel panel ({ 200, 100 }, nullptr, false, &window);
    panel.ownedByCaller = true;
    panel.showModal();

    ModalDriver driver ({ [&] (juce::Component& modal) {
        EXPECT_EQ (&modal, &panel);
        pressKey (window, escape);
    } });
    EXPECT_EQ (panel.runModalLoop(), 0);
    EXPECT_EQ (panel.getResult(), 0);
    EXPECT_EQ (driver.getStepsRun(), 1); // the loop ran and the key ended it
    // The loop ended on the key, not on the driver's time limit.
    EXPECT_FALSE (driver.hitTimeLimit());
    EXPECT_FALSE (panel.isCurrentlyModal (false)); // still here: its caller owns it
}

TEST_F (PanelWindow, HidingThePanelDropsItsShadowAndShowingItMakesANewOne)
{
    TestWindow window ({ 100, 100, 600, 400 });
    quorix::Panel panel ({ 200, 100 }, nullptr, false, &window);
    panel.ownedByCaller = true;
    panel.showModal();
    const juce::Component::SafePointer<juce::Component> first (panel.getShadow().getShadowWindow());
    ASSERT_NE (first, nullptr);

    panel.setVisible (false);
    EXPECT_EQ (panel.getShadow().getShadowWindow(), nullptr);
    // The SafePointer turned null, so hiding deleted the shadow window rather than just hiding it.
    EXPECT_EQ (first, nullptr); // deleted, not just hidden
    panel.setVisible (true);
    auto* second = panel.getShadow().getShadowWindow();
    ASSERT_NE (second, nullptr);
    // Showing again builds a new shadow at the grown bounds of the panel.
    EXPECT_EQ (second->getBounds(), grownBy40 (panel.getBounds()));
}

TEST_F (PanelWindow, APressOutsideDeletesAPanelThatClosesOnIt)
{
    KeyCountingWindow window ({ 100, 100, 600, 400 });
    // With true as the third argument, a press outside deletes the panel.
    auto* panel = new quorix::Panel ({ 200, 100 }, nullptr, true, &window);
    const juce::Component::SafePointer<quorix::Panel> safe (panel);
    panel->showModal();

    // The panel sits at ((600 - 200) / 2, (400 - 100) / 2) = (200, 150), so (5, 5) is outside it.
    clickAt (window, { 5, 5 });
    EXPECT_TRUE (runUntil ([&] { return safe == nullptr; }));
    EXPECT_EQ (window.getNumChildComponents(), 0);
}

TEST_F (PanelWindow, APressOutsideOnlyBringsAnOrdinaryPanelToTheFront)
{
    TestWindow window ({ 100, 100, 600, 400 });
    quorix::Panel panel ({ 200, 100 }, nullptr, false, &window);
    panel.ownedByCaller = true;
    panel.showModal();
    clickAt (window, { 5, 5 });
    runMessages();
    EXPECT_TRUE (panel.isCurrentlyModal (false));
    // The panel is still modal and is the last child, the front-most one in the window.
    EXPECT_EQ (window.getChildren().getLast(), &panel);
    panel.exitModalState (0);
}

TEST_F (PanelWindow, HidingTheHostDeletesPanelsThatDoNotBelongToTheirCaller)
{
    auto host = std::make_unique<TestWindow> (juce::Rectangle<int> { 50, 50, 700, 500 }, "Host");
    // The host must be the first desktop component, so that the panels made without a parent
    // relate to it.
    ASSERT_EQ (juce::Desktop::getInstance().getComponent (0), host.get());

    auto* dropped = new quorix::Panel ({ 200, 100 }, nullptr, false, nullptr);
    const juce::Component::SafePointer<quorix::Panel> safeDropped (dropped);
    dropped->showModal();
    ASSERT_TRUE (dropped->isOnDesktop());
    // No component marks a host of panels: centred on the display under the mouse.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    // Within 1 px of the display's user-area centre, allowing for rounding.
    EXPECT_LE (dropped->getScreenBounds().getCentre().getDistanceFrom (display->userArea.getCentre()), 1);

    quorix::Panel kept ({ 200, 100 }, nullptr, false, nullptr);
    kept.ownedByCaller = true;
    kept.showModal();

    host->setVisible (false);
    // Hiding the host deletes the heap panel, which nobody owns, while the caller's panel is only
    // ended with 0.
    EXPECT_TRUE (runUntil ([&] { return safeDropped == nullptr; }));
    EXPECT_FALSE (kept.isCurrentlyModal (false)); // ended with 0, still alive
    EXPECT_EQ (kept.getResult(), 0);

    host.reset(); // its deletion reaches nobody
    runMessages();
}

TEST_F (PanelWindow, DeletingTheHostDeletesThePanelAtOnce)
{
    auto host = std::make_unique<TestWindow> (juce::Rectangle<int> { 50, 50, 700, 500 }, "Host");
    auto* panel = new quorix::Panel ({ 200, 100 }, nullptr, false, nullptr);
    const juce::Component::SafePointer<quorix::Panel> safe (panel);
    panel->showModal();
    host.reset();
    // Deleting the host removed the panel synchronously: the SafePointer is null with no messages
    // run.
    EXPECT_EQ (safe, nullptr);
    runMessages(); // the modal state's own clean-up finds nothing left to delete
}

TEST_F (PanelWindow, ADesktopPanelGetsAShadowWindowOnlyWhereWindowsCanBeSeeThrough)
{
    TestWindow host ({ 50, 50, 700, 500 }, "Host");
    {
        quorix::Panel opaqueOnly ({ 200, 100 }, nullptr, false, nullptr);
        opaqueOnly.ownedByCaller = true;
        // The hook is forced before showing, so the result does not depend on what the X server
        // offers.
        opaqueOnly.getShadow().canUseTransparentWindows = [] { return false; };
        opaqueOnly.showModal();
        EXPECT_TRUE (opaqueOnly.isShowing());
        // Without see-through windows the panel still shows, but gets no shadow window.
        EXPECT_EQ (opaqueOnly.getShadow().getShadowWindow(), nullptr); // no black box behind it
        opaqueOnly.exitModalState (0);
    }
    {
        quorix::Panel seeThrough ({ 200, 100 }, nullptr, false, nullptr);
        seeThrough.ownedByCaller = true;
        seeThrough.getShadow().canUseTransparentWindows = [] { return true; };
        seeThrough.showModal();
        auto* shadow = seeThrough.getShadow().getShadowWindow();
        ASSERT_NE (shadow, nullptr);
        ASSERT_TRUE (shadow->isOnDesktop());
        const int flags = shadow->getPeer()->getStyleFlags();
        EXPECT_EQ (flags & 0x406, 0x406); // temporary, ignores mouse clicks and keys
        EXPECT_EQ (shadow->getBounds(), grownBy40 (seeThrough.getBounds()));

        // The shadow follows a drag of the desktop panel.
        const auto start = seeThrough.getLocalBounds().getCentre();
        mouseDownAt (seeThrough, start);
        // The drag is sent to the desktop panel's own peer, 30 px right and 20 px down from its
        // centre.
        mouseDragTo (seeThrough, start + juce::Point<int> (30, 20));
        EXPECT_EQ (shadow->getBounds(), grownBy40 (seeThrough.getBounds()));
        mouseUpAt (seeThrough, seeThrough.getLocalBounds().getCentre());
        seeThrough.exitModalState (0);
    }
    // Work that the two panels posted is delivered before the host window on the stack is
    // destroyed.
    runMessages();
}
