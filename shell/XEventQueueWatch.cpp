// The framework's X declarations (display, symbols, lock) are public only with this switch;
// this file includes nothing else, as Xlib's macros clash with names elsewhere.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "shell/XEventQueueWatch.h"

namespace
{
::Display* frameworkDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->isX11Available() ? system->getDisplay() : nullptr;
}
} // namespace

XEventQueueWatch::XEventQueueWatch()
{
    startTimer (periodMs);
}

XEventQueueWatch::~XEventQueueWatch()
{
    stopTimer();
}

int XEventQueueWatch::numEventsWaiting()
{
    auto* display = frameworkDisplay();
    if (display == nullptr)
        return 0;
    // (counts what is queued already: no reading, no waiting)
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
}

int XEventQueueWatch::deliverWaitingEvents()
{
    const int waiting = numEventsWaiting();
    if (waiting > 0)
        if (auto* display = frameworkDisplay())
            // The framework's own reader of the connection: it takes every queued event.
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
    return waiting;
}

void XEventQueueWatch::timerCallback()
{
    deliverWaitingEvents();
}
