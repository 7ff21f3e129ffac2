#pragma once
// What the message loop does at the end of each pass, before it sleeps again, so that an idle
// window wakes only when something can have changed.
//
// Events: the framework reads its X connection only when the connection's socket turns
// readable. A request that waits for its reply (the tooltip's pointer query, a focus query),
// also takes the events that came before the reply into Xlib's queue; the socket is then empty,
// and those events (a key press, the pointer leaving the window) would wait there until some
// later event happens to arrive. So at the end of each pass of the loop, and after any request
// that left events in Xlib's queue (on whatever thread, also outside the loop), what waits
// there is handed to the framework, as if it had just arrived. The end of a pass also sends
// what the pass asked for: nothing else would send it before the loop sleeps.
//
// Painting: the framework paints what its windows were asked to repaint from a timer at the
// display's refresh rate that runs for every window as long as it exists. While a watch exists
// new windows get no such timer; the end of each pass paints instead (at most at the display's
// rate), and nothing wakes the loop while nothing is asked for.
//
// The pointer: the framework's look at the pointer for the listeners to every mouse event is
// stopped at the end of a pass while the pointer is over none of the program's windows.
//
// What a watch's owner asks to be kept right (setPassEndFunction) is looked at last: at the end
// of every pass, so nothing it follows can change unseen before the loop sleeps.
//
// One watch serves the process; every XEventQueueWatch object keeps it alive. The main window
// holds one from before it makes its own X window, the main component another.
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class XEventQueueWatch
{
public:
    XEventQueueWatch();
    ~XEventQueueWatch();

    /** Events in Xlib's queue that the framework has not read yet (0 without an X display). */
    static int numEventsWaiting();
    /** Hands the waiting events to the framework now (message thread); how many there were. */
    static int deliverWaitingEvents();

    /** Runs f at the end of every pass of the message loop from now on, after the waiting
        events were handed on, for as long as this watch lives (message thread; nothing without
        an X display). A later call replaces the function; an empty one removes it. */
    void setPassEndFunction (std::function<void()> f);

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
    std::shared_ptr<std::function<void()>> passEndFunction;

    JUCE_DECLARE_NON_COPYABLE (XEventQueueWatch)
};
