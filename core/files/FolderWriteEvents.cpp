#include "core/files/FolderWriteEvents.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace FolderWriteEvents
{
namespace
{
constexpr std::uint32_t eventsFollowed = IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_FROM
                                       | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR | IN_DONT_FOLLOW;

struct NameState
{
    int opens = 0;        // descriptors open on it (counted only)
    bool counted = false; // every open and close of it was seen: it came into being while followed, nothing lost since
    bool written = false; // counted: a write since no descriptor held it; otherwise: a write with no close after writing since
};

struct Folder
{
    std::uint64_t device = 0, inode = 0;
    int users = 0;
    std::unordered_map<std::string, NameState> names;
};

class Registry
{
public:
    static Registry& get()
    {
        // Never destroyed: a thread retired by a stop may still ask as the process leaves.
        static auto* registry = new Registry();
        return *registry;
    }

    int follow (const juce::String& path)
    {
        const std::lock_guard<std::mutex> life (lifeLock);
        int wd = -1;
        {
            const std::lock_guard<std::mutex> l (lock);
            if (fd < 0)
                fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0)
                return -1;
            struct stat st
            {};
            if (::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
                return -1;
            // Set before anything already queued is read: a watch set again for the same folder
            // gives the same descriptor, and keeps what it has seen.
            wd = ::inotify_add_watch (fd, path.toRawUTF8(), eventsFollowed);
            if (wd < 0)
                return -1;
            auto& folder = folders[wd];
            if (folder.users == 0)
            {
                folder.device = (std::uint64_t) st.st_dev;
                folder.inode = (std::uint64_t) st.st_ino;
            }
            ++folder.users;
        }
        startReading();
        return wd;
    }

    void release (int wd)
    {
        const std::lock_guard<std::mutex> life (lifeLock);
        bool last = false;
        {
            const std::lock_guard<std::mutex> l (lock);
            auto found = folders.find (wd);
            if (found == folders.end() || --found->second.users > 0)
                return;
            folders.erase (found);
            ::inotify_rm_watch (fd, wd);
            last = folders.empty();
        }
        if (last)
            stopReading();
    }

    Seen ask (std::uint64_t device, std::uint64_t inode, const std::string& name)
    {
        const std::lock_guard<std::mutex> l (lock);
        readQueued();
        for (auto& [wd, folder] : folders)
        {
            if (folder.device != device || folder.inode != inode)
                continue;
            const auto found = folder.names.find (name);
            if (found == folder.names.end())
                return Seen::unknown;
            const auto& n = found->second;
            if (n.counted)
                return n.opens == 0 ? Seen::closed : n.written ? Seen::beingWritten : Seen::unknown;
            return n.written ? Seen::beingWritten : Seen::unknown;
        }
        return Seen::unknown;
    }

    bool isReading() const noexcept { return runningReaders.load() > 0; }

private:
    /** The thread that reads the events as they come. Under lifeLock. */
    void startReading()
    {
        if (readerWake >= 0)
            return;
        const int wake = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0)
            return; // read by the asks alone
        readerWake = wake;
        ++runningReaders;
        // Detached: the last release only asks it to end, from whichever thread lets go of the
        // folder (the message thread among them), and never waits for it. It owns its wake.
        std::thread ([this, wake] {
            ::pthread_setname_np (::pthread_self(), "FolderEvents");
            for (;;)
            {
                struct pollfd fds[2] = { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
                if (::poll (fds, 2, -1) < 0)
                {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                if ((fds[1].revents & POLLIN) != 0)
                {
                    // Asked to end. Read, so that the ask comes before the close: the asker
                    // is done with the descriptor once it has written.
                    std::uint64_t asked = 0;
                    while (::read (wake, &asked, sizeof (asked)) < 0 && errno == EINTR) {}
                    break;
                }
                const std::lock_guard<std::mutex> l (lock);
                readQueued();
            }
            ::close (wake);
            --runningReaders;
        }).detach();
    }

    /** Asks the reading thread to end: it waits only in poll(), so it ends at once. Under
        lifeLock. */
    void stopReading()
    {
        if (readerWake < 0)
            return;
        const std::uint64_t one = 1;
        while (::write (readerWake, &one, sizeof (one)) < 0 && errno == EINTR) {}
        readerWake = -1;
    }

    /** Under lock. */
    void readQueued()
    {
        if (fd < 0)
            return;
        alignas (inotify_event) char buffer[16384];
        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));
            if (got <= 0)
                break;
            for (const char* p = buffer; p < buffer + got;)
            {
                const auto& e = *reinterpret_cast<const inotify_event*> (p);
                handle (e);
                p += sizeof (inotify_event) + e.len;
            }
        }
        if (moving.size() > 4096) // renames out of every followed folder: their names are gone
            moving.clear();
    }

    void handle (const inotify_event& e)
    {
        if ((e.mask & IN_Q_OVERFLOW) != 0)
        {
            // Opens, writes and closes were lost: nothing is known of any file from here on,
            // until a new write tells that it is being written.
            for (auto& [wd, folder] : folders)
                folder.names.clear();
            moving.clear();
            return;
        }
        auto found = folders.find (e.wd);
        if (found == folders.end())
            return;
        if ((e.mask & IN_IGNORED) != 0)
        {
            found->second.names.clear(); // the folder went, or its file system was unmounted
            return;
        }
        if (e.len == 0 || (e.mask & IN_ISDIR) != 0)
            return;
        auto& names = found->second.names;
        const std::string name (e.name); // padded with zeros to e.len

        if ((e.mask & IN_CREATE) != 0)
            names[name] = { 0, true, false };
        if ((e.mask & IN_OPEN) != 0)
        {
            auto& n = names[name];
            if (n.counted)
                ++n.opens;
        }
        if ((e.mask & IN_MODIFY) != 0)
            names[name].written = true;
        if ((e.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0)
        {
            if (auto f = names.find (name); f != names.end())
            {
                auto& n = f->second;
                if (n.counted)
                {
                    if (--n.opens < 0)
                        n = {}; // a close of an open never seen: the count tells nothing
                    else if (n.opens == 0)
                        n.written = false;
                }
                else if ((e.mask & IN_CLOSE_WRITE) != 0)
                {
                    n.written = false; // some writer closed: whether another still writes is not told
                }
            }
        }
        if ((e.mask & IN_DELETE) != 0)
            names.erase (name);
        if ((e.mask & IN_MOVED_FROM) != 0)
        {
            if (auto n = names.find (name); n != names.end())
            {
                moving[e.cookie] = n->second;
                names.erase (n);
            }
            else
            {
                moving[e.cookie] = {};
            }
        }
        if ((e.mask & IN_MOVED_TO) != 0)
        {
            // Renamed within followed folders: it keeps what was seen of it. Moved in from
            // elsewhere: its earlier opens and writes were not seen.
            if (auto m = moving.find (e.cookie); m != moving.end())
            {
                names[name] = m->second;
                moving.erase (m);
            }
            else
            {
                names[name] = {};
            }
        }
    }

    std::mutex lifeLock; // the reading thread's start and end; taken before `lock`
    std::mutex lock;
    int fd = -1;   // kept for the process: a watch folder switched on again reuses it
    int readerWake = -1; // asks the running reader to end (under lifeLock); -1: none runs
    std::atomic<int> runningReaders { 0 };
    std::map<int, Folder> folders;
    std::unordered_map<std::uint32_t, NameState> moving; // by the rename's cookie
};

class FollowingFolder : public Following
{
public:
    explicit FollowingFolder (int watch)
        : wd (watch)
    {}
    ~FollowingFolder() override { Registry::get().release (wd); }

private:
    const int wd;
};
} // namespace

std::unique_ptr<Following> follow (const juce::String& resolvedFolder)
{
    const int wd = Registry::get().follow (resolvedFolder);
    return wd >= 0 ? std::make_unique<FollowingFolder> (wd) : nullptr;
}

Seen ask (std::uint64_t folderDevice, std::uint64_t folderInode, const std::string& name)
{
    return Registry::get().ask (folderDevice, folderInode, name);
}

bool isReading()
{
    return Registry::get().isReading();
}
} // namespace FolderWriteEvents
