#pragma once
// Input through the X server, as a user gives it: keys typed and clicks made with xdotool,
// files dragged in from another program's window (the end-to-end tests' drag source, path in
// KELVANE_DRAG_SOURCE) and dropped on a component, and a window manager's close of a window
// (close_window.py beside the drag source). The window under test goes on receiving its events
// while these programs run.
#include "tests/gui_support/WindowDriving.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kelvane::test::screen
{
/** Runs a program to its end while the windows go on receiving their events; true when it
    ended in time with status 0. */
inline bool run (const juce::StringArray& args, int timeoutMs = 20000)
{
    juce::ChildProcess process;
    if (! process.start (args))
        return false;
    if (! runUntil ([&] { return ! process.isRunning(); }, timeoutMs))
        return false;
    return process.getExitCode() == 0;
}

/** Keys (xdotool's names) typed on the X server: they reach the window with the keyboard. */
inline bool type (const juce::String& keys)
{
    return run ({ "xdotool", "key", keys });
}

/** A real click at the middle of a component, through the X server. */
inline bool clickOnScreen (juce::Component& c)
{
    const auto p = c.getScreenBounds().getCentre();
    return run ({ "xdotool", "mousemove", juce::String (p.x), juce::String (p.y), "click", "1" });
}

/** A window manager (openbox, as a desktop without one of its own would run it) on the
    display for the object's lifetime: it frames the windows, gives them the keyboard and
    takes its own key combinations (Alt+F4 closes the window that has the keyboard). The
    tests' display has none otherwise; this one is told to exit when the object goes. */
class WindowManager
{
public:
    /** Starts it and waits until it manages the display; false (a failure added) when it
        could not. */
    bool start()
    {
        if (! process.start (juce::StringArray { "openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml" }))
        {
            ADD_FAILURE() << "openbox could not be started (scripts/install-deps.sh installs it)";
            return false;
        }
        // It says so on the root window once it manages the display.
        const bool managing = runUntil ([] {
            juce::ChildProcess xprop;
            if (! xprop.start (juce::StringArray { "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }))
                return false;
            const auto output = xprop.readAllProcessOutput();
            return output.contains ("window id #");
        }, 20000);
        if (! managing)
            ADD_FAILURE() << "openbox did not take the display";
        return managing;
    }

    ~WindowManager()
    {
        if (! process.isRunning())
            return;
        // Its own exit puts the windows back as they were; a kill only if it does not go.
        run ({ "openbox", "--exit" });
        if (! runUntil ([this] { return ! process.isRunning(); }, 10000))
            process.kill();
    }

private:
    juce::ChildProcess process;
};

#ifdef KELVANE_DRAG_SOURCE
/** Another program's window that offers paths; each drop starts a new one, which stays until
    the next drop or the end (the window fetches the paths from it after the button is let go). */
class DragSource
{
public:
    ~DragSource()
    {
        if (process != nullptr)
            process->kill();
    }

    /** The pointer drags the paths from the source onto the middle of the target with button 1
        held, as from a file manager. */
    void dropOn (juce::Component& target, const juce::StringArray& paths) { drag (target, paths, false); }

    /** What the source saw of the drop. */
    enum class Outcome
    {
        accepted,
        refused,
        unknown
    };

    /** dropOn, then waits for the source to see the drag end: whether a window took the drop. */
    Outcome dropOnAndSee (juce::Component& target, const juce::StringArray& paths)
    {
        drag (target, paths, true);
        if (process == nullptr || ! runUntil ([this] { return ! process->isRunning(); }, 20000))
            return Outcome::unknown;
        const auto lines = juce::StringArray::fromLines (process->readAllProcessOutput());
        if (lines.contains ("drop-accepted"))
            return Outcome::accepted;
        return lines.contains ("drop-refused") ? Outcome::refused : Outcome::unknown;
    }

private:
    /** once: the source ends when the drag has ended. */
    void drag (juce::Component& target, const juce::StringArray& paths, bool once)
    {
        if (process != nullptr)
            process->kill();
        process = std::make_unique<juce::ChildProcess>();
        juce::StringArray args { "/usr/bin/python3", KELVANE_DRAG_SOURCE };
        if (once)
            args.add ("--once");
        args.addArray ({ "4", "4" });
        args.addArray (paths);
        ASSERT_TRUE (process->start (args));
        ASSERT_TRUE (run ({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "kelvane-e2e-drag-source" }))
            << "the drag source did not show";

        const auto to = target.getScreenBounds().getCentre();
        juce::StringArray moves { "xdotool", "mousemove", "24", "24", "mousedown", "1" };
        for (int s = 1; s <= 20; ++s)
            moves.addArray ({ "mousemove", juce::String (24 + (to.x - 24) * s / 20), juce::String (24 + (to.y - 24) * s / 20), "sleep", "0.02" });
        for (int d = 1; d <= 3; ++d)
            moves.addArray ({ "mousemove", juce::String (to.x + d), juce::String (to.y), "sleep", "0.05" });
        moves.addArray ({ "mouseup", "1", "mousemove", "24", "24" });
        EXPECT_TRUE (run (moves));
    }

    std::unique_ptr<juce::ChildProcess> process;
};

inline juce::String outcomeText (DragSource::Outcome o)
{
    return o == DragSource::Outcome::accepted ? "accepted" : (o == DragSource::Outcome::refused ? "refused" : "unknown");
}

/** The window manager's close of the window holding the component (the close button of its
    title bar): WM_DELETE_WINDOW sent to its X window through the X server. */
inline bool closeFromTheWindowManager (juce::Component& c)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return false;
    const auto script = juce::File (KELVANE_DRAG_SOURCE).getSiblingFile ("close_window.py");
    return run ({ "/usr/bin/python3", script.getFullPathName(), juce::String ((juce::int64) (juce::pointer_sized_uint) peer->getNativeHandle()) });
}
#endif
} // namespace kelvane::test::screen
