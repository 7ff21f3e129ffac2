#include "core/files/FileRemoval.h"

#include "core/files/FileNames.h"
#include "core/files/FolderTemporaryFiles.h"
#include "core/files/CopyNames.h"
#include "core/files/OpenForWriting.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileRemoval
{
namespace
{
bool flagRefused (int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

bool linkRefused (int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

/** The file under the private name is the one measured: the same device, inode, size and
    modification time. Its change time is not compared: the rename that set it aside changed
    it (the entry's name was checked with it a moment before). */
bool isMeasuredFile (const FileModTime::Info& found, const FileModTime::Info& measured)
{
    return found.exists && found.device == measured.device && found.inode == measured.inode
        && found.size == measured.size && found.modTimeMs == measured.modTimeMs;
}

/** What the entry of the folder is, a link judged by the file it leads to. */
FileModTime::Info lookAt (int folderFd, const char* name)
{
    const auto info = FileModTime::getInfoAt (folderFd, name, false);
    return info.isLink ? FileModTime::getInfoAt (folderFd, name, true) : info;
}

std::atomic<juce::uint64> refusingDevice { 0 }, refusingInode { 0 };

/** Whether the folder is the one set to answer as a file system without a rename that never
    replaces and without hard links (tests). */
bool refusesForTesting (int folderFd)
{
    if (refusingInode.load() == 0)
        return false;
    struct stat st
    {};
    return ::fstat (folderFd, &st) == 0 && (juce::uint64) st.st_dev == refusingDevice.load()
        && (juce::uint64) st.st_ino == refusingInode.load();
}

int renameNoReplace (int fromFd, const char* from, int toFd, const char* to)
{
    if (refusesForTesting (fromFd) || refusesForTesting (toFd))
        return EINVAL;
    return ::renameat2 (fromFd, from, toFd, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int hardLink (int fromFd, const char* from, int toFd, const char* to)
{
    if (refusesForTesting (fromFd) || refusesForTesting (toFd))
        return EPERM;
    return ::linkat (fromFd, from, toFd, to, 0) == 0 ? 0 : errno;
}

/** The error that says a file set aside here could not be given back without replacing. */
constexpr int cannotGiveBack = -1;

/** Sets the entry aside under `aside` (a private name of ours) only where this folder lets it
    be given back without replacing anything, found with this very file: the rename that never
    replaces works, or, where the file system refuses that flag, a hard link of the file can be
    made (the entry is then set aside by a rename onto a claim of the private name, and given
    back by a link). 0, cannotGiveBack (nothing moved), or the error. */
int setAsideWhereItCanComeBack (int folder, const char* entry, const char* aside, juce::uint64 inode)
{
    const int error = renameNoReplace (folder, entry, folder, aside);
    if (! flagRefused (error))
        return error;
    // A link under a name the sweep settles: a process that ends here leaves nothing unexplained.
    const auto probe = FolderTemporaryFiles::newRemovalName (entry, inode);
    const int linked = hardLink (folder, entry, folder, probe.c_str());
    if (linked != 0)
        return linkRefused (linked) ? cannotGiveBack : linked;
    ::unlinkat (folder, probe.c_str(), 0);
    return renameWithoutReplacing (folder, entry, folder, aside, false, true);
}
} // namespace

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
        if (fd < 0)
            break;
        if (part.isEmpty())
            continue;
        int next = -1, error = EINVAL;
        if (part != "." && part != "..")
        {
            next = ::openat (fd, part.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            error = errno;
        }
        ::close (fd);
        fd = next;
        errno = error;
    }
    return fd;
}

int renameWithoutReplacing (int fromFd, const char* from, int toFd, const char* to, bool fromIsOurs, bool mayClaimTarget)
{
    const int refused = renameNoReplace (fromFd, from, toFd, to);
    if (refused == 0)
        return 0;
    errno = refused;
    if (! flagRefused (errno))
        return errno;

    // A hard link never replaces either; the old name then goes by its name, which is safe
    // only for a name of ours that nobody else renames.
    if (fromIsOurs)
    {
        const int linked = hardLink (fromFd, from, toFd, to);
        if (linked == 0)
        {
            ::unlinkat (fromFd, from, 0);
            return 0;
        }
        errno = linked;
        if (! linkRefused (errno))
            return errno;
    }

    // The target claimed as a new empty file of ours, then the rename made onto the claim:
    // it replaces nothing but the claim, unless a rename lands on the claim in between, which
    // only a name nobody else uses rules out.
    if (! mayClaimTarget)
        return errno;
    const int claim = ::openat (toFd, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0)
        return errno;
    ::close (claim);
    if (::renameat (fromFd, from, toFd, to) == 0)
        return 0;
    const int error = errno;
    ::unlinkat (toFd, to, 0);
    return error;
}

std::string withCopyNumber (const std::string& name, int n)
{
    if (n < 1)
        return name;
    const auto dot = name.rfind ('.');
    const auto number = " (" + std::to_string (n) + ")";
    return dot == std::string::npos ? name + number : name.substr (0, dot) + number + name.substr (dot);
}

std::string putBack (int folderFd, const char* from, const std::string& name)
{
    for (int n = 0; n <= maxCopyNumber; ++n)
    {
        const auto candidate = withCopyNumber (name, n);
        if (candidate.size() > (size_t) maxFileNameBytes)
            return {};
        // The user's name is never claimed: another program may rename a file onto it.
        const int error = renameWithoutReplacing (folderFd, from, folderFd, candidate.c_str(), true, false);
        if (error == 0)
            return candidate;
        if (error != EEXIST)
            return {};
    }
    return {};
}

void setFolderWithoutNoReplaceOrLinksForTesting (juce::uint64 device, juce::uint64 inode)
{
    refusingInode = 0;
    refusingDevice = device;
    refusingInode = inode;
}

juce::String removeIfStillAt (int folder, const juce::String& folderPath, const char* entry, const FileModTime::Info& measured,
                              bool* beingWritten, Hold* hold)
{
    if (! measured.exists)
        return "nothing tells which file was measured";

    // The measured file itself, written since or held by a writer that is not done: it stays
    // for a later look, and the caller hears of it.
    const auto keptForItsWriter = [beingWritten] (const char* why) {
        if (beingWritten != nullptr)
            *beingWritten = true;
        return juce::String (why);
    };
    const auto isMeasuredInode = [&measured] (const FileModTime::Info& found) {
        return found.exists && found.device == measured.device && found.inode == measured.inode;
    };
    constexpr const char* openForWriting = "it is open for writing (its writer may not be done)";
    constexpr const char* writtenSince = "it is not the file that was measured (it was written to since)";
    constexpr const char* cannotTellAnyMore = "nothing here can tell any more whether its writer is done";

    const auto found = lookAt (folder, entry);
    if (! found.exists)
        return errno == ENOENT ? juce::String() : juce::String (std::strerror (errno)); // gone already: nothing to remove
    if (! FileModTime::isSameFile (found, measured))
        return isMeasuredInode (found) && (found.size != measured.size || found.modTimeMs != measured.modTimeMs)
                 ? keptForItsWriter (writtenSince)
                 : juce::String ("it is not the file that was measured (another file of that name is there now, or it was changed)");

    // A writer that paused changes neither size nor time: only the open file tells.
    OpenForWriting writers;
    const auto before = writers.check (folder, entry);
    if (before == OpenForWriting::Answer::open)
        return keptForItsWriter (openForWriting);

    const auto pathOf = [&folderPath] (const char* name) {
        auto path = folderPath;
        if (! path.endsWithChar ('/'))
            path << '/';
        return path + FileNames::escapedForDisplay (name, std::strlen (name));
    };
    FileModTime::beforeAccess (pathOf (entry));

    // Where nothing can tell whether a writer still holds it, it is held for its writer
    // (InputHold.h) rather than unlinked; a link goes, since the file it leads to stays.
    const bool mayHold = hold != nullptr && hold->holdMs > 0 && ! found.isLink;
    const bool holding = mayHold && before == OpenForWriting::Answer::cannotTell;
    const auto untilMs = juce::Time::currentTimeMillis() + (hold != nullptr ? hold->holdMs : 0);

    // Set aside under a private name: whatever is under it is then what the name held at that
    // moment, and nothing else can be renamed onto it.
    std::string aside;
    for (int attempt = 0;; ++attempt)
    {
        int error = 0;
        if (holding)
        {
            aside = InputHold::newHoldName (entry, untilMs, measured);
            error = setAsideWhereItCanComeBack (folder, entry, aside.c_str(), measured.inode);
            if (error == cannotGiveBack)
            {
                // This folder could not give it back: it stays under its name, remembered as done.
                const auto why = InputHold::record (folder, folderPath, entry, {}, measured, untilMs, hold->placed, hold->held);
                return why.isEmpty() ? juce::String() : "it could not be held for its writer (" + why + ")";
            }
        }
        else
        {
            aside = FolderTemporaryFiles::newRemovalName (entry, measured.inode);
            error = renameWithoutReplacing (folder, entry, folder, aside.c_str(), false, true);
        }
        if (error == 0)
            break;
        if (error == ENOENT)
            return {}; // gone meanwhile: nothing to remove
        if (error != EEXIST || attempt >= 8)
            return std::strerror (error);
    }

    FileModTime::beforeAccess (pathOf (aside.c_str()));
    const auto setAside = lookAt (folder, aside.c_str());
    // Looked at again under the private name, which no writer opens anew: one that still
    // holds the file, or wrote to it since the look above, keeps it.
    const bool isTheMeasuredFile = isMeasuredFile (setAside, measured);
    const bool written = isMeasuredInode (setAside) && ! isTheMeasuredFile;
    const auto after = isTheMeasuredFile ? writers.check (folder, aside.c_str()) : OpenForWriting::Answer::notOpen;
    // Seen closed before it was set aside, and now nothing tells (a writer may have opened it
    // in between): it goes back, to be taken again once its writer can be judged.
    const bool lostSight = isTheMeasuredFile && mayHold && ! holding && after == OpenForWriting::Answer::cannotTell;
    const auto leftAs = [&aside] (juce::String why, const std::string& back, const std::string& name) {
        if (back.empty())
            why << " (it was left as " << FileNames::escapedForDisplay (aside.data(), aside.size()) << ")";
        else if (back != name)
            why << " (it is now " << FileNames::escapedForDisplay (back.data(), back.size()) << ")";
        return why;
    };
    if (written || after == OpenForWriting::Answer::open || lostSight)
    {
        const auto back = putBack (folder, aside.c_str(), entry);
        return leftAs (keptForItsWriter (written ? writtenSince : lostSight ? cannotTellAnyMore : openForWriting), back, entry);
    }
    if (isTheMeasuredFile && holding && after == OpenForWriting::Answer::cannotTell)
    {
        // Held under its private name, where its writer's later writes still land.
        const auto why = InputHold::record (folder, folderPath, entry, aside, measured, untilMs, hold->placed, hold->held);
        if (why.isEmpty())
            return {};
        const auto back = putBack (folder, aside.c_str(), entry);
        return leftAs ("it could not be held for its writer (" + why + ")", back, entry);
    }
    if (isTheMeasuredFile)
    {
        if (::unlinkat (folder, aside.c_str(), 0) == 0)
            return {};
        const juce::String error (std::strerror (errno));
        const auto back = putBack (folder, aside.c_str(), entry);
        return error + (back.empty() ? " (it was left as " + FileNames::escapedForDisplay (aside.data(), aside.size()) + ")"
                                     : juce::String());
    }

    // Another program renamed a new file over the name just before it was set aside: that
    // file goes back, and nothing that appeared under its name since is replaced.
    const auto back = putBack (folder, aside.c_str(), entry);
    juce::String why = "it is not the file that was measured (another file was renamed over its name as it was being "
                       "removed; that file stays";
    if (back.empty())
        why << ", as " << FileNames::escapedForDisplay (aside.data(), aside.size());
    else if (back != entry)
        why << ", as " << FileNames::escapedForDisplay (back.data(), back.size());
    return why + ")";
}

juce::String removeIfStill (const juce::String& resolvedFolder, const juce::String& name, const FileModTime::Info& measured,
                            bool* beingWritten, Hold* hold)
{
    if (! measured.exists)
        return "nothing tells which file was measured";

    // What a process that ended between the steps of a removal left here is settled first.
    FolderTemporaryFiles::sweepOnce (juce::File (resolvedFolder));

    FileModTime::beforeAccess (resolvedFolder);
    const int folder = openFolderWithoutLinks (resolvedFolder);
    if (folder < 0)
    {
        const juce::String error (std::strerror (errno));
        return "its folder " + resolvedFolder + " cannot be opened without following a link (" + error + ")";
    }

    const auto why = removeIfStillAt (folder, resolvedFolder, name.toRawUTF8(), measured, beingWritten, hold);
    ::close (folder);
    return why;
}
} // namespace FileRemoval
