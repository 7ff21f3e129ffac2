/*
 * Repaints at once on the message thread; elsewhere only under the message manager lock, returning
 * false when no manager exists or the lock fails.
 */
#include "table/model/AnyThreadRepaint.h"

bool repaintFromAnyThread (juce::Component& component)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return false;
    if (mm->isThisTheMessageThread())
    {
        component.repaint();
        return true;
    }

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (! mml.lockWasGained())
        return false;
    component.repaint();
    return true;
}
