#pragma once
// Driving real windows in tests (label "window", under Xvfb): a plain desktop window, mouse
// and key input sent through a window's peer as the windowing system would send it, running
// the message loop until something happened, and a driver that acts from inside modal loops.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kelvane::test
{
/** A plain top-level window at the given screen bounds, shown at once. */
class TestWindow : public juce::Component
{
public:
    explicit TestWindow (juce::Rectangle<int> screenBounds, const juce::String& name = "Test window");
    ~TestWindow() override;
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestWindow)
};

/** Runs the message loop until done() holds (true) or the time is up (false). */
bool runUntil (const std::function<bool()>& done, int timeoutMs = 5000);

/** Runs the message loop for a short while, so posted work is delivered. */
void runMessages (int ms = 30);

/** Runs the message loop until every message posted before the call (async updates, change
    messages, calls posted to the message thread) has been delivered: a marker posted now is
    delivered after them. False when that takes longer than timeoutMs. */
bool flushMessages (int timeoutMs = 10000);

/** Runs the message loop until every look at the disk the interface started on a thread of
    its own (quorix::DiskCall), and every one those answers started in turn, has ended and
    answered. False when that takes longer than timeoutMs at one step. Never while a planted
    hang holds one. */
bool settleDiskCalls (int timeoutMs = 20000);

/** Mouse input at a point of a component that is on screen, through its window's peer. */
void mouseDownAt (juce::Component&, juce::Point<int> local);
void mouseDragTo (juce::Component&, juce::Point<int> local);
void mouseUpAt (juce::Component&, juce::Point<int> local);
void clickAt (juce::Component&, juce::Point<int> local);
/** Clicks the middle of a component. */
void click (juce::Component&);
/** A click with keys held (Shift, Control ...). */
void clickAt (juce::Component&, juce::Point<int> local, juce::ModifierKeys keys);

/** A key press to the window holding the component (it reaches the focused component). */
void pressKey (juce::Component&, const juce::KeyPress&);

/** A click of the right mouse button at a point of the component (a context menu's click). */
void rightClickAt (juce::Component&, juce::Point<int> local);

/** The first showing component of the type below `parent`, depth first, that `wanted`
    accepts; nullptr when there is none. */
template <typename Type>
Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& wanted)
{
    for (auto* c : parent.getChildren())
    {
        if (auto* t = dynamic_cast<Type*> (c); t != nullptr && c->isShowing() && wanted (*t))
            return t;
        if (auto* t = findChild<Type> (*c, wanted))
            return t;
    }
    return nullptr;
}

/** Moves the real pointer there, as the user moves the mouse: the request goes to the X
    server at once (a round trip, which also brings back the events it caused), so an idle
    window learns of it without anything else happening. */
void movePointerTo (juce::Point<int> screenPosition);

/** Moves the real pointer out of the way, so windows that open under it get no stray
    enter and exit events. */
void parkPointer();

/** Acts from inside modal loops: on each tick (a member timer) that finds a modal component,
    runs the next step with it. Without steps left, or after the time limit, it cancels every
    modal component so that no test can hang. */
class ModalDriver : private juce::Timer
{
public:
    using Step = std::function<void (juce::Component& modal)>;

    explicit ModalDriver (std::vector<Step> steps, int limitMs = 8000);
    ~ModalDriver() override;

    /** How many steps ran: a test checks it to prove the modal loop ran. */
    int getStepsRun() const noexcept { return stepsRun; }
    bool hitTimeLimit() const noexcept { return timedOut; }

private:
    void timerCallback() override;

    std::vector<Step> steps;
    size_t next = 0;
    int stepsRun = 0;
    int elapsedMs = 0;
    int idleTicks = 0;
    int limit;
    bool timedOut = false;

    JUCE_DECLARE_NON_COPYABLE (ModalDriver)
};
} // namespace kelvane::test
