// The framework's X declarations (display, symbols, lock) are public only with this switch;
// this file includes nothing else, as Xlib's macros clash with names elsewhere.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "shell/XEventQueueWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace
{
::Display* frameworkDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->isX11Available() ? system->getDisplay() : nullptr;
}

juce::Array<juce::Displays::Display>& displayList()
{
    // The framework reads a window's refresh rate from here; the list is the framework's own
    // object, handed out read-only.
    return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
}

/** Xlib calls this after each request it sent (on the thread that sent it, the display
    unlocked); it signals the watch when the request left events in Xlib's queue. The signal
    and the function stay for the life of the process: a thread may be inside the function
    while the last watch goes. */
int wakeDescriptor = -1;
int (*previousAfterFunction) (::Display*) = nullptr;

int afterRequest (::Display* display)
{
    // (the queue's length is read without the lock, as the lock may not be taken here: a
    // stale value costs one pass for nothing, or one more look at the end of the next pass)
    if (XQLength (display) > 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeDescriptor, &one, sizeof (one));
    }
    return previousAfterFunction != nullptr ? previousAfterFunction (display) : 0;
}

/** The signal (an event counter), set up once, numbered above `above`; -1 when it cannot be made. */
int wakeSignal (::Display* display, int above)
{
    if (wakeDescriptor < 0)
    {
        const int fd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0)
            return -1;
        const int high = ::fcntl (fd, F_DUPFD_CLOEXEC, above);
        ::close (fd);
        if (high < 0)
            return -1;
        wakeDescriptor = high;
        juce::XWindowSystemUtilities::ScopedXLock lock;
        previousAfterFunction = XSetAfterFunction (display, afterRequest);
    }
    return wakeDescriptor;
}
} // namespace

//==============================================================================
struct XEventQueueWatch::Shared : public std::enable_shared_from_this<XEventQueueWatch::Shared>,
                                  private juce::Timer
{
    /** Registers the callbacks (once the object is owned: they hold it weakly, as a pass may
        still call one after the last watch went). */
    void start()
    {
        auto* display = frameworkDisplay();
        if (display == nullptr)
            return;

        // Stops the framework's refresh timer of each window made from now on: it starts the
        // timer at the display's refresh rate when a window is made or moved, and stops it for
        // a rate below zero. The rate is kept for the paints at the end of a pass.
        for (auto& d : displayList())
            savedRates.push_back (d.verticalFrequencyHz);
        const int hz = savedRates.empty() ? 0 : juce::roundToInt (savedRates.front().value_or (0.0));
        paintIntervalMs = 1000.0 / (hz > 0 ? hz : 100);
        holdRefreshTimersStopped();

        // Every pass of the loop runs the callbacks of the descriptors found ready, in the order
        // of their numbers. Copies of the framework's descriptors (its message queue and its X
        // connection), numbered above them, are ready whenever one of them is and make this
        // watch's callback the last of the pass. The copies are never read.
        const auto registered = juce::LinuxEventLoopInternal::getRegisteredFds();
        const int above = registered.empty() ? 3 : *std::max_element (registered.begin(), registered.end()) + 1;
        for (const int fd : registered)
            if (const int copy = ::fcntl (fd, F_DUPFD_CLOEXEC, above); copy >= 0)
                copies.push_back (copy);
        // Wakes the loop when a request made outside the framework's reading (on any thread)
        // left events in Xlib's queue.
        wake = wakeSignal (display, above);
        if (wake >= 0)
            copies.push_back (wake);

        for (const int fd : copies)
            juce::LinuxEventLoop::registerFdCallback (
                fd,
                [weak = weak_from_this()] (int readyFd) {
                    if (auto self = weak.lock())
                        self->passEnded (readyFd);
                },
                POLLIN);
    }

    ~Shared() override
    {
        stopTimer();
        for (const int fd : copies)
        {
            juce::LinuxEventLoop::unregisterFdCallback (fd);
            if (fd != wake) // (the signal stays, see wakeSignal)
                ::close (fd);
        }

        // Windows made from now on get the framework's timer again.
        auto& list = displayList();
        if (list.size() == (int) savedRates.size())
            for (int i = 0; i < list.size(); ++i)
                if (list.getReference (i).verticalFrequencyHz == std::optional<double> (stoppedRate))
                    list.getReference (i).verticalFrequencyHz = savedRates[(size_t) i];
    }

    void passEnded (int readyFd)
    {
        if (readyFd == wake)
        {
            uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read (wake, &count, sizeof (count));
        }
        if (inPass)
            return;
        const juce::ScopedValueSetter<bool> pass (inPass, true);

        holdRefreshTimersStopped();

        // What the pass asked the X server for is sent before the loop sleeps; sending also
        // reads what has come, and what a delivered event does may ask for more.
        for (int i = 0; i < 8; ++i)
        {
            for (int j = 0; j < 16 && deliverWaitingEvents() > 0; ++j)
            {
            }
            paintWindows();
            if (auto* display = frameworkDisplay())
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xFlush (display);
            }
            if (numEventsWaiting() == 0)
                break;
        }
        runPassEndFunctions();
        holdPointerLookStoppedWhileAway();
    }

    /** What the owners of watches keep right; what they ask of the X server is sent now. */
    void runPassEndFunctions()
    {
        passEndFunctions.erase (std::remove_if (passEndFunctions.begin(), passEndFunctions.end(),
                                                [] (const std::weak_ptr<std::function<void()>>& f) { return f.expired(); }),
                                passEndFunctions.end());
        if (passEndFunctions.empty())
            return;
        // (a copy: a function may add or remove one)
        const auto functions = passEndFunctions;
        for (auto& weak : functions)
            if (auto f = weak.lock(); f != nullptr && *f)
                (*f)();
        if (auto* display = frameworkDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xFlush (display);
        }
    }

    /** The framework looks where the pointer is every 100 ms (every 20 ms once it moved) while
        anything listens to every mouse event of the program, and every text field does, for
        all its life: it makes up mouse moves outside the program's windows. No listener here
        needs them (they take clicks, wheel turns and the pointer entering; a popup menu
        follows the pointer with its own timer), so the look is stopped while the pointer is
        over none of the program's windows and no button is held. A mouse event in a window
        starts it again. */
    static void holdPointerLookStoppedWhileAway()
    {
        auto& desktop = juce::Desktop::getInstance();
        const auto mouse = desktop.getMainMouseSource();
        if (mouse.getComponentUnderMouse() != nullptr || mouse.isDragging() || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
            return;
        // (the timer is a private base of the desktop: a C-style cast is the one conversion
        // the language allows to an inaccessible base)
        auto& look = *(juce::Timer*) &desktop;
        if (look.isTimerRunning())
            look.stopTimer();
    }

    /** A refreshed display list (a screen added or changed) has the real rates again. */
    void holdRefreshTimersStopped()
    {
        for (auto& d : displayList())
            if (d.verticalFrequencyHz != std::optional<double> (stoppedRate))
                d.verticalFrequencyHz = stoppedRate;
    }

    /** Paints what every window was asked to repaint, at most once a refresh interval: a pass
        too soon after the last paint leaves it to a one-off timer. */
    void paintWindows()
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double wait = lastPaintMs + paintIntervalMs - now;
        if (wait > 0.0)
        {
            if (! isTimerRunning())
                startTimer (juce::jmax (1, juce::roundToInt (wait)));
            return;
        }
        lastPaintMs = now;
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (i < juce::ComponentPeer::getNumPeers())
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    peer->performAnyPendingRepaintsNow();
    }

    /** The one-off paint: its own message ends a pass, which paints. */
    void timerCallback() override { stopTimer(); }

    static constexpr double stoppedRate = -1.0;
    std::vector<std::optional<double>> savedRates;
    double paintIntervalMs = 10.0, lastPaintMs = 0.0;
    std::vector<int> copies;
    std::vector<std::weak_ptr<std::function<void()>>> passEndFunctions;
    int wake = -1;
    bool inPass = false;
};

namespace
{
std::weak_ptr<XEventQueueWatch::Shared>& theShared()
{
    static std::weak_ptr<XEventQueueWatch::Shared> shared;
    return shared;
}
} // namespace

XEventQueueWatch::XEventQueueWatch()
{
    JUCE_ASSERT_MESSAGE_THREAD
    shared = theShared().lock();
    if (shared == nullptr)
    {
        shared = std::make_shared<Shared>();
        shared->start();
        theShared() = shared;
    }
}

XEventQueueWatch::~XEventQueueWatch() = default;

void XEventQueueWatch::setPassEndFunction (std::function<void()> f)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The watch holds the function weakly: it goes with this object.
    passEndFunction.reset();
    if (f == nullptr || shared == nullptr)
        return;
    passEndFunction = std::make_shared<std::function<void()>> (std::move (f));
    shared->passEndFunctions.push_back (passEndFunction);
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
