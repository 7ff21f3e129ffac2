#include "core/files/FolderTemporaryFiles.h"

#include "core/files/FileModTime.h"
#include "core/files/FileRemoval.h"
#include "core/files/LocalFileSystems.h"
#include "core/files/CopyNames.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderTemporaryFiles
{
namespace
{
constexpr int tagDigits = 16, pidDigits = 8, startDigits = 16;
constexpr int processDigits = tagDigits + pidDigits + startDigits; // the random part follows

/** The start time (clock ticks after boot) of the process with that id ("self" for this
    one): field 22 of its /proc stat line, counted after the name in parentheses (which may
    hold anything). -1 when there is no such process, -2 when it cannot be told. */
long long startTimeOf (const std::string& pid)
{
    const int fd = ::open (("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH ? -1 : -2;
    char text[1024] = {};
    const auto got = ::read (fd, text, sizeof (text) - 1);
    ::close (fd);
    if (got <= 0)
        return got < 0 && errno == ESRCH ? -1 : -2; // a process that has just been reaped

    const char* close = std::strrchr (text, ')');
    if (close == nullptr)
        return -2;
    // Fields 3 (the state) to 22 (the start time) after the name, one blank before each.
    const char* field = close + 1; // the blank before field 3
    for (int i = 4; i <= 22 && field != nullptr; ++i)
        field = std::strchr (field + 1, ' ');
    if (field == nullptr)
        return -2;
    char* end = nullptr;
    errno = 0;
    const auto value = std::strtoll (field, &end, 10);
    return end != field && errno == 0 && value >= 0 ? value : -2;
}

std::string readFirstLine (const char* path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}

std::string hex (unsigned long long value, int digits)
{
    char text[32] = {};
    std::snprintf (text, sizeof (text), "%0*llx", digits, value);
    return text;
}

/** This process: its system's tag, id and start time as they stand in its tokens, and
    whether it can judge the tokens of others (it knows all three). */
struct ThisProcess
{
    std::string digits; // the first processDigits digits of its tokens
    std::string tag;
    bool canJudge = false;

    ThisProcess()
    {
        const auto boot = readFirstLine ("/proc/sys/kernel/random/boot_id");
        char ns[64] = {};
        const auto nsLength = ::readlink ("/proc/self/ns/pid", ns, sizeof (ns) - 1);
        const auto start = startTimeOf ("self");
        canJudge = ! boot.empty() && nsLength > 0 && start >= 0;

        unsigned long long tagValue = 14695981039346656037ull; // FNV-1a over boot id and namespace
        for (const char c : boot + "\n" + std::string (ns, nsLength > 0 ? (size_t) nsLength : 0))
            tagValue = (tagValue ^ (unsigned char) c) * 1099511628211ull;
        // Without them, a tag no other process has: its files are then never judged ended.
        if (! canJudge)
            tagValue = std::random_device {}() * 4294967296ull + std::random_device {}();

        tag = hex (tagValue, tagDigits);
        digits = tag + hex ((unsigned long long) ::getpid(), pidDigits) + hex ((unsigned long long) juce::jmax (0LL, start), startDigits);
    }
};

const ThisProcess& thisProcess()
{
    // Never destroyed: a thread stuck in the file system may still use it while the process ends.
    static const auto* p = new ThisProcess();
    return *p;
}

bool isHexText (const char* text, int digits)
{
    for (int i = 0; i < digits; ++i)
        if (! ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

bool isTokenText (const char* text)
{
    return isHexText (text, tokenLength);
}

constexpr int inodeDigits = 16;

enum class Form
{
    none,
    copy,
    report,
    removal,
    waiting // set aside while its writer might still be at work
};

/** Which of our forms a name has, and where its token starts (null for none). */
const char* tokenOfName (const char* name, Form& form)
{
    const auto length = std::strlen (name);
    const auto prefix = std::strlen (copyPrefix), suffix = std::strlen (copySuffix), mark = std::strlen (reportMark),
               gone = std::strlen (removalMark);
    form = Form::none;

    if (length == prefix + tokenLength + suffix && std::strncmp (name, copyPrefix, prefix) == 0
        && std::strcmp (name + prefix + tokenLength, copySuffix) == 0 && isTokenText (name + prefix))
    {
        form = Form::copy;
        return name + prefix;
    }

    if (name[0] == '.' && length >= 1 + mark + tokenLength
        && std::strncmp (name + length - tokenLength - mark, reportMark, mark) == 0
        && isTokenText (name + length - tokenLength))
    {
        form = Form::report;
        return name + length - tokenLength;
    }

    static_assert (std::char_traits<char>::length (waitMark) == std::char_traits<char>::length (removalMark),
                   "the two marks stand in the same place");
    if (name[0] == '.' && length >= 1 + gone + inodeDigits + tokenLength
        && isTokenText (name + length - tokenLength) && isHexText (name + length - tokenLength - inodeDigits, inodeDigits))
    {
        const char* marked = name + length - tokenLength - inodeDigits - gone;
        form = std::strncmp (marked, removalMark, gone) == 0 ? Form::removal
             : std::strncmp (marked, waitMark, gone) == 0    ? Form::waiting
                                                             : Form::none;
        if (form != Form::none)
            return name + length - tokenLength;
    }
    return nullptr;
}

/** A file set aside by a process that ended between the steps of its removal: removed when
    it is the file that was to go (`inodeTells`: its inode is the one in the name) and was not
    waiting for its writer, otherwise put back under its name. True when it was removed. */
bool settleSetAside (int folderFd, const char* name, const struct stat& entry, bool inodeTells)
{
    const auto length = std::strlen (name);
    // Its writer may still be at work, and nobody watches it any more: it goes back, at worst
    // to be processed again.
    if (std::strncmp (name + length - tokenLength - inodeDigits - std::strlen (waitMark), waitMark, std::strlen (waitMark)) == 0)
        inodeTells = false;

    const auto inode = std::stoull (std::string (name + length - tokenLength - inodeDigits, (size_t) inodeDigits), nullptr, 16);

    // A link set aside was judged by the file it leads to.
    struct stat target = entry;
    if (S_ISLNK (entry.st_mode) && ::fstatat (folderFd, name, &target, 0) != 0)
        target.st_ino = 0;
    if (inodeTells && (unsigned long long) target.st_ino == inode)
        return ::unlinkat (folderFd, name, 0) == 0;

    const std::string original (name + 1, length - 1 - std::strlen (removalMark) - inodeDigits - tokenLength);
    if (! original.empty())
        FileRemoval::putBack (folderFd, name, original);
    return false;
}

/** Whether the process of a token of this system has ended: no running process has its id
    and start time. False for this process and whenever that cannot be told. */
bool hasEnded (const std::string& processPart)
{
    const auto& self = thisProcess();
    if (! self.canJudge || processPart == self.digits)
        return false;
    const auto pid = std::stoull (processPart.substr (tagDigits, pidDigits), nullptr, 16);
    const auto start = std::stoull (processPart.substr (tagDigits + pidDigits, startDigits), nullptr, 16);
    if (pid == 0)
        return false;
    if (pid > (unsigned long long) std::numeric_limits<pid_t>::max())
        return true; // no process ever has that id (and a negative one would name a group)
    const auto running = startTimeOf (std::to_string (pid));
    if (running >= 0)
        return (unsigned long long) running != start; // another start: a later process has the id
    // /proc does not show it. It hides other users' processes when mounted with hidepid, and a
    // process's files when they cannot be read; the kernel's answer to a signal of none hides
    // nothing: ESRCH when no process has the id, EPERM for another user's that lives. A
    // process of the id that /proc hides may be a later one, which cannot be told: kept.
    return ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH;
}

std::atomic<long long> bootTimeForTesting { 0 };

/** When this system booted, in seconds since the epoch (the "btime" line of /proc/stat, on
    the same clock as a file's change time); 0 when it cannot be read. */
long long bootTime()
{
    if (const auto planted = bootTimeForTesting.load(); planted > 0)
        return planted;
    std::ifstream in ("/proc/stat");
    for (std::string line; std::getline (in, line);)
        if (line.compare (0, 6, "btime ") == 0)
            return std::atoll (line.c_str() + 6);
    return 0;
}

/** Whether the process that made or last renamed the entry ran before this system booted
    (`booted`, 0 when unknown or not telling), for a token of another system (another boot of
    this machine, another container, another machine): the entry's change time is before the
    boot. A process that still runs here started after the boot, and every file it made or
    renamed changed after it. */
bool madeBeforeThisBoot (const struct stat& entry, long long booted)
{
    // The boot time is given in whole seconds and moves by one as the clock is adjusted: a
    // change in the seconds around it never counts as before.
    constexpr long long marginSeconds = 2;
    return booted > 0 && (long long) entry.st_ctim.tv_sec + marginSeconds < booted;
}

struct SweepResult
{
    int removed = 0;
    bool ended = false; // every entry of the folder was looked at
};

SweepResult sweep (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    SweepResult result;
    const auto path = folder.getFullPathName();
    FileModTime::beforeAccess (path);
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return result;
    DIR* dir = ::fdopendir (fd);
    if (dir == nullptr)
    {
        ::close (fd);
        return result;
    }

    const auto user = ::geteuid();
    const auto& self = thisProcess();
    // Only on a file system that no other machine writes is a change before the boot telling.
    const auto booted = LocalFileSystems::holds (fd) ? bootTime() : 0;
    std::map<std::string, bool> ended; // per process of this system, asked once
    for (;;)
    {
        if (shouldStop && shouldStop())
            break;
        errno = 0;
        const auto* entry = ::readdir (dir);
        if (entry == nullptr)
        {
            result.ended = errno == 0;
            break;
        }
        Form form = Form::none;
        const char* token = tokenOfName (entry->d_name, form);
        if (token == nullptr)
            continue;
        const std::string process (token, (size_t) processDigits);
        const bool thisSystem = process.compare (0, tagDigits, self.tag) == 0;
        if (thisSystem)
        {
            auto it = ended.find (process);
            if (it == ended.end())
                it = ended.emplace (process, hasEnded (process)).first;
            if (! it->second)
                continue;
        }

        struct stat st
        {};
        if (::fstatat (fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A file that waited for its writer goes back whatever system set it aside: no process
        // of this system waits on it (another boot's, another process namespace's or another
        // machine's cannot), and at worst a take is processed twice.
        if (! thisSystem && form != Form::waiting && ! madeBeforeThisBoot (st, booted))
            continue;
        if (form == Form::removal || form == Form::waiting)
        {
            // The inode of a file set aside in an earlier boot tells nothing: some file systems
            // (FAT, exFAT) number their files anew at each mount, so another file may have it
            // now. That file goes back, at worst to be processed again.
            if ((S_ISREG (st.st_mode) || S_ISLNK (st.st_mode)) && settleSetAside (fd, entry->d_name, st, thisSystem))
                ++result.removed;
        }
        else if (S_ISREG (st.st_mode) && st.st_uid == user && ::unlinkat (fd, entry->d_name, 0) == 0)
        {
            ++result.removed;
        }
    }
    ::closedir (dir);
    return result;
}
} // namespace

bool isOfARunningProcess (const std::string& token)
{
    if (token.size() < (size_t) processDigits || ! isHexText (token.c_str(), processDigits))
        return false;
    const auto process = token.substr (0, (size_t) processDigits);
    if (process.compare (0, tagDigits, thisProcess().tag) != 0)
        return false;
    return process == thisProcess().digits || ! hasEnded (process);
}

juce::String newToken()
{
    // One generator per thread: temporary files are made by several workers at once.
    thread_local std::mt19937 random { std::random_device {}() };
    return juce::String (thisProcess().digits + hex (random(), tokenLength - processDigits));
}

std::string newRemovalName (const char* name, juce::uint64 inode, bool mayStillBeWritten)
{
    const auto token = newToken().toStdString();
    const auto tail = std::string (mayStillBeWritten ? waitMark : removalMark) + hex (inode, inodeDigits) + token;
    // As much of the name as fits the file system's limit, never cut inside a character.
    std::string lead (name);
    auto room = (size_t) maxFileNameBytes - 1 - tail.size();
    if (lead.size() > room)
    {
        while (room > 0 && (static_cast<unsigned char> (lead[room]) & 0xc0) == 0x80)
            --room;
        lead.resize (room);
    }
    return "." + lead + tail;
}

juce::Result createCopyFile (const juce::File& folder, juce::File& created)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto file = folder.getChildFile (copyPrefix + newToken() + copySuffix);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            ::close (fd);
            created = file;
            return juce::Result::ok();
        }
        if (errno != EEXIST)
            return juce::Result::fail (std::strerror (errno));
    }
    return juce::Result::fail ("no free temporary name in " + folder.getFullPathName());
}

int sweepOnce (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        return 0;

    struct Swept
    {
        std::mutex mutex;
        std::set<juce::String> folders, sweeping;
    };
    static auto* swept = new Swept(); // never destroyed, as above
    const auto key = folder.getFullPathName();
    {
        const std::lock_guard<std::mutex> l (swept->mutex);
        if (swept->folders.count (key) > 0 || ! swept->sweeping.insert (key).second)
            return 0;
    }
    const auto result = sweep (folder, shouldStop);
    // A sweep that stopped or failed part-way is done again at the folder's next use.
    const std::lock_guard<std::mutex> l (swept->mutex);
    swept->sweeping.erase (key);
    if (result.ended)
        swept->folders.insert (key);
    return result.removed;
}

void setBootTimeForTesting (long long secondsSinceEpoch)
{
    bootTimeForTesting = secondsSinceEpoch;
}
} // namespace FolderTemporaryFiles
