#pragma once
// Removing a file the program has measured (a processed watch-folder input) by what it is,
// not by its name: only while the name still leads to that very file, and never through a
// link put in place of one of its folders since the path was checked.
#include <juce_core/juce_core.h>

#include "core/FileModTime.h"

namespace FileRemoval
{
/** Opens a folder given by a resolved path (absolute, without links, "." or "..") one
    component at a time from the root, following no link: a link anywhere on the path (put
    in place of a folder after the path was resolved) makes it fail. The descriptor, or -1
    with errno set. */
int openFolderWithoutLinks (const juce::String& resolvedFolder);

/** Removes the entry `name` of the folder `resolvedFolder` when it is still the file
    `measured` (the same device, inode, size and change time): the folder is opened without
    links and the entry looked at and removed relative to it. An entry that is a link is
    compared by the file it leads to, and only the link goes. Empty when it was removed or
    is gone already; otherwise why it stays, in words that follow "was not removed: ". */
juce::String removeIfStill (const juce::String& resolvedFolder, const juce::String& name, const FileModTime::Info& measured);
} // namespace FileRemoval
