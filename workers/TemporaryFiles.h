#pragma once
// Temporary files for normalised output, kept in a folder only this user can enter (the
// shared system temporary folder is world-writable, which invites symlink and race
// tricks). Each file is created exclusively, so an existing file is never reused.
#include <juce_core/juce_core.h>

namespace TemporaryFiles
{
/** The private folder: "kelvane-tmp" in $XDG_CACHE_HOME (or ~/.cache), else in
    $XDG_RUNTIME_DIR; created with mode 0700 when missing. An existing folder must be a real
    directory (no symlink) owned by this user; its permissions are narrowed to 0700.
    Fails with the reason when no such folder can be had. */
juce::Result getPrivateFolder (juce::File& folder);

/** Creates a new empty file (mode 0600) in the private folder, named "temp_" + a random
    hexadecimal number + suffix, failing rather than opening a file that exists. The number
    starts with this process's 16-digit token, and the process holds a lock file
    "lock-" + token in the folder for as long as it runs, so that a later start can tell
    the files of a run that was killed from those of one still running. */
juce::Result createExclusive (const juce::String& suffix, juce::File& created);

/** Lets go of this process's lock files and removes them, for a clean quit: every thread
    that made temporary files has ended. A file made afterwards takes a new lock. Disk work:
    never on the message thread. */
void releaseProcessLocks();

/** Removes the temporary files (named as above) that no running Kelvane holds: those
    whose process lock is free or missing, with their lock files. Touches nothing else
    and nothing of a process still running. Returns how many files went. */
int removeStaleFiles();

inline constexpr const char* normaliseSuffix = "kelvTemp";
} // namespace TemporaryFiles
