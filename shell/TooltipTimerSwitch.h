#pragma once
// The tooltip window looks where the pointer is every 123 ms for as long as it exists, and as a
// listener to every mouse event of the program it keeps the framework's own look at the pointer
// running too (every 100 ms, every 20 ms once the pointer moved outside the windows): a round
// trip to the X server each time, also while the pointer is far away from the program.
//
// The switch lets the tooltip window look, and listen, only while the pointer is over the
// window it shows tips in (a mouse event of any of its components starts it), and for a few
// looks after the pointer left, in which the tooltip window hides its tip and forgets what was
// under the pointer; then it stops both. A press hides the tip at once: what it opens (a list, a
// menu) is a window of its own, and over another window the tooltip window leaves its tip as it
// is; so does the switch before it stops the looks.
#include <juce_gui_basics/juce_gui_basics.h>

class TooltipTimerSwitch : private juce::MouseListener,
                           private juce::Timer
{
public:
    /** The tooltip window shows the tips of `area` and its children; both must outlive the switch. */
    TooltipTimerSwitch (juce::TooltipWindow& tooltipWindow, juce::Component& area);
    ~TooltipTimerSwitch() override;

    /** Whether the tooltip window is looking at the pointer. */
    bool isLooking();

    /** The tooltip window's period (the framework's). */
    static constexpr int lookPeriodMs = 123;
    /** How long it goes on looking after the pointer left. */
    static constexpr int lingerMs = 400;

private:
    void pointerSeen();
    void mouseEnter (const juce::MouseEvent&) override { pointerSeen(); }
    void mouseMove (const juce::MouseEvent&) override { pointerSeen(); }
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override { pointerSeen(); }
    void mouseUp (const juce::MouseEvent&) override { pointerSeen(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { pointerSeen(); }
    void mouseExit (const juce::MouseEvent&) override;
    void timerCallback() override;

    void setLooking (bool shouldLook);
    bool pointerIsInTheArea() const;
    juce::Timer& tooltipTimer();

    juce::TooltipWindow& tooltip;
    juce::Component& area;
    const bool canHover;
    bool looking = true;

    JUCE_DECLARE_NON_COPYABLE (TooltipTimerSwitch)
};
