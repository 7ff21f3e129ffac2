#pragma once
// Keeps the X server's events flowing to the windows. The framework reads its X connection
// only when the connection's socket turns readable. A request that waits for its reply, made
// outside that read (the tooltip's pointer query every 123 ms, a focus query, the repaint's
// look for finished shared-memory paints during a run), also takes the events that came
// before the reply into Xlib's queue; the socket is then empty, and those events (a key
// press, the pointer leaving the window) wait there until some later event happens to
// arrive. The watch looks at Xlib's queue every few milliseconds and hands what waits there
// to the framework, as if it had just arrived.
#include <juce_events/juce_events.h>

class XEventQueueWatch : private juce::Timer
{
public:
    static constexpr int periodMs = 10;

    XEventQueueWatch();
    ~XEventQueueWatch() override;

    /** Events in Xlib's queue that the framework has not read yet (0 without an X display). */
    static int numEventsWaiting();
    /** Hands the waiting events to the framework now (message thread); how many there were. */
    static int deliverWaitingEvents();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (XEventQueueWatch)
};
