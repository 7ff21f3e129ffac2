#pragma once
// What the shell asks of the X connection itself, apart from the framework's windows.

namespace XDisplay
{
/** Sends every request still buffered on the framework's X connection to the server (a
    window hidden when no message loop runs to send it). Nothing without an X display. */
void flush();

/** Whether the X window (a window peer's native handle) tells drag sources that it takes drops
    (the XdndAware property, at the framework's protocol version). A source that finds no such
    window under the pointer ends the drag as refused. Nothing without an X display. */
void setDropTarget (void* nativeWindow, bool takesDrops);
} // namespace XDisplay
