#pragma once
// Opening files, folders and web pages with the desktop's default application. The desktop's
// opener ("xdg-open") is started without a shell, the target its one argument, so no character
// of a path or address can change what runs; the opened file itself is never started as a
// program. Tests put a recorder in place of the real opener.
//
// The interface opens through the background forms: the look at the file and the start of the
// opener (which may wait for it) run on a thread of their own, and the outcome comes back by
// message. The desktop's opener may try one program after another for seconds before it
// gives up, so the background forms follow it for longer (backgroundWaitMs): an opener that
// fails late still answers that it failed. The plain forms block, and are for threads other
// than the message thread.
#include "uikit/DiskCall.h"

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

    /** An existing file or folder; false when it is missing or could not be opened. Blocks. */
    static bool openFile (const juce::File&);

    /** An "http", "https" or "mailto" address; false for any other form or when it could not
        be opened. Blocks. */
    static bool openUrl (const juce::String& address);

    /** How an open in the background went; whether the opener can be started is looked at
        only when the open failed. */
    struct Outcome
    {
        bool opened = false;
        bool openerAvailable = true;
    };
    using OutcomeAnswer = std::function<void (Outcome)>;

    /** openFile and openUrl on a thread of their own, following the opener for up to
        backgroundWaitMs; the answer, if any, comes by message once the outcome is known (it
        checks that what it serves is still there). Returns at once. Message thread. */
    static void openFileInBackground (const juce::File&, OutcomeAnswer answer = {});
    static void openUrlInBackground (const juce::String& address, OutcomeAnswer answer = {});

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
        not be started or failed. The wait ends early, as after waitMs, once `stop` asks. */
    static bool runOpener (const juce::String& program, const juce::String& target, int waitMs = defaultWaitMs,
                           const quorix::DiskCall::Stop* stop = nullptr);

    static constexpr const char* openerProgram = "xdg-open";
    /** The plain forms' wait for the opener. */
    static constexpr int defaultWaitMs = 3000;
    /** The background forms' wait: an opener that fails within it has failed; one that still
        runs then is showing what it opened. A quit ends the wait at once. */
    static constexpr int backgroundWaitMs = 30000;

    /** Whether the desktop's opener can be started: a replacement is installed, or the opener
        program is an executable file in a folder of PATH. Without it nothing can be opened,
        and callers say so (missingOpenerMessage) instead of failing silently. */
    static bool isOpenerAvailable();

    /** What the user is told when the opener is missing. */
    static constexpr const char* missingOpenerMessage =
        "The program xdg-open, which opens web pages and files with the desktop's applications, "
        "was not found. Please install the package xdg-utils.";

private:
    static bool openFile (const juce::File&, int waitMs, const quorix::DiskCall::Stop*);
    static bool openUrl (const juce::String& address, int waitMs, const quorix::DiskCall::Stop*);
    static bool open (const juce::String& target, int waitMs, const quorix::DiskCall::Stop*);
    static void inBackground (std::function<bool (const quorix::DiskCall::Stop&)> open, OutcomeAnswer answer);
};
} // namespace kelvane
