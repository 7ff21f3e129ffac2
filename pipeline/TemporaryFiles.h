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
    hexadecimal number + suffix, failing rather than opening a file that exists. */
juce::Result createExclusive (const juce::String& suffix, juce::File& created);

inline constexpr const char* normaliseSuffix = "kelvTemp";
} // namespace TemporaryFiles
