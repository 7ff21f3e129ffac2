#pragma once
// Whether the main window is painted through OpenGL. JUCE's context crashes on its render
// thread when the X server has no GLX and reports nothing, so the check is made first, in a
// file of its own (Xlib's macros clash with JUCE's names).
//
// The framework's OpenGL renderer paints the window's components on its render thread while
// it holds the message thread: with a rasteriser in software (llvmpipe under Xvfb or on a
// machine without a graphics driver) each frame then keeps the window from answering for
// longer than the framework's own renderer would take to paint it. So OpenGL is used only
// where the display renders it in hardware.
namespace kelvane
{
/** True when the display (DISPLAY) offers GLX with a double-buffered RGBA visual with depth,
    and a direct context on it renders in hardware. */
bool displayRendersOpenGLInHardware();

/** Whether an OpenGL renderer name (GL_RENDERER) is one of the rasterisers in software. */
bool isSoftwareRenderer (const char* rendererName);
} // namespace kelvane
