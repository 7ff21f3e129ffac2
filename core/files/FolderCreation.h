#pragma once
// Making a folder with its missing parents: the output folders and the program's private
// folders (settings, crash records, temporary files) are made the same way.
#include <juce_core/juce_core.h>

namespace FolderCreation
{
/** Creates the folder and each missing parent, outermost first, with `mode` less the umask;
    with exactMode the mode is set again on each folder this call made (never on one that
    appeared meanwhile), so that the umask takes nothing from it. A folder someone else made
    meanwhile counts as made, the first other failure ends the walk, and only whether the
    path is a folder afterwards decides. Fails with "Cannot create the folder <path>:
    <reason>" otherwise. */
juce::Result createWithParents (const juce::File& folder, int mode, bool exactMode);
} // namespace FolderCreation
