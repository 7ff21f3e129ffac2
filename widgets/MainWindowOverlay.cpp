#include "widgets/MainWindowOverlay.h"

namespace kelvane
{
namespace
{
// Message thread only, like every overlay.
ShowOverlayFunction& installed()
{
    static ShowOverlayFunction f;
    return f;
}
} // namespace

void setMainWindowOverlayFunction (ShowOverlayFunction f)
{
    installed() = std::move (f);
}

void showOverlayOnMainWindow (std::unique_ptr<OverlayContainer::Content> content)
{
    // A copy: showing may install another function.
    if (auto show = installed())
        show (std::move (content));
}
} // namespace kelvane
