#include "app/MainWindowOverlay.h"

namespace kelvane
{
void showOverlayOnMainWindow (std::unique_ptr<OverlayContainer::Content> content)
{
    // No main component exists yet in this library: nothing shows the content.
    content.reset();
}
} // namespace kelvane
