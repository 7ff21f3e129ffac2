#pragma once
// What the shell asks of the X connection itself, apart from the framework's windows.

namespace XDisplay
{
/** Sends every request still buffered on the framework's X connection to the server (a
    window hidden when no message loop runs to send it). Nothing without an X display. */
void flush();
} // namespace XDisplay
