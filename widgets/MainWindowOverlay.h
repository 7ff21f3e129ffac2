#pragma once
// Showing an overlay over the main window from code that is not inside it (the administrator
// lock, the About panel's result dialogs). The main window lives in the shell, above this
// library: the shell installs how to reach it.
#include "widgets/Overlay.h"

#include <functional>
#include <memory>

namespace kelvane
{
using ShowOverlayFunction = std::function<void (std::unique_ptr<OverlayContainer::Content>)>;

/** Installed by the shell when its main component is built; an empty one removes it. */
void setMainWindowOverlayFunction (ShowOverlayFunction);

/** Hands the content to the main window's overlay; without a main window it is dropped. */
void showOverlayOnMainWindow (std::unique_ptr<OverlayContainer::Content>);
} // namespace kelvane
