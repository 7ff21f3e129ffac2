#include "shell/OpenGLSupport.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace kelvane
{
bool displaySupportsOpenGL()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    int errorBase = 0, eventBase = 0;
    bool ok = glXQueryExtension (display, &errorBase, &eventBase) != 0;
    if (ok)
    {
        int attributes[] = { GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 24, None };
        XVisualInfo* visual = glXChooseVisual (display, DefaultScreen (display), attributes);
        ok = visual != nullptr;
        if (visual != nullptr)
            XFree (visual);
    }
    XCloseDisplay (display);
    return ok;
}
} // namespace kelvane
