#pragma once
// Opening files, folders and web pages with the desktop's default application. The desktop's
// opener ("xdg-open") is started without a shell, the target its one argument, so no character
// of a path or address can change what runs; the opened file itself is never started as a
// program. Tests put a recorder in place of the real opener.
#include <juce_core/juce_core.h>

#include <functional>

namespace kelvane
{
class SystemOpener
{
public:
    /** Opens one target (an absolute path or an address with its scheme); true when it was
        opened. */
    using OpenFunction = std::function<bool (const juce::String& target)>;

    /** An existing file or folder; false when it is missing or could not be opened. */
    static bool openFile (const juce::File&);

    /** An "http", "https" or "mailto" address; false for any other form or when it could not
        be opened. */
    static bool openUrl (const juce::String& address);

    /** Replaces the function every open goes through; an empty one brings back the real
        opener. Returns the one replaced. */
    static OpenFunction setOpenFunction (OpenFunction);

    /** A replacement for the lifetime of a scope (tests). */
    class ScopedReplacement
    {
    public:
        explicit ScopedReplacement (OpenFunction f)
            : previous (setOpenFunction (std::move (f)))
        {}
        ~ScopedReplacement() { setOpenFunction (std::move (previous)); }

    private:
        OpenFunction previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedReplacement)
    };

    /** The real opener: starts program (looked up on PATH) with target as its only argument
        and waits up to waitMs for it to end. True when it ended with status 0, or still runs
        after the wait (it is showing what it opened; it is reaped by a later call once it
        has ended: no thread waits for it); false when it could
        not be started or failed. */
    static bool runOpener (const juce::String& program, const juce::String& target, int waitMs = defaultWaitMs);

    static constexpr const char* openerProgram = "xdg-open";
    static constexpr int defaultWaitMs = 3000;

    /** Whether the desktop's opener can be started: a replacement is installed, or the opener
        program is an executable file in a folder of PATH. Without it nothing can be opened,
        and callers say so (missingOpenerMessage) instead of failing silently. */
    static bool isOpenerAvailable();

    /** What the user is told when the opener is missing. */
    static constexpr const char* missingOpenerMessage =
        "The program xdg-open, which opens web pages and files with the desktop's applications, "
        "was not found. Please install the package xdg-utils.";

private:
    static bool open (const juce::String& target);
};
} // namespace kelvane
