#pragma once
// The part of crash reporting that runs inside the crashing process's signal handler.
// Everything it needs is prepared beforehand in a HandOver; the handler only fills the
// two crash-time values, writes the record with open/write/close and starts the sibling
// program with clone + execve, allocating nothing.
#include "crash/CrashText.h"

#include <cstdint>
#include <memory>
#include <signal.h>
#include <string>
#include <vector>

namespace quorix::crashhandler
{
/** Room for a crash-time value ("processUptime", "crashTime") inside its argument. */
inline constexpr size_t crashValueCapacity = 64;

/** Length of "--annotation=": record lines show the rest of each annotation argument. */
inline constexpr size_t annotationPrefixLength = 13;

struct HandOver
{
    /** Folder of the records; empty when there is none to write into. */
    std::string pendingFolder;

    /** The sibling's argument list: program path, --dir=..., one --annotation=key=value
        each. The crash-time arguments have crashValueCapacity bytes reserved after their
        "key=", empty until a crash fills them. */
    std::vector<std::string> arguments;
    std::vector<char*> argv; // into arguments, null-terminated
    std::vector<std::string> environment;
    std::vector<char*> envp; // into environment, null-terminated

    size_t firstAnnotation = 0;
    size_t uptimeArgument = 0, uptimeValueOffset = 0;
    size_t crashTimeArgument = 0, crashTimeValueOffset = 0;

    uint32_t startMs = 0;
    crashtext::UtcOffsets utcOffsets;
    int highestFd = 1024; // descriptors the sibling must not inherit lie below this
};

/** Makes `next` the hand-over a crash uses from now on. Earlier ones stay allocated for
    good: a crash on another thread may be reading one at this very moment. */
void publish (std::unique_ptr<HandOver> next);

/** The hand-over in use (null before the first publish). */
const HandOver* current() noexcept;

/** Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on this
    process and gives the calling thread a signal stack when it has none. */
void install();

/** Puts back the actions that were there before install(). */
void uninstall();

bool isInstalled() noexcept;

/** The signals handled, for tests and diagnostics. */
const std::vector<int>& handledSignals();
} // namespace quorix::crashhandler
