#pragma once
// Moving a file the watch folder cannot take (a type the import refuses, a name that is not
// exact UTF-8) into the folder "Unreadable" that a user watches for what was not processed.
//
// The file is named by the exact bytes of its entry in the watch folder, which is opened
// without following a link, so whatever its name decodes to it is never looked for anywhere
// else. It keeps those bytes in "Unreadable", or gets their first free " (n)" form: nothing
// there is replaced. Across file systems it is copied under a temporary name of ours, renamed
// into place, and the original removed only while it is still the file that was copied.
#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace UnreadableFiles
{
/** Moves the entry `name` of `watchFolder` into `unreadableFolder` (created with its parents
    when missing). shouldStop is asked during a long copy. True when the file was moved; a
    file that cannot be moved stays where it is. Asks the disk: any thread but the message
    thread. */
bool moveInto (const juce::File& watchFolder, const std::string& name, const juce::File& unreadableFolder,
               const std::function<bool()>& shouldStop = {});
} // namespace UnreadableFiles
