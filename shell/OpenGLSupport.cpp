/*
 * Probes the X display for OpenGL rendered in hardware. It opens its own connection and picks a
 * double-buffered RGBA visual with a 24-bit depth buffer. It then makes a context current on a
 * hidden one-pixel window and reads the renderer. Each object it made is destroyed, and the
 * connection closed, before it returns.
 */
#include "shell/OpenGLSupport.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstring>
#include <initializer_list>

namespace kelvane
{
bool isSoftwareRenderer (const char* rendererName)
{
    // A missing renderer name counts as software, so OpenGL is then not used.
    if (rendererName == nullptr)
        return true;
    // This is a case-sensitive substring match, so a name that only contains "llvmpipe" among
    // other words still matches.
    for (const char* software : { "llvmpipe", "softpipe", "Software Rasterizer", "swrast", "SWR" })
        if (std::strstr (rendererName, software) != nullptr)
            return true;
    return false;
}

bool displayRendersOpenGLInHardware()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    bool hardware = false;
    int errorBase = 0, eventBase = 0;
    int attributes[] = { GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 24, None };
    // glXChooseVisual is asked only when the GLX extension exists; otherwise the visual stays null
    // and the answer is false.
    XVisualInfo* visual = glXQueryExtension (display, &errorBase, &eventBase) != 0
                              ? glXChooseVisual (display, DefaultScreen (display), attributes)
                              : nullptr;
    if (visual != nullptr)
    {
        // A context made current on a window of one pixel, never shown, tells the renderer.
        const Window root = RootWindow (display, visual->screen);
        XSetWindowAttributes windowAttributes {};
        windowAttributes.colormap = XCreateColormap (display, root, visual->visual, AllocNone);
        const Window probe = XCreateWindow (display, root, 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                                            CWColormap, &windowAttributes);
        if (GLXContext context = glXCreateContext (display, visual, nullptr, True); context != nullptr)
        {
            if (glXMakeCurrent (display, probe, context))
            {
                // Both tests are needed: a software rasteriser can still give a direct context.
                hardware = glXIsDirect (display, context)
                        && ! isSoftwareRenderer (reinterpret_cast<const char*> (glGetString (GL_RENDERER)));
                // The context is released before it is destroyed.
                glXMakeCurrent (display, None, nullptr);
            }
            glXDestroyContext (display, context);
        }
        XDestroyWindow (display, probe);
        // The colormap is freed only after the window that uses it is gone.
        XFreeColormap (display, windowAttributes.colormap);
        XFree (visual);
    }
    XCloseDisplay (display);
    return hardware;
}
} // namespace kelvane
