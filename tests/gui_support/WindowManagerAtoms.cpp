// holdWindowManagerAtoms (GuiTestSupport.h). The framework's X declarations are public only
// with this switch; this file includes nothing else, as Xlib's macros clash with names
// elsewhere (the test framework's among them).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace kelvane::test
{
std::shared_ptr<void> holdWindowManagerAtoms();

std::shared_ptr<void> holdWindowManagerAtoms()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return nullptr;
    // (the framework loads the library as its X connection starts, which is later)
    auto& x = *juce::X11Symbols::getInstance();
    if (! x.loadAllSymbols())
        return nullptr;
    x.xInitThreads(); // before any other call, as the framework's own start does
    auto* display = x.xOpenDisplay (nullptr);
    if (display == nullptr)
        return nullptr;
    // The protocols property the framework writes on each window, and the close in it.
    x.xInternAtom (display, "WM_PROTOCOLS", False);
    x.xInternAtom (display, "WM_DELETE_WINDOW", False);
    x.xSync (display, False);
    return std::shared_ptr<void> (display, [] (void* d) { juce::X11Symbols::getInstance()->xCloseDisplay ((::Display*) d); });
}
} // namespace kelvane::test
