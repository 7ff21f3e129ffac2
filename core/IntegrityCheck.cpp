#include "core/IntegrityCheck.h"

#include "core/Core.h"
#include "core/FileModTime.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace
{
/** The job source of a real core: its run flags, job list, holds and type-4 notifier. */
class CoreJobSource : public IntegrityCheck::JobSource
{
public:
    explicit CoreJobSource (Core& c)
        : core (c)
    {}

    juce::uint16 getRunFlags() const override { return core.getRunFlags(); }

    juce::Array<JobIdentifier> getJobIdentifiers() const override
    {
        // Identifiers rather than pointers: a job removed after the snapshot may already be
        // deleted, while holdJob finds only jobs that are still listed.
        juce::Array<JobIdentifier> ids;
        const juce::ScopedLock sl (core.getLock());
        ids.ensureStorageAllocated (core.getJobs().size());
        for (auto* job : core.getJobs())
            ids.add (job->identifier);
        return ids;
    }

    Job* holdJob (JobIdentifier id) override { return core.holdJob (id); }
    void releaseJob (Job* job) override { core.releaseJob (job); }
    void jobsChanged() override { core.jobInputsChanged(); }

private:
    Core& core;
};

constexpr juce::uint16 anyRun = Core::userRunActive | Core::watchfolderRunActive;

// What each kind of watch reports. A folder on the path of an input: its entries appearing,
// going, being renamed or changing their attributes, and the folder itself going; a folder
// holding inputs also the writes to its files; a file with other names, any change of it.
constexpr juce::uint32 folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr juce::uint32 inputFolderEvents = folderEvents | IN_MODIFY | IN_CLOSE_WRITE;
constexpr juce::uint32 fileEvents = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

/** Checks of jobs named by notifications are at least this far apart, so that a file being
    written in many small steps is looked at a few times rather than once per step (the
    kernel merges the repeated events meanwhile). */
constexpr double minDirtyRoundGapMs = 50.0;

/** File systems whose notification does not report what other machines (or a remote side)
    change. */
bool isRemoteFileSystem (long type)
{
    switch ((unsigned long) type)
    {
        case 0x6969UL:     // NFS
        case 0x517BUL:     // SMB
        case 0xFF534D42UL: // CIFS
        case 0xFE534D42UL: // SMB2
        case 0x564CUL:     // NCP
        case 0x73757245UL: // Coda
        case 0x5346414FUL: // AFS
        case 0x6B414653UL: // kAFS
        case 0x01021997UL: // 9P
        case 0x00C36400UL: // Ceph
        case 0x65735546UL: // FUSE (sshfs, network mounts of the desktop)
        case 0x0BD00BD0UL: // Lustre
        case 0x01161970UL: // GFS2
        case 0x7461636FUL: // OCFS2
        case 0x13661366UL: // OrangeFS
        case 0x786F4256UL: // VirtualBox shared folders
            return true;
        default:
            return false;
    }
}

/** A file name's key in a folder's records (collisions only cost an extra check). */
juce::uint64 nameKey (const char* name, size_t length) noexcept
{
    juce::uint64 h = 1469598103934665603ULL;
    for (size_t i = 0; i < length; ++i)
    {
        h ^= (unsigned char) name[i];
        h *= 1099511628211ULL;
    }
    return h;
}

juce::uint64 nameKey (const juce::String& name) noexcept
{
    return nameKey (name.toRawUTF8(), name.getNumBytesAsUTF8());
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Folder and name of an absolute path; false for anything else. */
bool splitPath (const juce::String& path, juce::String& folder, juce::String& name)
{
    const int slash = path.lastIndexOfChar ('/');
    if (! path.startsWithChar ('/') || slash < 0 || slash == path.length() - 1)
        return false;
    folder = slash == 0 ? juce::String ("/") : path.substring (0, slash);
    name = path.substring (slash + 1);
    return true;
}
} // namespace

//==============================================================================
/** The notification side of the watch: one inotify instance, the tree of watched folders
    with the inputs in each, and the watches on files with other names. Used by the watch's
    thread alone. */
class IntegrityCheck::Watcher
{
public:
    static std::unique_ptr<Watcher> create (IntegrityCheck& owner)
    {
        const int fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return {}; // no notification here (or the instance limit reached): every job is polled
        // A mount or unmount sends no notification of its own; the mount table tells of
        // both (poll reports POLLPRI on it after each change).
        const int mountFd = owner.mountTableWatch ? ::open ("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC) : -1;
        return std::unique_ptr<Watcher> (new Watcher (owner, fd, mountFd));
    }

    ~Watcher()
    {
        owner.numWatchedFolders = 0;
        owner.numPolledFolders = 0;
        ::close (fd);
        if (mountFd >= 0)
            ::close (mountFd);
    }

    const int fd;
    const int mountFd; // the mount table, or -1

    /** Records where the job's files are and sets the watches that tell about them; called
        before the files are looked at, so that no change between the two goes unnoticed. */
    void follow (int id, const juce::Array<juce::File>& files)
    {
        polledJobs.erase (id);
        std::vector<FileKey> keys;
        for (auto& file : files)
            collectKeys (id, file.getFullPathName(), keys);

        if ((size_t) id >= registered.size())
            registered.resize ((size_t) id + 1);
        auto& entry = registered[(size_t) id];
        if (entry == keys)
            return; // followed as before (the usual case: nothing to change)

        // The new records first, so that folders the job keeps are not dropped meanwhile.
        for (auto& key : keys)
        {
            key.folder->files.emplace (key.key, id);
            if (key.fileWd >= 0)
                ++watches[key.fileWd].jobs[id];
        }
        std::swap (entry, keys);
        for (auto& key : keys)
            dropKey (id, key);
    }

    /** The job is no longer listed. */
    void forget (int id)
    {
        if ((size_t) id < registered.size())
        {
            auto keys = std::move (registered[(size_t) id]);
            registered[(size_t) id] = {};
            for (auto& key : keys)
                dropKey (id, key);
        }
        polledJobs.erase (id);
        lockedJobs.erase (id);
        unavailableJobs.erase (id);
    }

    /** After a whole pass: forgets the jobs that are not listed any more. */
    void forgetAllBut (const juce::Array<JobIdentifier>& listed)
    {
        std::vector<bool> keep (registered.size(), false);
        for (auto id : listed)
            if (id.isValid() && (size_t) id.get() < keep.size())
                keep[(size_t) id.get()] = true;
        for (size_t id = 0; id < registered.size(); ++id)
            if (! registered[id].empty() && ! keep[id])
                forget ((int) id);
    }

    /** A job still in process while no run is active: looked at again each interval. */
    void setLocked (int id, bool locked)
    {
        if (locked)
            lockedJobs.insert (id);
        else
            lockedJobs.erase (id);
    }

    /** A job found unavailable: looked at again each interval as well, since a file can come
        back where no notification tells (a file system mounted again, a folder returning
        by a way no watch sees). Only these: a list of available jobs still costs nothing. */
    void setUnavailable (int id, bool unavailable)
    {
        if (unavailable)
            unavailableJobs.insert (id);
        else
            unavailableJobs.erase (id);
    }

    /** The mount table changed (seen by the wait). */
    void noteMountChange() noexcept { mountsChanged = true; }

    /** After a change of the mount table: a folder mounted over or uncovered, where its path
        now leads to another folder than the one watched, is watched anew and its jobs are
        named; so is a folder that was not there and is now. The others cost one look at
        their watch each. */
    void revisitAfterMountChange()
    {
        if (! mountsChanged)
            return;
        mountsChanged = false;
        if (root != nullptr)
            revisit (*root);
    }

    /** Reads every notification waiting and names the jobs concerned; true when some were
        lost (the queue overflowed), after which only a check of every job is sure. */
    bool readNotifications (DirtyJobs& dirty)
    {
        bool lost = false;
        for (;;)
        {
            const auto n = ::read (fd, buffer.data(), buffer.size());
            if (n <= 0)
                break; // nothing more for now
            for (size_t at = 0; at + sizeof (inotify_event) <= (size_t) n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer.data() + at);
                at += sizeof (inotify_event) + event->len;
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    lost = true;
                else
                    handle (*event, dirty);
                ++owner.numNotifications;
            }
        }
        return lost;
    }

    /** Sets again the watches of every folder, after lost notifications. */
    void renewAllWatches()
    {
        if (root != nullptr)
            renew.push_back (root.get());
    }

    /** Renews the watches of the folders that went, moved or came back, and names every
        job below them. */
    void renewWatches (DirtyJobs& dirty)
    {
        if (renew.empty())
            return;

        // Outermost first; a folder below one already renewed is covered by it.
        std::sort (renew.begin(), renew.end(), [] (const Folder* a, const Folder* b) { return a->depth < b->depth; });
        renew.erase (std::unique (renew.begin(), renew.end()), renew.end());
        std::unordered_set<const Folder*> done;
        for (auto* folder : renew)
        {
            bool covered = false;
            for (auto* f = folder; f != nullptr && ! covered; f = f->parent)
                covered = done.count (f) != 0;
            if (covered)
                continue;
            done.insert (folder);
            unwatchTree (*folder);
            watchTree (*folder);
            nameJobsBelow (*folder, dirty);
        }
        renew.clear();
    }

    /** Watches found to need setting anew while jobs were being followed. */
    bool hasRenewals() const noexcept { return ! renew.empty(); }

    bool hasPolledInputs() const
    {
        return ! polledFolders.empty() || ! polledJobs.empty() || ! lockedJobs.empty() || ! unavailableJobs.empty();
    }

    /** The interval's look at what cannot be watched: folders refused for a passing reason
        are tried again (a watch set now names their jobs once more); the jobs of the others
        are named. */
    void pollRound (DirtyJobs& dirty)
    {
        const std::vector<Folder*> folders (polledFolders.begin(), polledFolders.end());
        for (auto* folder : folders)
        {
            if (polledFolders.count (folder) == 0)
                continue; // watched again as part of an outer folder meanwhile

            if (folder->retry && (folder->parent == nullptr || folder->parent->state == State::watched))
            {
                unwatchTree (*folder);
                watchTree (*folder);
                if (folder->state != State::polled)
                {
                    nameJobsBelow (*folder, dirty);
                    continue;
                }
            }
            for (auto& entry : folder->files)
                dirty.add (entry.second);
        }
        for (auto id : polledJobs)
            dirty.add (id);
        for (auto id : lockedJobs)
            dirty.add (id);
        for (auto id : unavailableJobs)
            dirty.add (id);
    }

private:
    enum class State
    {
        unwatched,
        watched,
        absent, // not there (the watch above reports its return)
        polled  // there, but no watch can be set: its inputs are checked each interval
    };

    struct Folder
    {
        juce::String path, name;
        Folder* parent = nullptr;
        int depth = 0;
        std::map<juce::String, std::unique_ptr<Folder>> children;
        std::unordered_multimap<juce::uint64, Folder*> childrenByKey;
        std::unordered_multimap<juce::uint64, int> files; // name key -> job identifier
        State state = State::unwatched;
        bool retry = false;       // polled for a reason that may pass (watch limit, access)
        bool inputEvents = false; // its watch reports writes to its files
        bool isLink = false;      // a symbolic link when its watch was last set
        int wd = -1;
    };

    /** One file of a job: the folder entry that names it, and the watch on the file itself
        when it has other names (or -1). */
    struct FileKey
    {
        Folder* folder = nullptr;
        juce::uint64 key = 0;
        int fileWd = -1;

        bool operator== (const FileKey& o) const noexcept { return folder == o.folder && key == o.key && fileWd == o.fileWd; }
    };

    /** What one watch descriptor stands for: folders (several paths may lead to one folder)
        or a file with several names and the jobs that use it. */
    struct WatchUse
    {
        std::vector<Folder*> folders;
        std::unordered_map<int, int> jobs; // identifier -> its files on this watch
    };

    Watcher (IntegrityCheck& o, int f, int m)
        : fd (f)
        , mountFd (m)
        , owner (o)
        , buffer (64 * 1024)
    {}

    /** Where the file is followed: its folder entry, each target of a symbolic link (a few
        steps at most: a change of the file a link leads to is reported in the target's
        folder), and the file itself when it has other names. Sets the watches needed. */
    void collectKeys (int id, const juce::String& path, std::vector<FileKey>& keys)
    {
        auto current = path;
        for (int step = 0; step < 8; ++step)
        {
            juce::String folderPath, name;
            if (! splitPath (current, folderPath, name))
                return;

            auto* folder = folderFor (folderPath);
            if (! folder->inputEvents)
                reportInputEvents (*folder);
            FileKey key { folder, nameKey (name), -1 };

            // A folder reached through a link: a watch set by the path follows the folder it
            // led to, not the way to it, so a rename of the real folder or of one above it
            // would go unreported. The real folder's path is followed as well (and each link
            // on the way in its own folder, so that a changed link is reported).
            auto realFolderPath = folderPath;
            if (reachedThroughLink (*folder))
            {
                realFolderPath = resolveFolder (folderPath, keys);
                if (realFolderPath != folderPath)
                {
                    auto* real = folderFor (realFolderPath);
                    if (! real->inputEvents)
                        reportInputEvents (*real);
                    keys.push_back ({ real, key.key, -1 });
                }
            }

            struct stat st
            {};
            if (::lstat (current.toRawUTF8(), &st) != 0)
            {
                keys.push_back (key); // not there: its folder's watch reports its return
                return;
            }

            if (S_ISLNK (st.st_mode))
            {
                keys.push_back (key);
                char target[PATH_MAX];
                const auto length = ::readlink (current.toRawUTF8(), target, sizeof (target) - 1);
                if (length <= 0)
                    return;
                const auto text = juce::String::fromUTF8 (target, (int) length);
                current = text.startsWithChar ('/') ? juce::File (text).getFullPathName()
                                                    : juce::File (realFolderPath).getChildFile (text).getFullPathName();
                continue;
            }

            // Written through another of its names, a file changes without a word in this
            // folder: such a file is watched itself (one watch per file, shared by its names).
            if (st.st_nlink > 1 && folder->state != State::polled)
                key.fileWd = watchFile (id, current);
            keys.push_back (key);
            return;
        }
    }

    static bool reachedThroughLink (const Folder& folder)
    {
        for (auto* f = &folder; f != nullptr; f = f->parent)
            if (f->isLink)
                return true;
        return false;
    }

    /** The folder's path as the system follows it, every link resolved (at most 40, as the
        system allows), adding a key for each link's own entry; from a part that is not
        there on, the rest is kept as written (its return is reported in the last folder
        that is there). */
    juce::String resolveFolder (const juce::String& path, std::vector<FileKey>& keys)
    {
        std::deque<juce::String> rest;
        for (auto& part : juce::StringArray::fromTokens (path, "/", ""))
            rest.push_back (part);
        std::vector<juce::String> done;
        const auto joined = [&done] {
            juce::String p;
            for (auto& d : done)
                p << '/' << d;
            return p.isEmpty() ? juce::String ("/") : p;
        };

        int links = 0;
        while (! rest.empty())
        {
            const auto part = rest.front();
            rest.pop_front();
            if (part.isEmpty() || part == ".")
                continue;
            if (part == "..")
            {
                if (! done.empty())
                    done.pop_back(); // the folder above a folder that is no link
                continue;
            }

            const auto parent = joined();
            const auto candidate = (parent == "/" ? juce::String() : parent) + "/" + part;
            struct stat st
            {};
            const bool there = ::lstat (candidate.toRawUTF8(), &st) == 0;
            if (there && ! S_ISLNK (st.st_mode))
            {
                done.push_back (part);
                continue;
            }

            char target[PATH_MAX];
            ssize_t length = -1;
            if (there)
            {
                keys.push_back ({ folderFor (parent), nameKey (part), -1 });
                if (++links <= 40)
                    length = ::readlink (candidate.toRawUTF8(), target, sizeof (target) - 1);
            }
            if (length <= 0)
            {
                // Not there (or a link that cannot be read): the rest as written.
                done.push_back (part);
                for (auto& r : rest)
                    if (r.isNotEmpty() && r != ".")
                        done.push_back (r);
                break;
            }

            const auto text = juce::String::fromUTF8 (target, (int) length);
            if (text.startsWithChar ('/'))
                done.clear();
            const auto parts = juce::StringArray::fromTokens (text, "/", "");
            for (int i = parts.size(); --i >= 0;)
                rest.push_front (parts[i]);
        }
        return joined();
    }

    void revisit (Folder& folder)
    {
        if (folder.state == State::watched)
        {
            const auto mask = (folder.inputEvents ? inputFolderEvents : folderEvents) | IN_ONLYDIR | IN_MASK_ADD;
            const int wd = ::inotify_add_watch (fd, folder.path.toRawUTF8(), mask);
            if (wd != folder.wd)
            {
                if (wd >= 0 && watches.count (wd) == 0)
                    ::inotify_rm_watch (fd, wd);
                renew.push_back (&folder); // with everything below it
                return;
            }
        }
        else
        {
            // Absent: below it nothing is there either. Polled: looked at each interval.
            if (folder.state == State::absent && FileModTime::exists (folder.path))
                renew.push_back (&folder);
            return;
        }

        for (auto& child : folder.children)
            revisit (*child.second);
    }

    int watchFile (int id, const juce::String& path)
    {
        const int wd = ::inotify_add_watch (fd, path.toRawUTF8(), fileEvents | IN_MASK_ADD);
        if (wd < 0)
        {
            // Gone meanwhile: its folder reports it. Otherwise (the watch limit) it is polled.
            if (errno != ENOENT && errno != ENOTDIR)
                polledJobs.insert (id);
            return -1;
        }
        return wd;
    }

    void dropKey (int id, const FileKey& key)
    {
        auto range = key.folder->files.equal_range (key.key);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->second == id)
            {
                key.folder->files.erase (it);
                break;
            }
        }
        prune (key.folder);

        if (key.fileWd >= 0)
        {
            if (auto w = watches.find (key.fileWd); w != watches.end())
            {
                if (auto j = w->second.jobs.find (id); j != w->second.jobs.end() && --j->second <= 0)
                    w->second.jobs.erase (j);
                releaseIfUnused (key.fileWd);
            }
        }
    }

    /** Removes folders that hold no input and lead to none. */
    void prune (Folder* folder)
    {
        while (folder != nullptr && folder->parent != nullptr && folder->files.empty() && folder->children.empty())
        {
            auto* parent = folder->parent;
            const auto name = folder->name;
            renew.erase (std::remove (renew.begin(), renew.end(), folder), renew.end());
            detach (*folder);
            setState (*folder, State::unwatched);
            byPath.erase (folder->path);
            const auto key = nameKey (folder->name);
            auto range = parent->childrenByKey.equal_range (key);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == folder)
                {
                    parent->childrenByKey.erase (it);
                    break;
                }
            parent->children.erase (name); // deletes it
            folder = parent;
        }

        if (folder != nullptr && folder == root.get() && root->files.empty() && root->children.empty())
        {
            renew.erase (std::remove (renew.begin(), renew.end(), folder), renew.end());
            detach (*root);
            setState (*root, State::unwatched);
            byPath.erase (root->path);
            root.reset();
        }
    }

    Folder* folderFor (const juce::String& path)
    {
        if (auto it = byPath.find (path); it != byPath.end())
            return it->second;

        if (path == "/")
        {
            root = std::make_unique<Folder>();
            root->path = "/";
            byPath[root->path] = root.get();
            watchFolder (*root);
            return root.get();
        }

        juce::String parentPath, name;
        splitPath (path, parentPath, name);
        auto* parent = folderFor (parentPath);
        auto folder = std::make_unique<Folder>();
        folder->path = path;
        folder->name = name;
        folder->parent = parent;
        folder->depth = parent->depth + 1;
        auto* raw = folder.get();
        parent->children[name] = std::move (folder);
        parent->childrenByKey.emplace (nameKey (name), raw);
        byPath[path] = raw;
        watchFolder (*raw);
        return raw;
    }

    /** Sets the folder's watch, or finds why it cannot be set, by what its parent is. */
    void watchFolder (Folder& folder)
    {
        struct stat st
        {};
        folder.isLink = ::lstat (folder.path.toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode);

        if (folder.parent != nullptr && folder.parent->state != State::watched)
        {
            // Below a folder that is not there, nothing is; below one that is polled, a rename
            // would go unnoticed, so those inputs are polled too.
            setState (folder, folder.parent->state == State::absent ? State::absent : State::polled);
            folder.retry = false;
            return;
        }

        if (owner.watchRefusal && owner.watchRefusal (folder.path))
        {
            // As the system's watch limit would: tried again each interval.
            setState (folder, State::polled);
            folder.retry = true;
            return;
        }

        struct statfs fs
        {};
        if (::statfs (folder.path.toRawUTF8(), &fs) != 0)
        {
            const bool gone = errno == ENOENT || errno == ENOTDIR;
            setState (folder, gone ? State::absent : State::polled);
            folder.retry = ! gone;
            return;
        }
        if (isRemoteFileSystem ((long) fs.f_type))
        {
            setState (folder, State::polled);
            folder.retry = false;
            return;
        }

        const auto mask = (folder.inputEvents ? inputFolderEvents : folderEvents) | IN_ONLYDIR | IN_MASK_ADD;
        const int wd = ::inotify_add_watch (fd, folder.path.toRawUTF8(), mask);
        if (wd < 0)
        {
            const bool gone = errno == ENOENT || errno == ENOTDIR;
            setState (folder, gone ? State::absent : State::polled);
            folder.retry = ! gone;
            return;
        }

        folder.wd = wd;
        watches[wd].folders.push_back (&folder);
        setState (folder, State::watched);
    }

    /** A folder that now holds inputs: its watch reports writes to its files as well. */
    void reportInputEvents (Folder& folder)
    {
        folder.inputEvents = true;
        if (folder.state != State::watched)
            return;
        const int wd = ::inotify_add_watch (fd, folder.path.toRawUTF8(), inputFolderEvents | IN_ONLYDIR | IN_MASK_ADD);
        if (wd != folder.wd)
        {
            // The path leads elsewhere (or nowhere) since the watch was set: set it anew.
            if (wd >= 0 && watches.count (wd) == 0)
                ::inotify_rm_watch (fd, wd);
            renew.push_back (&folder);
        }
    }

    void setState (Folder& folder, State state)
    {
        if (folder.state == state)
            return;
        if (folder.state == State::watched)
            --owner.numWatchedFolders;
        if (folder.state == State::polled)
        {
            --owner.numPolledFolders;
            polledFolders.erase (&folder);
        }
        folder.state = state;
        if (state == State::watched)
            ++owner.numWatchedFolders;
        if (state == State::polled)
        {
            ++owner.numPolledFolders;
            polledFolders.insert (&folder);
        }
    }

    void detach (Folder& folder)
    {
        if (folder.wd < 0)
            return;
        const int wd = folder.wd;
        folder.wd = -1;
        if (auto w = watches.find (wd); w != watches.end())
        {
            auto& list = w->second.folders;
            list.erase (std::remove (list.begin(), list.end(), &folder), list.end());
            releaseIfUnused (wd);
        }
    }

    void releaseIfUnused (int wd)
    {
        auto w = watches.find (wd);
        if (w == watches.end() || ! w->second.folders.empty() || ! w->second.jobs.empty())
            return;
        ::inotify_rm_watch (fd, wd);
        watches.erase (w);
    }

    void unwatchTree (Folder& folder)
    {
        detach (folder);
        setState (folder, State::unwatched);
        for (auto& child : folder.children)
            unwatchTree (*child.second);
    }

    /** Outermost first, so that a folder made meanwhile is either seen by its parent's watch
        or found when its own is set. */
    void watchTree (Folder& folder)
    {
        watchFolder (folder);
        for (auto& child : folder.children)
            watchTree (*child.second);
    }

    void nameJobsBelow (const Folder& folder, DirtyJobs& dirty)
    {
        for (auto& entry : folder.files)
            dirty.add (entry.second);
        for (auto& child : folder.children)
            nameJobsBelow (*child.second, dirty);
    }

    void handle (const inotify_event& event, DirtyJobs& dirty)
    {
        auto w = watches.find (event.wd);
        if (w == watches.end())
            return; // a watch dropped since

        for (auto& job : w->second.jobs)
            dirty.add (job.first);

        const bool folderGone = (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0;
        const auto length = event.len > 0 ? std::strlen (event.name) : 0;
        const auto key = length > 0 ? nameKey (event.name, length) : 0;
        for (auto* folder : w->second.folders)
        {
            if (folderGone)
            {
                renew.push_back (folder);
                continue;
            }
            if (length == 0)
                continue;

            // A folder on the way to inputs appeared, went, moved or changed its access.
            auto children = folder->childrenByKey.equal_range (key);
            for (auto it = children.first; it != children.second; ++it)
                if (it->second->name == juce::String::fromUTF8 (event.name, (int) length))
                    renew.push_back (it->second);

            auto files = folder->files.equal_range (key);
            for (auto it = files.first; it != files.second; ++it)
                dirty.add (it->second);
        }

        if ((event.mask & IN_IGNORED) != 0)
        {
            // The system dropped the watch (its folder or file went): no longer ours to remove.
            for (auto* folder : w->second.folders)
                folder->wd = -1;
            watches.erase (w);
        }
    }

    IntegrityCheck& owner;
    std::vector<char> buffer;
    std::unique_ptr<Folder> root;
    std::unordered_map<juce::String, Folder*> byPath;
    std::unordered_map<int, WatchUse> watches;
    std::vector<std::vector<FileKey>> registered; // by job identifier (they are small numbers)
    std::unordered_set<Folder*> polledFolders;
    std::unordered_set<int> polledJobs; // a file of theirs needs a watch that could not be set
    std::unordered_set<int> lockedJobs; // in process while no run is active
    std::unordered_set<int> unavailableJobs;
    std::vector<Folder*> renew;
    bool mountsChanged = false;
};

//==============================================================================
IntegrityCheck::IntegrityCheck (Core& core)
    : juce::Thread (threadName)
    , ownedSource (std::make_unique<CoreJobSource> (core))
    , source (*ownedSource)
    , wakeFd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    addListener (this);
}

IntegrityCheck::IntegrityCheck (JobSource& s)
    : juce::Thread (threadName)
    , source (s)
    , wakeFd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    addListener (this);
}

IntegrityCheck::~IntegrityCheck()
{
    // Asked, woken and waited for: never cancelled, since it may hold a job or the core lock.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
    removeListener (this);
    if (wakeFd >= 0)
        ::close (wakeFd);
}

void IntegrityCheck::exitSignalSent()
{
    wake();
}

void IntegrityCheck::wake()
{
    if (wakeFd >= 0)
    {
        const juce::uint64 one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
    notify(); // a wait without descriptors
}

void IntegrityCheck::setCheckIntervalMs (int ms)
{
    intervalMs = juce::jmax (1, ms);
    wake();
}

void IntegrityCheck::jobListed (JobIdentifier id, const juce::Array<juce::File>& inputFiles, bool lookAtIt)
{
    if (! id.isValid())
        return;
    bool wasIdle;
    {
        const std::lock_guard<std::mutex> g (requestLock);
        wasIdle = requests.empty() && ! allRequested;
        requests.push_back ({ id.get(), true, lookAtIt, inputFiles, {} });
    }
    // One wake-up for a burst of requests (an import of many files).
    if (wasIdle)
        wake();
}

void IntegrityCheck::jobsRemoved (const juce::Array<JobIdentifier>& ids)
{
    if (ids.isEmpty())
        return;
    bool wasIdle;
    {
        const std::lock_guard<std::mutex> g (requestLock);
        wasIdle = requests.empty() && ! allRequested;
        Request request;
        request.removedIds.reserve ((size_t) ids.size());
        for (auto id : ids)
            if (id.isValid())
                request.removedIds.push_back (id.get());
        requests.push_back (std::move (request));
    }
    if (wasIdle)
        wake();
}

void IntegrityCheck::checkAllJobs()
{
    {
        const std::lock_guard<std::mutex> g (requestLock);
        allRequested = true;
    }
    wake();
}

void IntegrityCheck::simulateLostNotificationsForTesting()
{
    {
        const std::lock_guard<std::mutex> g (requestLock);
        lossSimulated = true;
    }
    wake();
}

void IntegrityCheck::apply (Request& request)
{
    if (! request.listed)
    {
        if (watcher != nullptr)
            for (auto id : request.removedIds)
                watcher->forget (id);
        return;
    }

    // Followed first, then looked at: a file that goes after this is reported.
    if (watcher != nullptr)
        watcher->follow (request.id, request.files);

    bool allThere = ! request.files.isEmpty();
    for (auto& file : request.files)
        allThere = allThere && FileModTime::exists (file.getFullPathName());
    if (request.lookAtIt || ! allThere)
        dirty.add (request.id);
}

bool IntegrityCheck::runActive() const
{
    return (source.getRunFlags() & anyRun) != 0;
}

//==============================================================================
void IntegrityCheck::run()
{
    std::unique_ptr<Watcher> notification;
    if (fileNotification)
        notification = Watcher::create (*this);
    watcher = notification.get();
    notificationInUse = watcher != nullptr;

    bool wholeListDue = true; // at the start every job is looked at (and followed)
    auto nextPoll = nowMs();
    auto nextDirtyRound = nowMs();

    while (! threadShouldExit())
    {
        // What the core told.
        std::vector<Request> told;
        bool all = false, lost = false;
        {
            const std::lock_guard<std::mutex> g (requestLock);
            std::swap (told, requests);
            std::swap (all, allRequested);
            std::swap (lost, lossSimulated);
        }
        for (auto& request : told)
        {
            if (threadShouldExit())
                break;
            apply (request);
        }
        wholeListDue = wholeListDue || all;

        if (watcher != nullptr)
        {
            if (watcher->readNotifications (dirty) || lost)
            {
                watcher->renewAllWatches();
                wholeListDue = true;
            }
            watcher->revisitAfterMountChange();
            watcher->renewWatches (dirty);
        }
        else
        {
            wholeListDue = wholeListDue || lost;
        }

        // Nothing is checked while a run is active; what was named waits for its end.
        const bool running = runActive();
        auto now = nowMs();
        if (! running)
        {
            const bool pollDue = now >= nextPoll;
            if (watcher == nullptr && pollDue)
                wholeListDue = true;

            if (wholeListDue)
            {
                if (checkAll())
                {
                    wholeListDue = false;
                    dirty = {};
                }
                nextPoll = nowMs() + intervalMs.load();
            }
            else
            {
                if (watcher != nullptr && pollDue && watcher->hasPolledInputs())
                {
                    watcher->pollRound (dirty);
                    nextPoll = nowMs() + intervalMs.load();
                }
                if (! dirty.empty() && now >= nextDirtyRound)
                {
                    checkDirtyJobs();
                    nextDirtyRound = nowMs() + minDirtyRoundGapMs;
                }
            }
        }

        if (threadShouldExit())
            break;

        // The wait: until a notification, a request, the next round of what is polled, or
        // (while a run is active and something waits for its end) a look at the run flags.
        now = nowMs();
        const bool polling = watcher == nullptr || watcher->hasPolledInputs();
        int timeout = -1;
        if (running)
        {
            if (polling || wholeListDue || ! dirty.empty())
                timeout = intervalMs.load();
        }
        else
        {
            if (polling)
                timeout = (int) juce::jlimit (0.0, (double) INT_MAX, nextPoll - now);
            if (! dirty.empty())
            {
                // Named jobs wait for the gap between rounds, while notifications gather.
                const int gap = (int) juce::jlimit (0.0, minDirtyRoundGapMs, nextDirtyRound - now);
                timeout = timeout < 0 ? gap : juce::jmin (timeout, gap);
                if (timeout > 0)
                {
                    waitForActivity (-1, timeout);
                    continue;
                }
            }
        }
        if (watcher != nullptr && watcher->hasRenewals())
            timeout = 0;
        waitForActivity (watcher != nullptr ? watcher->fd : -1, timeout);
    }

    watcher = nullptr;
    notificationInUse = false;
}

void IntegrityCheck::waitForActivity (int fd, int timeoutMs)
{
    if (timeoutMs == 0)
        return;

    pollfd fds[3] {};
    int n = 0;
    if (wakeFd >= 0)
        fds[n++] = { wakeFd, POLLIN, 0 };
    if (fd >= 0)
        fds[n++] = { fd, POLLIN, 0 };
    // A change of the mount table is reported once, to the next poll that asks.
    const int mountFd = fd >= 0 && watcher != nullptr ? watcher->mountFd : -1;
    if (mountFd >= 0)
        fds[n++] = { mountFd, POLLPRI, 0 };

    if (n == 0)
    {
        wait (timeoutMs);
        return;
    }

    const int ready = ::poll (fds, (nfds_t) n, timeoutMs);
    if (ready <= 0)
        return;
    for (int i = 0; i < n; ++i)
    {
        if (fds[i].fd == wakeFd && (fds[i].revents & POLLIN) != 0)
        {
            juce::uint64 count = 0;
            [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof (count));
        }
        else if (fds[i].fd == mountFd && (fds[i].revents & (POLLPRI | POLLERR)) != 0)
        {
            watcher->noteMountChange();
        }
    }
}

void IntegrityCheck::checkJobs()
{
    checkAll();
}

bool IntegrityCheck::checkAll()
{
    bool anyChanged = false, complete = true;
    const auto ids = source.getJobIdentifiers();

    for (auto id : ids)
    {
        // Nothing is checked while a run is active, also when one starts during a pass.
        if (threadShouldExit() || runActive())
        {
            complete = false;
            break;
        }
        anyChanged = checkOne (id) || anyChanged;
    }

    if (complete && watcher != nullptr)
        watcher->forgetAllBut (ids);
    if (anyChanged)
        source.jobsChanged();
    return complete;
}

bool IntegrityCheck::checkDirtyJobs()
{
    auto named = std::move (dirty);
    dirty = {};

    bool anyChanged = false, complete = true;
    for (size_t i = 0; i < named.order.size(); ++i)
    {
        if (threadShouldExit() || runActive())
        {
            // The rest waits for the next round.
            for (size_t j = i; j < named.order.size(); ++j)
                dirty.add (named.order[j]);
            complete = false;
            break;
        }
        anyChanged = checkOne (JobIdentifier (named.order[i])) || anyChanged;
    }

    if (anyChanged)
        source.jobsChanged();
    return complete;
}

bool IntegrityCheck::checkOne (JobIdentifier id)
{
    auto* job = source.holdJob (id);
    if (job == nullptr)
    {
        // Removed since it was named: nothing of it is followed any more.
        if (watcher != nullptr)
            watcher->forget (id.get());
        return false;
    }

    if (watcher != nullptr)
    {
        juce::Array<juce::File> files;
        {
            const juce::ScopedLock sl (job->lock);
            files = getInputFilePaths (job->fileLocations);
        }
        watcher->follow (id.get(), files);
        watcher->setLocked (id.get(), job->inProcess.load());
    }

    const bool changed = checkJob (*job);
    if (watcher != nullptr)
        watcher->setUnavailable (id.get(), ! job->inputAvailable.load());
    source.releaseJob (job);
    ++numChecks;
    return changed;
}

bool IntegrityCheck::checkJob (Job& job)
{
    if (job.inProcess.load())
    {
        // Only a worker that outlived its stop leaves a job in process while no run is
        // active; its files are not looked at.
        juce::String name;
        {
            const juce::ScopedLock sl (job.lock);
            name = job.jobName;
        }
        const auto line = juce::String (lockedMessage) + name + "\n";
        std::fputs (line.toRawUTF8(), stderr);
        std::fflush (stderr);
        return false;
    }

    juce::Array<juce::File> files;
    juce::Array<AnalyzeBill::FileInfo> known;
    bool hasBill = false;
    {
        const juce::ScopedLock sl (job.lock);
        files = getInputFilePaths (job.fileLocations);
        if (job.analyzeBill != nullptr)
        {
            hasBill = true;
            known = job.analyzeBill->files;
        }
    }

    // changed: its time or size differs from the record's. replaced: time and size agree,
    // but it is another file (a copy keeping the times, a rename over it) or one written or
    // renamed since with its time set back; it is measured again, but as it may well be the
    // file itself brought back (from the wastebasket, a backup), it does not keep the job
    // unavailable.
    bool missing = false, changed = false, replaced = false;

    for (auto& file : files)
    {
        const auto path = file.getFullPathName();
        if (! FileModTime::exists (path))
        {
            missing = true;
            continue;
        }

        if (! hasBill || known.isEmpty())
            continue; // never measured: present counts as unchanged

        const AnalyzeBill::FileInfo* entry = nullptr;
        for (auto& k : known)
        {
            if (k.file.equalsIgnoreCase (path))
            {
                entry = &k;
                break;
            }
        }

        if (entry == nullptr)
        {
            missing = true;
            continue;
        }

        const auto info = FileModTime::getInfo (path); // a failed stat reads time 0
        if (info.modTimeMs != entry->modTime || (entry->size >= 0 && info.size != entry->size))
            changed = true;
        else if (entry->inode != 0
                 && (info.inode != entry->inode || info.device != entry->device || info.changeTimeNs != entry->changeTimeNs))
            replaced = true;
    }

    const bool wasAvailable = job.inputAvailable.load();
    const bool wasChanged = (job.jobState.load() & JobState::inputChanged) != 0;
    const auto now = juce::Time::currentTimeMillis();

    if (! missing && ! changed)
    {
        if (! wasAvailable)
        {
            job.inputAvailable = true;
            job.lastUpdateTime = now;
        }
        if (replaced && ! wasChanged)
        {
            job.jobState.fetch_or (JobState::inputChanged);
            job.lastUpdateTime = now;
        }
    }
    else
    {
        const bool available = wasAvailable && ! missing;
        if (available != wasAvailable)
        {
            job.inputAvailable = available;
            job.lastUpdateTime = now;
        }

        const bool marked = changed || replaced;
        if (marked != wasChanged)
        {
            if (marked)
                job.jobState.fetch_or (JobState::inputChanged);
            else
                job.jobState.fetch_and (~JobState::inputChanged);
            job.lastUpdateTime = now;
        }
    }

    return job.inputAvailable.load() != wasAvailable
        || ((job.jobState.load() & JobState::inputChanged) != 0) != wasChanged;
}
