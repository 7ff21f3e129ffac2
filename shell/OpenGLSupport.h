#pragma once
// Whether the main window may be painted through OpenGL. JUCE's context crashes on its render
// thread when the X server has no GLX and reports nothing, so the check is made first, in a
// file of its own (Xlib's macros clash with JUCE's names).
namespace kelvane
{
/** True when the display (DISPLAY) offers GLX with a double-buffered RGBA visual with depth. */
bool displaySupportsOpenGL();
} // namespace kelvane
