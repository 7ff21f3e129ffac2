/*
 * Removes a folder entry only while it is still the file that was measured, working through a
 * folder descriptor instead of the path. openFolderWithoutLinks walks from "/" one component at a
 * time with O_NOFOLLOW, so a link anywhere on the path makes it fail. removeIfStill looks up the
 * entry, compares it with isSameFile, and unlinks it relative to that descriptor, closing it
 * before returning.
 */
#include "core/FileRemoval.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace FileRemoval
{
int openFolderWithoutLinks (const juce::String& resolvedFolder)
{
    if (! resolvedFolder.startsWithChar ('/'))
    {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open ("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& part : juce::StringArray::fromTokens (resolvedFolder, "/", ""))
    {
        // A failed open of "/" or of an earlier component ends the walk, keeping that failure's
        // errno.
        if (fd < 0)
            break;
        if (part.isEmpty())
            continue;
        int next = -1, error = EINVAL;
        // "." and ".." are refused with EINVAL, since the path must already be resolved.
        if (part != "." && part != "..")
        {
            next = ::openat (fd, part.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            error = errno;
        }
        ::close (fd);
        fd = next;
        // errno is set after close, so close cannot overwrite the openat error.
        errno = error;
    }
    return fd;
}

juce::String removeIfStill (const juce::String& resolvedFolder, const juce::String& name, const FileModTime::Info& measured)
{
    if (! measured.exists)
        return "nothing tells which file was measured";

    FileModTime::beforeAccess (resolvedFolder);
    const int folder = openFolderWithoutLinks (resolvedFolder);
    if (folder < 0)
    {
        const juce::String error (std::strerror (errno));
        return "its folder " + resolvedFolder + " cannot be opened without following a link (" + error + ")";
    }

    juce::String why;
    const auto* entry = name.toRawUTF8();
    const auto info = FileModTime::getInfoAt (folder, entry, false);
    if (! info.exists)
    {
        if (errno != ENOENT) // otherwise gone already: nothing to remove
            why = std::strerror (errno);
    }
    else
    {
        // A link is judged by what it leads to; unlinkat then removes the link itself.
        const auto found = info.isLink ? FileModTime::getInfoAt (folder, entry, true) : info;
        // The check and the removal both go through the same folder descriptor, so a folder
        // swapped in between cannot redirect the unlink.
        if (! FileModTime::isSameFile (found, measured))
            why = "it is not the file that was measured (another file of that name is there now, or it was changed)";
        else if (::unlinkat (folder, entry, 0) != 0 && errno != ENOENT)
            why = std::strerror (errno);
    }
    ::close (folder);
    return why;
}
} // namespace FileRemoval
