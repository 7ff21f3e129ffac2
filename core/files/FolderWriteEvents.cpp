#include "core/files/FolderWriteEvents.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace FolderWriteEvents
{
namespace
{
constexpr std::uint32_t eventsFollowed = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE
                                       | IN_ONLYDIR | IN_DONT_FOLLOW;

struct NameState
{
    bool written = false;  // a write not yet followed by a close after writing
    bool bornHere = false; // every write to it since it came into being was reported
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
        const int wd = ::inotify_add_watch (fd, path.toRawUTF8(), eventsFollowed);
        if (wd < 0)
            return -1;
        auto& folder = folders[wd];
        if (folder.users == 0)
        {
            folder.device = (std::uint64_t) st.st_dev;
            folder.inode = (std::uint64_t) st.st_ino;
        }
        ++folder.users;
        return wd;
    }

    void release (int wd)
    {
        const std::lock_guard<std::mutex> l (lock);
        auto found = folders.find (wd);
        if (found == folders.end() || --found->second.users > 0)
            return;
        folders.erase (found);
        ::inotify_rm_watch (fd, wd);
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
            if (found->second.written)
                return Seen::beingWritten;
            return found->second.bornHere ? Seen::closed : Seen::unknown;
        }
        return Seen::unknown;
    }

private:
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
            // Writes and closes were lost: nothing is known of any file from here on, until a
            // new write tells that it is being written.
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
            names[name] = { false, true };
        if ((e.mask & IN_MODIFY) != 0)
            names[name].written = true;
        if ((e.mask & IN_CLOSE_WRITE) != 0)
            if (auto n = names.find (name); n != names.end())
                n->second.written = false;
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
            // elsewhere: its earlier writes were not seen.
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

    std::mutex lock;
    int fd = -1; // kept for the process: a watch folder switched on again reuses it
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
} // namespace FolderWriteEvents
