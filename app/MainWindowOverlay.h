#pragma once
// Showing an overlay over the main window from code that is not inside it (the administrator
// lock, the About panel's result dialogs).
#include "app/Overlay.h"

#include <memory>

namespace kelvane
{
/** Hands the content to the main component's overlay; without a main window it is dropped. */
void showOverlayOnMainWindow (std::unique_ptr<OverlayContainer::Content>);
} // namespace kelvane
