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

std::atomic<int> settleTimeMs { 3000 };

enum class Watched
{
    unchanged,  // as it was set aside, for a whole settle period
    changed,    // written to meanwhile
    writerSeen, // held open for writing, as some way now sees
    stopped,    // the caller asked to stop first
    gone        // no longer under the private name
};

/** Follows the file set aside under `aside` for a settle period: a writer that still holds it
    writes into this very file, so its growth (or its time) shows. Looked at a few times a
    period, each time with the hook (tests act between the looks). */
Watched watchWhileSetAside (int folder, const juce::String& asidePath, const char* aside, const FileModTime::Info& setAside,
                            const Patience& patience)
{
    const int settleMs = juce::jmax (1, settleTimeMs.load());
    const int stepMs = juce::jlimit (5, 100, settleMs / 10);
    const auto start = FileModTime::steadyNowMs();
    for (;;)
    {
        if (patience.shouldStop && patience.shouldStop())
            return Watched::stopped;
        const bool periodOver = FileModTime::steadyNowMs() - start >= settleMs;
        FileModTime::beforeAccess (asidePath);
        const auto now = lookAt (folder, aside);
        if (! now.exists)
            return Watched::gone;
        if (now.inode != setAside.inode || now.size != setAside.size || now.modTimeMs != setAside.modTimeMs
            || now.changeTimeNs != setAside.changeTimeNs)
            return Watched::changed;
        OpenForWriting writers;
        if (writers.check (folder, aside) == OpenForWriting::Answer::open)
            return Watched::writerSeen;
        if (periodOver)
            return Watched::unchanged;
        juce::Thread::sleep (stepMs);
    }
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
    if (::renameat2 (fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (! flagRefused (errno))
        return errno;

    // A hard link never replaces either; the old name then goes by its name, which is safe
    // only for a name of ours that nobody else renames.
    if (fromIsOurs)
    {
        if (::linkat (fromFd, from, toFd, to, 0) == 0)
        {
            ::unlinkat (fromFd, from, 0);
            return 0;
        }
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

void setSettleTimeMs (int ms)
{
    settleTimeMs = juce::jmax (1, ms);
}

juce::String removeIfStillAt (int folder, const juce::String& folderPath, const char* entry, const FileModTime::Info& measured,
                              bool* beingWritten, const Patience& patience)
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
    constexpr const char* changedWhileSetAside = "it was written to while it waited to be removed (its writer may not be done)";

    const auto found = lookAt (folder, entry);
    if (! found.exists)
        return errno == ENOENT ? juce::String() : juce::String (std::strerror (errno)); // gone already: nothing to remove
    if (! FileModTime::isSameFile (found, measured))
        return isMeasuredInode (found) && (found.size != measured.size || found.modTimeMs != measured.modTimeMs)
                 ? keptForItsWriter (writtenSince)
                 : juce::String ("it is not the file that was measured (another file of that name is there now, or it was changed)");

    // A writer that paused changes neither size nor time: only the open file tells. Where
    // nothing can tell, the comparison above is the only guard.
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

    // Set aside under a private name: whatever is under it is then what the name held at that
    // moment, and nothing else can be renamed onto it.
    std::string aside;
    for (int attempt = 0;; ++attempt)
    {
        aside = FolderTemporaryFiles::newRemovalName (entry, measured.inode, before == OpenForWriting::Answer::cannotTell);
        const int error = renameWithoutReplacing (folder, entry, folder, aside.c_str(), false, true);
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
    auto after = OpenForWriting::Answer::notOpen;
    auto watched = Watched::unchanged;
    if (isTheMeasuredFile)
    {
        after = writers.check (folder, aside.c_str());
        // Where no writer can be seen and none ruled out (another user's, one behind a share),
        // it is watched under its private name for a settle period before it goes.
        if (after != OpenForWriting::Answer::open
            && (before == OpenForWriting::Answer::cannotTell || after == OpenForWriting::Answer::cannotTell))
            watched = watchWhileSetAside (folder, pathOf (aside.c_str()), aside.c_str(), setAside, patience);
    }
    if (watched == Watched::gone)
        return {}; // removed meanwhile by another program: nothing left to remove
    if (written || after == OpenForWriting::Answer::open || watched != Watched::unchanged)
    {
        const auto back = putBack (folder, aside.c_str(), entry);
        auto why = watched == Watched::stopped ? juce::String ("the program stopped before it could tell whether its writer is done")
                                               : keptForItsWriter (written                        ? writtenSince
                                                                   : watched == Watched::changed ? changedWhileSetAside
                                                                                                  : openForWriting);
        if (back.empty())
            why << " (it was left as " << FileNames::escapedForDisplay (aside.data(), aside.size()) << ")";
        else if (back != entry)
            why << " (it is now " << FileNames::escapedForDisplay (back.data(), back.size()) << ")";
        return why;
    }
    if (isMeasuredFile (setAside, measured))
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
                            bool* beingWritten, const Patience& patience)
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

    const auto why = removeIfStillAt (folder, resolvedFolder, name.toRawUTF8(), measured, beingWritten, patience);
    ::close (folder);
    return why;
}
} // namespace FileRemoval
