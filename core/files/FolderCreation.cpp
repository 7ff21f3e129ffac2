/*
 * Creates a folder and its missing parents by walking up to the first existing folder, then
 * calling mkdir outermost first; success is judged only by whether the folder exists afterwards.
 */
#include "core/files/FolderCreation.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace FolderCreation
{
juce::Result createWithParents (const juce::File& folder, int mode, bool exactMode)
{
    // The missing folders, outermost first.
    juce::StringArray missing;
    for (auto f = folder; ! f.isDirectory();)
    {
        missing.insert (0, f.getFullPathName());
        const auto parent = f.getParentDirectory();
        if (parent == f)
            break;
        f = parent;
    }

    juce::String reason;
    for (auto& path : missing)
    {
        if (::mkdir (path.toRawUTF8(), (mode_t) mode) == 0)
        {
            // mkdir's mode is cut by the umask (0755 under umask 077 gives 0700); chmod sets 0755
            // again, only on folders this call made.
            if (exactMode)
                ::chmod (path.toRawUTF8(), (mode_t) mode);
        }
        else if (errno != EEXIST)
        {
            reason = std::strerror (errno);
            break;
        }
    }

    // A folder another process made meanwhile gave EEXIST above, and still counts as made here.
    if (folder.isDirectory())
        return juce::Result::ok();
    if (reason.isEmpty())
        reason = folder.exists() ? "it is not a folder" : "a part of its path is not a folder";
    return juce::Result::fail ("Cannot create the folder " + folder.getFullPathName() + ": " + reason);
}
} // namespace FolderCreation
