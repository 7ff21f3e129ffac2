/*
 * Reads file facts straight from POSIX calls: access for existence, stat, fstat and fstatat into
 * an Info, and a directory walk that stats each entry relative to the open folder, preferring
 * statx for the birth time. Each path-based access first goes through beforeAccess, which calls
 * the test hook when one is set. resolvePath resolves links with realpath on the existing part of
 * a path, and isSameOrInside compares paths as text only.
 */
#include "core/files/FileModTime.h"

#include "core/files/FileNames.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace FileModTime
{
namespace
{
// Truncates to whole milliseconds: tv_sec 2 and tv_nsec 999999999 give 2000 + 999 = 2999.
juce::int64 toMs (const struct timespec& t)
{
    return (juce::int64) t.tv_sec * 1000 + (juce::int64) t.tv_nsec / 1000000;
}

Info infoOf (const struct stat& st)
{
    Info info;
    info.exists = true;
    info.isFile = S_ISREG (st.st_mode);
    info.isDirectory = S_ISDIR (st.st_mode);
    info.isLink = S_ISLNK (st.st_mode);
    info.size = (juce::int64) st.st_size;
    info.modTimeMs = toMs (st.st_mtim);
    info.device = (juce::uint64) st.st_dev;
    info.inode = (juce::uint64) st.st_ino;
    // Kept in nanoseconds so that two changes within one millisecond still differ for isSameFile.
    info.changeTimeNs = (juce::int64) st.st_ctim.tv_sec * 1000000000 + (juce::int64) st.st_ctim.tv_nsec;
    return info;
}

// The hook costs one relaxed load per access while none is set.
std::atomic<bool> hookSet { false };
std::mutex hookLock;
std::shared_ptr<std::function<void (const juce::String&)>> accessHook;
} // namespace

void setAccessHookForTesting (std::function<void (const juce::String& path)> hook)
{
    const std::lock_guard<std::mutex> l (hookLock);
    // An empty function clears the hook; the flag follows it so that beforeAccess can skip the
    // lock entirely while none is set.
    accessHook = hook ? std::make_shared<std::function<void (const juce::String&)>> (std::move (hook)) : nullptr;
    hookSet = accessHook != nullptr;
}

void beforeAccess (const juce::String& path)
{
    if (! hookSet.load (std::memory_order_relaxed))
        return;
    // The shared pointer is copied under the lock and called outside it: a hook that blocks holds
    // no lock, and a hook replaced meanwhile stays alive until its running call returns.
    std::shared_ptr<std::function<void (const juce::String&)>> hook;
    {
        const std::lock_guard<std::mutex> l (hookLock);
        hook = accessHook;
    }
    if (hook != nullptr)
        (*hook) (path);
}

bool exists (const juce::String& path)
{
    beforeAccess (path);
    return path.isNotEmpty() && ::access (path.toRawUTF8(), F_OK) == 0;
}

juce::int64 getModificationTimeMs (const juce::String& path)
{
    beforeAccess (path);
    struct stat st
    {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &st) != 0)
        return 0;
    return toMs (st.st_mtim);
}

juce::int64 getModificationTimeMs (const juce::File& file)
{
    return getModificationTimeMs (file.getFullPathName());
}

Info getInfo (const juce::String& path)
{
    beforeAccess (path);
    struct stat st
    {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &st) != 0)
        return {};
    return infoOf (st);
}

Info getInfoOfDescriptor (int fd)
{
    struct stat st
    {};
    // This and getInfoAt take no path, so they do not call beforeAccess.
    return ::fstat (fd, &st) == 0 ? infoOf (st) : Info();
}

Info getInfoAt (int folderFd, const char* name, bool followLink)
{
    struct stat st
    {};
    return ::fstatat (folderFd, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? infoOf (st) : Info();
}

bool isSameFile (const Info& a, const Info& b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size
        && a.changeTimeNs == b.changeTimeNs;
}

juce::int64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool listTopLevelFiles (const juce::String& folder, std::vector<FolderEntry>& entries,
                        const std::function<bool()>& shouldStop, std::vector<FolderEntry>* notUtf8)
{
    entries.clear();
    if (notUtf8 != nullptr)
        notUtf8->clear();
    if (folder.isEmpty())
        return false;

    beforeAccess (folder);
    DIR* dir = ::opendir (folder.toRawUTF8());
    if (dir == nullptr)
        return false;

    auto prefix = folder;
    if (! prefix.endsWithChar ('/'))
        prefix << '/';

    // Looked at relative to the open folder, through statx where the system has it: the
    // birth time tells a new file from an old one whose inode it took over.
    const int folderFd = ::dirfd (dir);
    // Flags 0 make statx follow a link, so a link to a regular file is listed with its target's
    // size and times and links to anything else are dropped; any failure other than ENOSYS, such
    // as an entry that vanished after readdir, drops the entry too.
    const auto add = [folderFd] (std::vector<FolderEntry>& list, FolderEntry&& entry, const char* name) {
        struct statx sx
        {};
        if (::statx (folderFd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0)
        {
            if (! S_ISREG (sx.stx_mode))
                return;
            entry.size = (juce::int64) sx.stx_size;
            entry.modTimeMs = (juce::int64) sx.stx_mtime.tv_sec * 1000 + (juce::int64) sx.stx_mtime.tv_nsec / 1000000;
            entry.device = (juce::uint64) ::makedev (sx.stx_dev_major, sx.stx_dev_minor);
            entry.inode = (juce::uint64) sx.stx_ino;
            // The mask tells whether the file system filled in the birth time; birthTimeNs stays 0
            // otherwise.
            if ((sx.stx_mask & STATX_BTIME) != 0)
                entry.birthTimeNs = (juce::int64) sx.stx_btime.tv_sec * 1000000000 + (juce::int64) sx.stx_btime.tv_nsec;
        }
        else
        {
            // Only a kernel without statx falls back to fstatat, which gives no birth time.
            if (errno != ENOSYS)
                return;
            const auto info = getInfoAt (folderFd, name, true);
            if (! info.isFile)
                return;
            entry.size = info.size;
            entry.modTimeMs = info.modTimeMs;
            entry.device = info.device;
            entry.inode = info.inode;
        }
        entry.seenAtMs = steadyNowMs();
        list.push_back (std::move (entry));
    };

    bool complete = true;
    for (;;)
    {
        if (shouldStop && shouldStop())
        {
            complete = false;
            break;
        }

        // readdir returns null both at the end and on an error; clearing errno first is what tells
        // them apart, and an error marks the listing incomplete.
        errno = 0;
        const auto* e = ::readdir (dir);
        if (e == nullptr)
        {
            complete = (errno == 0);
            break;
        }

        const char* name = e->d_name;
        if (name[0] == '.')
            continue; // hidden, "." and ".."

        // Given the raw bytes of d_name; only a name that survives the exact round trip becomes
        // part of a path.
        const auto text = FileNames::textOfName (name);
        if (! text.has_value())
        {
            // Never made into a path: looked at, and later acted on, by its bytes in the folder.
            if (notUtf8 == nullptr)
                continue;
            FolderEntry entry;
            entry.rawName = name;
            beforeAccess (prefix + FileNames::escapedForDisplay (name, std::strlen (name)));
            add (*notUtf8, std::move (entry), name);
            continue;
        }

        FolderEntry entry;
        entry.path = prefix + *text;
        beforeAccess (entry.path);
        add (entries, std::move (entry), name);
    }

    ::closedir (dir);
    return complete;
}

juce::String resolvePath (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return path;

    // The longest existing ancestor is resolved and the missing rest appended, so a folder
    // that is created only later still compares correctly with its real parent.
    juce::File existing (path);
    juce::StringArray missing;
    // Climbs until something exists; the root is its own parent, so the loop also ends there.
    // Example: for "/data/new/sub" with only "/data" present, missing becomes "new", "sub".
    while (! exists (existing.getFullPathName()) && existing.getParentDirectory() != existing)
    {
        missing.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }

    juce::String result = existing.getFullPathName();
    // realpath with a null buffer allocates its result, hence the free; when it fails, the
    // unresolved existing part is kept.
    if (char* resolved = ::realpath (result.toRawUTF8(), nullptr))
    {
        // A link may lead to a name that is not exact UTF-8: the path then stays unresolved.
        if (const auto text = FileNames::textOfName (resolved))
            result = *text;
        std::free (resolved);
    }

    for (auto& part : missing)
    {
        if (! result.endsWithChar ('/'))
            result << '/';
        result << part;
    }
    return result;
}
bool isSameOrInside (const juce::String& inner, const juce::String& outer)
{
    // Both sides are lowered, so "/Music/" holds "/music/a.wav"; the "/" appended below keeps
    // "/musicx" from counting as inside "/music".
    auto o = outer.toLowerCase();
    while (o.length() > 1 && o.endsWithChar ('/'))
        o = o.dropLastCharacters (1);
    // Stripping stops at one character, so only the root reduces to "/", whose children would
    // otherwise need a "//" prefix below.
    if (o == "/")
        return inner.startsWithChar ('/');

    const auto i = inner.toLowerCase();
    return i == o || i.startsWith (o + "/");
}
} // namespace FileModTime
