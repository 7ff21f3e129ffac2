#pragma once
// Crash reporting. The application sets it up once while it is constructed; from then on
// a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes a text record into
// "Crash Reports/Pending" and hands it over to the sibling program kelvane-crash-reporter,
// started without a shell with the arguments
//     --dir=<Crash Reports folder>  --annotation=<key>=<value> ...
// each value one argument, exactly as set. Then the process dies of the original signal.
//
// The application constructor's step, in full:
//     quorix::CrashReporter::setUp ("kelvane", releaseText, revisionText);
// Annotations may be added later with quorix::CrashReporter::annotations.set (key, value).
#include <juce_core/juce_core.h>

#include <string>
#include <functional>
#include <vector>

namespace quorix
{
class CrashReporter
{
public:
    CrashReporter() = delete;

    /** Key-value texts handed over with a crash, in the order their keys were first set;
        keys compare without regard to case. Setting a key again replaces its value in
        place. Every change is prepared for the crash handler at once, so what is set at
        the moment of a crash is what the sibling receives. Message thread only. */
    class Annotations
    {
    public:
        void set (const juce::String& key, const juce::String& value);
        juce::String operator[] (const juce::String& key) const { return pairs[key]; }
        const juce::StringPairArray& getAll() const noexcept { return pairs; }
        int size() const noexcept { return pairs.size(); }
        void clear();

    private:
        juce::StringPairArray pairs { true };
    };

    /** The "Crash Reports" folder; records go into its "Pending" folder. */
    static juce::File baseFolder;
    static Annotations annotations;
    /** The sibling program. initializeImpl() sets it to "kelvane-crash-reporter" next to the
        running executable when it is still unset; tests set another one first. */
    static juce::File crashReporterApp;
    /** juce::Time::getMillisecondCounter() when the application started. */
    static juce::uint32 startTimeMs;

    /** Installs the handler: sets crashReporterApp when unset, removes from "Pending" the
        records the sibling has received (and stray partial files), creates the folders,
        prepares the hand-over and installs the signal handler. Records the sibling never
        received (it was missing or failed) are offered to it again, once each, oldest first,
        each with its own annotations and "--record=<name>", one sibling at a time on a
        thread of their own. The folders are set up, and the records looked at, on the
        calling thread; called off the message thread, it then posts the preparation of the
        hand-over and the installation of the handler there and returns at once (with no
        message manager at all everything runs on the calling thread). A second call
        repeats the set-up. */
    static void initializeImpl();

    /** The application constructor's whole step. Under a debugger it writes "While
        debugging no CrashReporter is available." to the standard error stream and touches
        no folder; otherwise it sets startTimeMs, baseFolder (defaultBaseFolder()), the
        system annotations ("os", "cpu", "memory", "JUCE", "is64Bit") and calls
        initializeImpl(). In both cases it then sets "prod", "prodVersion", "prodRevision". */
    static void setUp (const juce::String& productWord, const juce::String& releaseText,
                       const juce::String& revisionText, bool debuggerAttached = isDebuggerAttached());

    /** Sets "os", "cpu", "memory", "JUCE" and "is64Bit" in this order. */
    static void addSystemAnnotations();

    /** $XDG_CONFIG_HOME/quorix/kelvane/Crash Reports (~/.config when unset). */
    static juce::File defaultBaseFolder();

    /** A tracer (debugger) is attached: TracerPid in /proc/self/status is not 0. */
    static bool isDebuggerAttached();
    /** The TracerPid value of a /proc/<pid>/status text; 0 when absent or unreadable. */
    static long tracerPidFrom (const std::string& statusText);

    /** The handler is installed. */
    static bool isInstalled();
    /** Puts back the signal actions found at installation (for tests and tools; the
        application keeps the handler until it exits). */
    static void uninstall();

    /** Waits until the records offered again by initializeImpl() have all been offered;
        false when the time ran out first (for tests and tools). */
    static bool waitForOffersToFinish (int timeoutMs);

    /** The application's shutdown step: the threads that offer records again are asked to
        stop (they offer no further record and stop waiting for a sibling, which goes on by
        itself) and are waited for up to timeoutMs (-1: until they have ended). True when they
        have; a thread still inside a system call then is left running, never killed. Offers
        may start again once every thread has ended. */
    static bool stopOffers (int timeoutMs = -1);

    /** Test seam: runs on an offering thread before each record it offers (a hook that blocks
        stands for a home folder that stopped answering). Set while no offer runs. */
    static void setOfferHookForTesting (std::function<void()> hook);

    /** The argument list a crash would hand over now, the crash-time values still empty. */
    static std::vector<std::string> currentArguments();

    /** Names used in "Pending": a record, the sibling's receipt for it, a partial file. */
    static constexpr const char* recordSuffix = ".crash";
    static constexpr const char* receiptSuffix = ".received";
    static constexpr const char* partialSuffix = ".part";
    static constexpr const char* siblingProgramName = "kelvane-crash-reporter";

private:
    static void prepareHandOver();
};
} // namespace quorix
