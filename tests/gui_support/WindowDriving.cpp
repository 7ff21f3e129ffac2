/*
 * Drives real windows in tests. TestWindow puts a plain opaque component on the desktop. The run
 * helpers spin the message loop until a condition holds, and the mouse and key helpers feed events
 * straight into a component's peer with the global modifier state set to match. Mouse events share
 * one timestamp counter that keeps them at least a second apart. ModalDriver polls on its timer
 * from inside whatever modal loop runs and hands each step the current modal component.
 */
#include "tests/gui_support/WindowDriving.h"

#include "uikit/DiskCall.h"

namespace kelvane::test
{
TestWindow::TestWindow (juce::Rectangle<int> screenBounds, const juce::String& name)
{
    setName (name);
    setOpaque (true);
    setBounds (screenBounds);
    // Being added to the desktop gives the window the peer that the input helpers send events
    // through.
    addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    setVisible (true);
    toFront (true);
}

TestWindow::~TestWindow()
{
    removeFromDesktop();
}

void TestWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkgrey);
}

bool runUntil (const std::function<bool()>& done, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    // The deadline is fixed once, and done() is checked before each 5 ms slice of dispatching, so
    // a condition that already holds returns true without running the loop.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        mm->runDispatchLoopUntil (5);
    }
    return true;
}

void runMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool flushMessages (int timeoutMs)
{
    // A shared pointer keeps the flag alive for the posted lambda even when this function times
    // out and returns before the marker is delivered.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runUntil ([delivered] { return *delivered; }, timeoutMs);
}

bool settleDiskCalls (int timeoutMs)
{
    // A call posts its answer before it counts as ended: once none runs, every answer is in
    // the queue, and the flush delivers it. Done when a flush started no further call.
    for (;;)
    {
        // If the count reads 4 here and 5 after the flush, an answer started a fifth call, and the
        // loop waits for that one too.
        const int started = quorix::DiskCall::getNumStarted();
        if (! quorix::DiskCall::waitUntilIdle (timeoutMs) || ! flushMessages (timeoutMs))
            return false;
        if (quorix::DiskCall::getNumStarted() == started)
            return true;
    }
}

namespace
{
// Shared by every send, so timestamps keep rising even when events come faster than the clock.
juce::int64 eventTime = 0;

void sendMouse (juce::Component& c, juce::Point<int> local, juce::ModifierKeys mods)
{
    auto* peer = c.getPeer();
    ASSERT_NE (peer, nullptr) << c.getName() << " is not on screen";
    // The peer takes positions relative to its top-level component, so the local point is
    // converted into that component's coordinates.
    const auto pos = peer->getComponent().getLocalPoint (&c, local.toFloat());
    // The global modifiers are set before the event, so code that reads them while handling it
    // sees the same buttons the event carries.
    juce::ModifierKeys::currentModifiers = mods;
    // Far apart in time, so two clicks never make a double click.
    eventTime = juce::jmax (eventTime + 1000, juce::Time::currentTimeMillis());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, eventTime);
}
} // namespace

void mouseDownAt (juce::Component& c, juce::Point<int> local)
{
    // A buttonless move first puts the pointer over the point; the event with the left button held
    // is then the press.
    sendMouse (c, local, {});
    sendMouse (c, local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
}

void mouseDragTo (juce::Component& c, juce::Point<int> local)
{
    sendMouse (c, local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
}

void mouseUpAt (juce::Component& c, juce::Point<int> local)
{
    sendMouse (c, local, {});
}

void clickAt (juce::Component& c, juce::Point<int> local)
{
    // The SafePointer skips the release when handling the press deleted the component.
    juce::Component::SafePointer<juce::Component> safe (&c);
    mouseDownAt (c, local);
    if (safe != nullptr)
        mouseUpAt (c, local);
}

void click (juce::Component& c)
{
    clickAt (c, c.getLocalBounds().getCentre());
}

void clickAt (juce::Component& c, juce::Point<int> local, juce::ModifierKeys keys)
{
    juce::Component::SafePointer<juce::Component> safe (&c);
    sendMouse (c, local, keys);
    if (safe != nullptr)
        sendMouse (c, local, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
    if (safe != nullptr)
        sendMouse (c, local, keys);
    // Modifiers are cleared afterwards, so later events and key handling see no keys or buttons
    // still held.
    juce::ModifierKeys::currentModifiers = {};
}

void rightClickAt (juce::Component& c, juce::Point<int> local)
{
    juce::Component::SafePointer<juce::Component> safe (&c);
    sendMouse (c, local, {});
    if (safe != nullptr)
        sendMouse (c, local, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    if (safe != nullptr)
        sendMouse (c, local, {});
    juce::ModifierKeys::currentModifiers = {};
}

void pressKey (juce::Component& c, const juce::KeyPress& key)
{
    auto* peer = c.getPeer();
    ASSERT_NE (peer, nullptr) << c.getName() << " is not on screen";
    peer->handleKeyPress (key);
}

void movePointerTo (juce::Point<int> screenPosition)
{
    juce::Desktop::setMousePosition (screenPosition);
    juce::Desktop::getMousePosition();
}

void parkPointer()
{
    movePointerTo ({ 2, 2 });
}

//==============================================================================
ModalDriver::ModalDriver (std::vector<Step> s, int limitMs)
    : steps (std::move (s))
    , limit (limitMs)
{
    // Time is counted in 20 ms ticks, not read from the clock, so a limit of 8000 times out on the
    // 401st tick (8020 > 8000).
    startTimer (20);
}

ModalDriver::~ModalDriver()
{
    stopTimer();
}

void ModalDriver::timerCallback()
{
    elapsedMs += getTimerInterval();
    if (elapsedMs > limit)
    {
        timedOut = true;
        stopTimer();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        return;
    }

    auto* modal = juce::Component::getCurrentlyModalComponent();
    // A tick that finds no modal component only advances time, so the steps wait until a modal
    // loop shows something.
    if (modal == nullptr)
        return;
    if (next >= steps.size())
    {
        // Nothing more to do there: end it rather than hang (after a grace for the last step).
        if (++idleTicks > 25)
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        return;
    }
    // next moves before the step runs, so any later tick takes the following step, even one
    // reached while this step is still running.
    auto& step = steps[next++];
    ++stepsRun;
    step (*modal);
}
} // namespace kelvane::test
