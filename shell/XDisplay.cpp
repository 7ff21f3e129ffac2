// The framework's X declarations are public only with this switch; this file includes nothing
// else, as Xlib's macros clash with names elsewhere.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/XDisplay.h"

namespace
{
::Display* frameworkDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->isX11Available() ? system->getDisplay() : nullptr;
}
} // namespace

void XDisplay::flush()
{
    auto* display = frameworkDisplay();
    if (display == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xFlush (display);
}

void XDisplay::setDropTarget (void* nativeWindow, bool takesDrops)
{
    auto* display = frameworkDisplay();
    if (display == nullptr || nativeWindow == nullptr)
        return;
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindow;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto aware = juce::XWindowSystemUtilities::Atoms::getCreating (display, "XdndAware");
    auto& x = *juce::X11Symbols::getInstance();
    if (takesDrops)
    {
        // What the framework writes when it makes the window.
        const unsigned long version = juce::XWindowSystemUtilities::Atoms::DndVersion;
        x.xChangeProperty (display, window, aware, XA_ATOM, 32, PropModeReplace, (const unsigned char*) &version, 1);
    }
    else
    {
        x.xDeleteProperty (display, window, aware);
    }
}
