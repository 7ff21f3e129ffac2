#pragma once
// The dialog a Peer shows in its overlay, and pressing one of its buttons, for tests that
// drive the main component's commands.
#include "widgets/ApplicationDialogs.h"
#include "shell/Peer.h"

#include <gtest/gtest.h>

namespace kelvane::test
{
/** The dialog on the Peer's overlay, or null. */
inline kelvane::Dialog* currentDialog (Peer& peer)
{
    auto* container = peer.overlay.getCurrent();
    return container != nullptr && peer.overlay.isShowingOverlay() ? dynamic_cast<kelvane::Dialog*> (container->getContent())
                                                                   : nullptr;
}

/** Clicks the button with that result in the dialog on the Peer's overlay; false (with a
    test failure) when there is no dialog or no such button. */
inline bool clickDialogButton (Peer& peer, int result)
{
    auto* d = currentDialog (peer);
    if (d == nullptr)
    {
        ADD_FAILURE() << "no dialog on screen";
        return false;
    }
    for (auto* b : d->getButtons())
        if (b->getComponentID() == juce::String (result))
        {
            b->triggerClick();
            return true;
        }
    ADD_FAILURE() << "no button with result " << result;
    return false;
}
} // namespace kelvane::test
