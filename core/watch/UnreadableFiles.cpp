#include "core/watch/UnreadableFiles.h"

#include "core/files/AudioFileLocationSet.h"
#include "core/files/FileModTime.h"
#include "core/files/FileRemoval.h"
#include "core/files/FolderTemporaryFiles.h"
#include "core/files/CopyNames.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace UnreadableFiles
{
namespace
{
/** A descriptor closed when it goes. */
struct Descriptor
{
    explicit Descriptor (int f)
        : fd (f)
    {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    int fd;
};

/** Renames `from` of `fromFd` to the first free " (n)" form of `name` in `toFd`; the error
    of the last try (0 when renamed). */
int renameToFreeName (int fromFd, const char* from, int toFd, const std::string& name, bool fromIsOurs,
                      std::string* placedAs = nullptr)
{
    for (int n = 0; n <= maxCopyNumber; ++n)
    {
        const auto candidate = FileRemoval::withCopyNumber (name, n);
        if (candidate.size() > (size_t) maxFileNameBytes)
            return ENAMETOOLONG;
        // Into the program's own "Unreadable" folder, where nothing else renames: the claim
        // of the name stays allowed there.
        const int error = FileRemoval::renameWithoutReplacing (fromFd, from, toFd, candidate.c_str(), fromIsOurs, true);
        if (error != EEXIST)
        {
            if (error == 0 && placedAs != nullptr)
                *placedAs = candidate;
            return error;
        }
    }
    return EEXIST;
}

/** Another file system: the file copied into `toFd` under a temporary name of ours, renamed
    to a free name there, and the original removed only while it is what was copied (the copy
    goes again otherwise). */
bool copyAcross (int fromFd, const juce::String& fromFolder, const std::string& name, int toFd,
                 const std::function<bool()>& shouldStop)
{
    const Descriptor source (::openat (fromFd, name.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.fd < 0)
        return false;
    const auto measured = FileModTime::getInfoOfDescriptor (source.fd);
    if (! measured.isFile)
        return false;

    const auto temp = std::string (FolderTemporaryFiles::copyPrefix) + FolderTemporaryFiles::newToken().toStdString()
                    + FolderTemporaryFiles::copySuffix;
    bool copied = false;
    {
        const Descriptor target (::openat (toFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (target.fd < 0)
            return false;
        char buffer[65536];
        for (;;)
        {
            if (shouldStop && shouldStop())
                break;
            const auto got = ::read (source.fd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                copied = got == 0;
                break;
            }
            ssize_t done = 0;
            while (done < got)
            {
                const auto put = ::write (target.fd, buffer + done, (size_t) (got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    break;
                done += put;
            }
            if (done < got)
                break;
        }
        copied = copied && ::fsync (target.fd) == 0;
    }

    std::string placedAs;
    if (! copied || renameToFreeName (toFd, temp.c_str(), toFd, name, true, &placedAs) != 0)
    {
        ::unlinkat (toFd, temp.c_str(), 0);
        return false;
    }
    if (FileRemoval::removeIfStillAt (fromFd, fromFolder, name.c_str(), measured).isNotEmpty())
    {
        ::unlinkat (toFd, placedAs.c_str(), 0); // the original changed or could not go: it stays, alone
        return false;
    }
    return true;
}
} // namespace

bool moveInto (const juce::File& watchFolder, const std::string& name, const juce::File& unreadableFolder,
               const std::function<bool()>& shouldStop)
{
    if (name.empty() || name.find ('/') != std::string::npos || name == "." || name == "..")
        return false;

    const auto fromFolder = FileModTime::resolvePath (watchFolder.getFullPathName());
    FileModTime::beforeAccess (fromFolder);
    const Descriptor from (FileRemoval::openFolderWithoutLinks (fromFolder));
    if (from.fd < 0)
        return false;

    if (! FileModTime::getInfo (unreadableFolder.getFullPathName()).isDirectory
        && createFolderWithParents (unreadableFolder).failed())
        return false; // stays where it is and is refused again later
    const auto toFolder = FileModTime::resolvePath (unreadableFolder.getFullPathName());
    FolderTemporaryFiles::sweepOnce (juce::File (toFolder), shouldStop); // copies of ended processes
    FileModTime::beforeAccess (toFolder);
    const Descriptor to (FileRemoval::openFolderWithoutLinks (toFolder));
    if (to.fd < 0)
        return false;

    const int error = renameToFreeName (from.fd, name.c_str(), to.fd, name, false);
    if (error == EXDEV)
        return copyAcross (from.fd, fromFolder, name, to.fd, shouldStop);
    return error == 0;
}
} // namespace UnreadableFiles
