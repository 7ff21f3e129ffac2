#include "workers/TemporaryFiles.h"

#include "core/files/AudioFileLocationSet.h"
#include "core/files/FileNames.h"
#include "core/settings/SettingsPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TemporaryFiles
{
namespace
{
constexpr const char* folderName = "kelvane-tmp";

juce::String errnoText() { return juce::String (std::strerror (errno)); }

/** An absolute folder named by an environment variable, or none. */
juce::File folderFromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    if (value == nullptr || value[0] != '/')
        return {};
    return juce::File (juce::String (juce::CharPointer_UTF8 (value)));
}

juce::Result makePrivate (const juce::File& dir)
{
    const auto path = dir.getFullPathName();
    // A missing cache folder is made private too, as the base folders of the desktop are.
    if (auto r = SettingsPaths::createPrivateFolder (dir.getParentDirectory()); r.failed())
        return r;

    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return juce::Result::fail ("Cannot create the temporary folder " + path + ": " + errnoText());

    struct stat st
    {};
    if (::lstat (path.toRawUTF8(), &st) != 0)
        return juce::Result::fail ("Cannot examine the temporary folder " + path + ": " + errnoText());
    if (! S_ISDIR (st.st_mode))
        return juce::Result::fail ("The temporary folder " + path + " is not a plain folder");
    if (st.st_uid != ::geteuid())
        return juce::Result::fail ("The temporary folder " + path + " belongs to another user");
    // Exactly 0700: the umask may have taken the owner's own bits as well.
    if ((st.st_mode & 0777) != 0700 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return juce::Result::fail ("Cannot protect the temporary folder " + path + ": " + errnoText());
    return juce::Result::ok();
}

constexpr const char* tempPrefix = "temp_";
constexpr const char* lockPrefix = "lock-";
constexpr int tokenLength = 16;

/** This process's token: 16 hexadecimal digits, the same for all its temporary files. */
const juce::String& processToken()
{
    static const juce::String token = [] {
        std::random_device device;
        const auto value = ((juce::uint64) device() << 32) ^ (juce::uint64) device() ^ (juce::uint64)::getpid();
        return juce::String::toHexString ((juce::int64) (value >> 1)).paddedLeft ('0', tokenLength);
    }();
    return token;
}

/** Locks this process holds, one per private folder it has used (the folder follows the
    environment, which may change while it runs), with their descriptors: held until the
    process ends or a clean quit lets them go. */
struct HeldLocks
{
    std::mutex mutex;
    std::map<juce::String, int> descriptors; // by folder
};

HeldLocks& heldLocks()
{
    static auto* held = new HeldLocks(); // never destroyed: a thread stuck on a share may still use it
    return *held;
}

juce::String lockPathIn (const juce::String& folder)
{
    return juce::File (folder).getChildFile (lockPrefix + processToken()).getFullPathName();
}

juce::Result holdProcessLock (const juce::File& folder)
{
    auto& held = heldLocks();
    const std::lock_guard<std::mutex> guard (held.mutex);
    if (held.descriptors.count (folder.getFullPathName()) > 0)
        return juce::Result::ok();

    // Locked under a name no cleanup looks at, then renamed: a lock file never shows
    // unlocked under its final name, where a starting cleanup could take it for stale.
    const auto path = lockPathIn (folder.getFullPathName());
    const auto partPath = path + ".new";
    const int fd = ::open (partPath.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return juce::Result::fail ("Cannot create the lock file " + partPath + ": " + errnoText());
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0 || ::rename (partPath.toRawUTF8(), path.toRawUTF8()) != 0)
    {
        const auto why = errnoText();
        ::unlink (partPath.toRawUTF8());
        ::close (fd);
        return juce::Result::fail ("Cannot lock " + path + ": " + why);
    }
    held.descriptors.emplace (folder.getFullPathName(), fd); // the descriptor stays open: the lock lasts
    return juce::Result::ok();
}

/** Whether the process of a token still runs: its lock file exists and is locked. */
bool isTokenAlive (const juce::File& folder, const juce::String& token)
{
    const auto path = folder.getChildFile (lockPrefix + token).getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool alive = ::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (fd);
    return alive;
}

bool isHexToken (const juce::String& s)
{
    return s.length() == tokenLength && s.containsOnly ("0123456789abcdef");
}
} // namespace

juce::Result getPrivateFolder (juce::File& folder)
{
    juce::Array<juce::File> bases;
    if (auto cache = folderFromEnvironment ("XDG_CACHE_HOME"); cache != juce::File())
        bases.add (cache);
    else if (auto home = folderFromEnvironment ("HOME"); home != juce::File())
        bases.add (home.getChildFile (".cache"));
    if (auto runtime = folderFromEnvironment ("XDG_RUNTIME_DIR"); runtime != juce::File())
        bases.add (runtime);

    auto result = juce::Result::fail ("No folder for temporary files (neither a cache nor a runtime folder is set)");
    for (auto& base : bases)
    {
        const auto dir = base.getChildFile (folderName);
        result = makePrivate (dir);
        if (result.wasOk())
        {
            folder = dir;
            return result;
        }
    }
    return result;
}

juce::Result createExclusive (const juce::String& suffix, juce::File& created)
{
    juce::File folder;
    if (auto r = getPrivateFolder (folder); r.failed())
        return r;
    if (auto r = holdProcessLock (folder); r.failed())
        return r;

    // juce::Random's shared generator is not safe to use from several threads at once.
    thread_local std::mt19937_64 random { std::random_device {}() };

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = tempPrefix + processToken() + juce::String::toHexString ((juce::int64) (random() >> 1)) + suffix;
        const auto file = folder.getChildFile (name);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::close (fd);
            created = file;
            return juce::Result::ok();
        }
        if (errno != EEXIST)
            return juce::Result::fail ("Cannot create a temporary file in " + folder.getFullPathName() + ": " + errnoText());
    }
    return juce::Result::fail ("Cannot find a free temporary file name in " + folder.getFullPathName());
}

void releaseProcessLocks()
{
    auto& held = heldLocks();
    const std::lock_guard<std::mutex> guard (held.mutex);
    for (const auto& [folder, fd] : held.descriptors)
    {
        // Removed while still locked: a cleanup that opened it a moment before finds it held.
        ::unlink (lockPathIn (folder).toRawUTF8());
        ::close (fd);
    }
    held.descriptors.clear();
}

int removeStaleFiles()
{
    juce::File folder;
    if (getPrivateFolder (folder).failed())
        return 0;

    juce::StringArray names;
    if (auto* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (auto* entry = ::readdir (dir))
            if (const auto name = FileNames::textOfName (entry->d_name)) // none of ours is anything else
                names.add (*name);
        ::closedir (dir);
    }

    // Tokens decided once: a token's lock is tried once, whatever the number of its files.
    std::map<juce::String, bool> alive;
    auto isAlive = [&] (const juce::String& token) {
        if (token == processToken())
            return true;
        auto it = alive.find (token);
        if (it == alive.end())
            it = alive.emplace (token, isTokenAlive (folder, token)).first;
        return it->second;
    };

    int removed = 0;
    auto removeEntry = [&] (const juce::String& name) {
        const auto path = folder.getChildFile (name).getFullPathName();
        struct stat st
        {};
        // Plain files (or links planted in their place) of this user only; never a folder.
        if (::lstat (path.toRawUTF8(), &st) == 0 && ! S_ISDIR (st.st_mode) && st.st_uid == ::geteuid()
            && ::unlink (path.toRawUTF8()) == 0)
            ++removed;
    };

    for (auto& name : names)
    {
        if (! name.startsWith (tempPrefix) || ! name.endsWith (normaliseSuffix))
            continue;
        const auto token = name.substring ((int) std::strlen (tempPrefix), (int) std::strlen (tempPrefix) + tokenLength);
        // A name without a token comes from before the locks: no running process holds it.
        if (! isHexToken (token) || ! isAlive (token))
            removeEntry (name);
    }

    for (auto& name : names)
    {
        if (! name.startsWith (lockPrefix))
            continue;
        const auto token = name.substring ((int) std::strlen (lockPrefix));
        if (isHexToken (token) && ! isAlive (token))
            removeEntry (name);
    }
    return removed;
}
} // namespace TemporaryFiles
