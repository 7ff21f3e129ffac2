#include "core/files/OpenForWriting.h"

#include "core/files/FolderWriteEvents.h"
#include "core/files/LocalFileSystems.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace
{
/** The signal a broken lease sends to its holder. Without one chosen it is SIGIO, whose
    default ends the process: a writer opening the file in the moment the lease is held would
    end us. SIGURG is ignored unless the process handles it. */
constexpr int leaseBreakSignal = SIGURG;

bool leaseBreakSignalIsIgnored()
{
    struct sigaction current
    {};
    if (::sigaction (leaseBreakSignal, nullptr, &current) != 0)
        return false;
    return (current.sa_flags & SA_SIGINFO) == 0 && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN);
}

/** File systems whose leases follow the server's rules rather than this machine's writers:
    they refuse a read lease with EAGAIN whenever the server granted no delegation or oplock.
    (Behind FUSE a refused lease still means a writer through the mount.) */
bool leaseAnswersForTheServer (int fd)
{
    struct statfs fs
    {};
    if (::fstatfs (fd, &fs) != 0)
        return true;
    switch ((unsigned long) fs.f_type)
    {
        case 0x6969UL:     // NFS
        case 0xFF534D42UL: // CIFS
        case 0xFE534D42UL: // SMB2
        case 0x517BUL:     // SMB
            return true;
        default:
            return false;
    }
}

/** Whether this kernel sees every writer of the files of the folder `folder` (relative to
    folderFd; empty: folderFd itself). */
bool isLocalFolder (int folderFd, const std::string& folder)
{
    const int fd = folder.empty() ? (folderFd == AT_FDCWD ? ::open (".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : ::dup (folderFd))
                                  : ::openat (folderFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool local = LocalFileSystems::holds (fd);
    ::close (fd);
    return local;
}

/** What the folder's events tell of its entry `name` ("folder/entry" relative to folderFd, or
    an entry of folderFd). */
FolderWriteEvents::Seen askEvents (int folderFd, const std::string& folder, const std::string& entry)
{
    struct stat st
    {};
    const int r = folder.empty() ? (folderFd == AT_FDCWD ? ::stat (".", &st) : ::fstat (folderFd, &st))
                                 : ::fstatat (folderFd, folder.c_str(), &st, 0);
    if (r != 0 || ! S_ISDIR (st.st_mode))
        return FolderWriteEvents::Seen::unknown;
    return FolderWriteEvents::ask ((std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino, entry);
}

std::atomic<int> forcedAnswer { -1 };

bool isNumber (const char* s)
{
    if (*s == 0)
        return false;
    for (; *s != 0; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

/** Reads a small file of /proc whole; empty when it cannot. */
std::string readSmallFile (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[1024];
    for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0 && text.size() < 65536;)
        text.append (buffer, (size_t) got);
    ::close (fd);
    return text;
}

/** The value of a "name:\t<value>" line of an fdinfo file, or null. */
const char* fieldOf (const std::string& text, const char* name)
{
    const std::string key = std::string (name) + ":";
    for (size_t at = 0; at < text.size();)
    {
        if (text.compare (at, key.size(), key) == 0)
            return text.c_str() + at + key.size();
        const auto next = text.find ('\n', at);
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return nullptr;
}
} // namespace

//==============================================================================
/** Every descriptor /proc shows, by the file it reads: what a look at /proc found once. */
struct OpenForWriting::Writers
{
    struct Descriptor
    {
        std::string pid, fd;
    };
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<Descriptor>> byFile;
    bool complete = true; // the descriptors of every process could be read

    Writers()
    {
        DIR* proc = ::opendir ("/proc");
        if (proc == nullptr)
        {
            complete = false;
            return;
        }
        bool sawFirstProcess = false;
        while (auto* e = ::readdir (proc))
        {
            if (! isNumber (e->d_name))
                continue;
            sawFirstProcess = sawFirstProcess || std::strcmp (e->d_name, "1") == 0;
            readProcess (e->d_name);
        }
        ::closedir (proc);
        // Processes hidden from us (/proc mounted with hidepid) are not listed at all; the
        // first process of our namespace always runs, so its absence tells. And in a process
        // namespace of its own (a container, `unshare -p`) /proc shows only that namespace's
        // processes, never those of the system around it.
        complete = complete && sawFirstProcess && inTheFirstProcessNamespace();
    }

    /** Whether this process sees every process of the system: its "NSpid" line in /proc
        names one id only (one more for each process namespace it is nested in). */
    static bool inTheFirstProcessNamespace()
    {
        const auto status = readSmallFile ("/proc/self/status");
        const char* ids = fieldOf (status, "NSpid");
        if (ids == nullptr)
            return false;
        int numbers = 0;
        for (bool inNumber = false; *ids != 0 && *ids != '\n'; ++ids)
        {
            const bool digit = *ids >= '0' && *ids <= '9';
            numbers += digit && ! inNumber ? 1 : 0;
            inNumber = digit;
        }
        return numbers == 1;
    }

    void readProcess (const std::string& pid)
    {
        const auto folder = "/proc/" + pid + "/fd";
        const int dirFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
        {
            if (errno != ENOENT && errno != ESRCH) // one that ended meanwhile writes nothing
                complete = false;
            return;
        }
        DIR* fds = ::fdopendir (dirFd);
        if (fds == nullptr)
        {
            ::close (dirFd);
            complete = false;
            return;
        }
        while (auto* e = ::readdir (fds))
        {
            if (! isNumber (e->d_name))
                continue;
            // The file behind the descriptor, from what the kernel has cached: a share that
            // stopped answering is not asked.
            struct statx st
            {};
            if (::statx (dirFd, e->d_name, AT_STATX_DONT_SYNC, STATX_INO, &st) != 0)
                continue;
            const auto device = (std::uint64_t) makedev (st.stx_dev_major, st.stx_dev_minor);
            byFile[{ device, (std::uint64_t) st.stx_ino }].push_back ({ pid, e->d_name });
        }
        ::closedir (fds);
    }
};

OpenForWriting::OpenForWriting() = default;
OpenForWriting::~OpenForWriting() = default;

OpenForWriting::Answer OpenForWriting::askLease (int fd)
{
    if (! leaseBreakSignalIsIgnored())
        return Answer::cannotTell;
    if (::fcntl (fd, F_SETSIG, leaseBreakSignal) != 0)
        return Answer::cannotTell;
    if (::fcntl (fd, F_SETLEASE, F_RDLCK) == 0)
    {
        ::fcntl (fd, F_SETLEASE, F_UNLCK);
        return Answer::notOpen;
    }
    // Refused for lack of ownership (EACCES), leases switched off or not offered (EINVAL),
    // or by a server's rules: the lease tells nothing.
    return errno == EAGAIN && ! leaseAnswersForTheServer (fd) ? Answer::open : Answer::cannotTell;
}

OpenForWriting::Answer OpenForWriting::askProcesses (std::uint64_t device, std::uint64_t inode)
{
    if (writers == nullptr)
        writers = std::make_unique<Writers>();

    if (const auto found = writers->byFile.find ({ device, inode }); found != writers->byFile.end())
    {
        for (auto& d : found->second)
        {
            // Read now: a descriptor closed since the look reads as gone, or as another file.
            const auto info = readSmallFile ("/proc/" + d.pid + "/fdinfo/" + d.fd);
            const char* flags = fieldOf (info, "flags");
            if (flags == nullptr)
                continue;
            if (const char* ino = fieldOf (info, "ino"); ino != nullptr && std::strtoull (ino, nullptr, 10) != inode)
                continue;
            const auto mode = std::strtoul (flags, nullptr, 8) & O_ACCMODE;
            if (mode == O_WRONLY || mode == O_RDWR)
                return Answer::open;
        }
    }
    return writers->complete ? Answer::notOpen : Answer::cannotTell;
}

void OpenForWriting::setAnswerForTesting (int answer)
{
    forcedAnswer = answer;
}

OpenForWriting::Answer OpenForWriting::check (int folderFd, const char* name)
{
    if (const int forced = forcedAnswer.load(); forced >= 0)
        return (Answer) forced;

    const char* slash = std::strrchr (name, '/');
    const std::string folder = slash == nullptr ? std::string() : std::string (name, slash == name ? 1 : (size_t) (slash - name));
    const std::string entry = slash == nullptr ? std::string (name) : std::string (slash + 1);

    struct stat st
    {};
    auto lease = Answer::cannotTell;
    bool shared = true;
    const int fd = ::openat (folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
    {
        const bool looked = ::fstat (fd, &st) == 0;
        if (looked && ! S_ISREG (st.st_mode))
        {
            ::close (fd);
            return Answer::notOpen;
        }
        if (looked)
        {
            lease = askLease (fd);
            shared = ! LocalFileSystems::holds (fd);
        }
        ::close (fd);
        if (! looked)
            return Answer::cannotTell;
    }
    else
    {
        // Not readable by us: the events and /proc may still tell.
        if (errno != EACCES && errno != EPERM)
            return errno == ENOENT ? Answer::notOpen : Answer::cannotTell;
        if (::fstatat (folderFd, name, &st, 0) != 0)
            return Answer::cannotTell;
        if (! S_ISREG (st.st_mode))
            return Answer::notOpen;
        shared = ! isLocalFolder (folderFd, folder);
    }

    // Any way that sees a writer is believed; that nobody writes only where this kernel sees
    // every writer (core/files/LocalFileSystems.h).
    const auto events = askEvents (folderFd, folder, entry);
    if (lease == Answer::open || events == FolderWriteEvents::Seen::beingWritten)
        return Answer::open;
    if (lease == Answer::notOpen && ! shared)
        return Answer::notOpen;
    const auto processes = askProcesses ((std::uint64_t) st.st_dev, (std::uint64_t) st.st_ino);
    if (processes == Answer::open)
        return Answer::open;
    // The events see only the writes made through this folder's entry: a file with other
    // names may be written through them unseen.
    const bool closedHere = events == FolderWriteEvents::Seen::closed && st.st_nlink == 1;
    if ((processes == Answer::notOpen || closedHere) && ! shared)
        return Answer::notOpen;
    return Answer::cannotTell;
}
