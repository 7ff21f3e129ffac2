#include "shell/TooltipTimerSwitch.h"

TooltipTimerSwitch::TooltipTimerSwitch (juce::TooltipWindow& tooltipWindow, juce::Component& shownIn)
    : tooltip (tooltipWindow)
    , area (shownIn)
    , canHover (juce::Desktop::getInstance().getMainMouseSource().canHover())
{
    // (without hovering the tooltip window neither looks nor listens)
    if (! canHover)
        return;
    area.addMouseListener (this, true);
    if (! pointerIsInTheArea())
        setLooking (false);
}

TooltipTimerSwitch::~TooltipTimerSwitch()
{
    stopTimer();
    if (canHover)
    {
        area.removeMouseListener (this);
        // The tooltip window leaves the listeners itself when it goes.
        setLooking (true);
    }
}

bool TooltipTimerSwitch::isLooking()
{
    return canHover && looking && tooltipTimer().isTimerRunning();
}

juce::Timer& TooltipTimerSwitch::tooltipTimer()
{
    // The timer is a private base of the tooltip window. A C-style cast is the one conversion
    // the language allows to an inaccessible base; it adjusts the pointer as for a public one.
    return *(juce::Timer*) &tooltip;
}

bool TooltipTimerSwitch::pointerIsInTheArea() const
{
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    return under != nullptr && (under == &area || area.isParentOf (under));
}

void TooltipTimerSwitch::setLooking (bool shouldLook)
{
    if (looking == shouldLook)
        return;
    looking = shouldLook;
    auto& desktop = juce::Desktop::getInstance();
    if (shouldLook)
    {
        desktop.addGlobalMouseListener (&tooltip);
        tooltipTimer().startTimer (lookPeriodMs);
    }
    else
    {
        tooltipTimer().stopTimer();
        desktop.removeGlobalMouseListener (&tooltip);
    }
}

void TooltipTimerSwitch::pointerSeen()
{
    stopTimer();
    setLooking (true);
}

void TooltipTimerSwitch::mouseDown (const juce::MouseEvent&)
{
    tooltip.hideTip();
    pointerSeen();
}

void TooltipTimerSwitch::mouseExit (const juce::MouseEvent&)
{
    // (the framework has already set what the pointer is over now)
    if (! pointerIsInTheArea())
        startTimer (lingerMs);
}

void TooltipTimerSwitch::timerCallback()
{
    stopTimer();
    if (! pointerIsInTheArea())
    {
        tooltip.hideTip();
        setLooking (false);
    }
}
