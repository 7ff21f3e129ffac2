#pragma once
// Input through the X server, as a user gives it: keys typed and clicks made with xdotool, and
// files dragged in from another program's window (the end-to-end tests' drag source, path in
// KELVANE_DRAG_SOURCE) and dropped on a component. The window under test goes on receiving its
// events while these programs run.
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
    void dropOn (juce::Component& target, const juce::StringArray& paths)
    {
        if (process != nullptr)
            process->kill();
        process = std::make_unique<juce::ChildProcess>();
        juce::StringArray args { "/usr/bin/python3", KELVANE_DRAG_SOURCE, "4", "4" };
        args.addArray (paths);
        ASSERT_TRUE (process->start (args));
        ASSERT_TRUE (run ({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "kelvane-e2e-drag-source" }))
            << "the drag source did not show";

        const auto to = target.getScreenBounds().getCentre();
        juce::StringArray drag { "xdotool", "mousemove", "24", "24", "mousedown", "1" };
        for (int s = 1; s <= 20; ++s)
            drag.addArray ({ "mousemove", juce::String (24 + (to.x - 24) * s / 20), juce::String (24 + (to.y - 24) * s / 20), "sleep", "0.02" });
        for (int d = 1; d <= 3; ++d)
            drag.addArray ({ "mousemove", juce::String (to.x + d), juce::String (to.y), "sleep", "0.05" });
        drag.addArray ({ "mouseup", "1", "mousemove", "24", "24" });
        EXPECT_TRUE (run (drag));
    }

private:
    std::unique_ptr<juce::ChildProcess> process;
};
#endif
} // namespace kelvane::test::screen
