#include "core/watch/InputFileWatch.h"

#include "core/files/FileModTime.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace
{
// What each kind of watch reports. A folder on the path of an input: its entries appearing,
// going, being renamed or changing their attributes, and the folder itself going; a folder
// holding inputs also the writes to its files; a file with other names, any change of it.
constexpr juce::uint32 folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr juce::uint32 inputFolderEvents = folderEvents | IN_MODIFY | IN_CLOSE_WRITE;
constexpr juce::uint32 fileEvents = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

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
std::unique_ptr<InputFileWatch> InputFileWatch::create (bool followMountTable, std::function<bool (const juce::String&)> refusesWatch,
                                                        Counts& counts)
{
    const int fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return {}; // no notification here (or the instance limit reached): every job is polled
    // A mount or unmount sends no notification of its own; the mount table tells of
    // both (poll reports POLLPRI on it after each change).
    const int mountFd = followMountTable ? ::open ("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC) : -1;
    return std::unique_ptr<InputFileWatch> (new InputFileWatch (fd, mountFd, std::move (refusesWatch), counts));
}

InputFileWatch::~InputFileWatch()
{
    counts.watchedFolders = 0;
    counts.polledFolders = 0;
    ::close (fd);
    if (mountFd >= 0)
        ::close (mountFd);
}

void InputFileWatch::follow (int id, const juce::Array<juce::File>& files)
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

void InputFileWatch::forget (int id)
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

void InputFileWatch::forgetAllBut (const juce::Array<JobIdentifier>& listed)
{
    std::vector<bool> keep (registered.size(), false);
    for (auto id : listed)
        if (id.isValid() && (size_t) id.get() < keep.size())
            keep[(size_t) id.get()] = true;
    for (size_t id = 0; id < registered.size(); ++id)
        if (! registered[id].empty() && ! keep[id])
            forget ((int) id);
}

void InputFileWatch::setLocked (int id, bool locked)
{
    if (locked)
        lockedJobs.insert (id);
    else
        lockedJobs.erase (id);
}

void InputFileWatch::setUnavailable (int id, bool unavailable)
{
    if (unavailable)
        unavailableJobs.insert (id);
    else
        unavailableJobs.erase (id);
}

void InputFileWatch::revisitAfterMountChange()
{
    if (! mountsChanged)
        return;
    mountsChanged = false;
    if (root != nullptr)
        revisit (*root);
}

bool InputFileWatch::readNotifications (DirtyJobs& dirty)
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
            ++counts.notifications;
        }
    }
    return lost;
}

void InputFileWatch::renewAllWatches()
{
    if (root != nullptr)
        renew.push_back (root.get());
}

void InputFileWatch::renewWatches (DirtyJobs& dirty)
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

bool InputFileWatch::hasPolledInputs() const
{
    return ! polledFolders.empty() || ! polledJobs.empty() || ! lockedJobs.empty() || ! unavailableJobs.empty();
}

void InputFileWatch::pollRound (DirtyJobs& dirty)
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

InputFileWatch::InputFileWatch (int f, int m, std::function<bool (const juce::String&)> refusal, Counts& c)
    : fd (f)
    , mountFd (m)
    , refusesWatch (std::move (refusal))
    , counts (c)
    , buffer (64 * 1024)
{}

void InputFileWatch::collectKeys (int id, const juce::String& path, std::vector<FileKey>& keys)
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

bool InputFileWatch::reachedThroughLink (const Folder& folder)
{
    for (auto* f = &folder; f != nullptr; f = f->parent)
        if (f->isLink)
            return true;
    return false;
}

juce::String InputFileWatch::resolveFolder (const juce::String& path, std::vector<FileKey>& keys)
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

void InputFileWatch::revisit (Folder& folder)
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

int InputFileWatch::watchFile (int id, const juce::String& path)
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

void InputFileWatch::dropKey (int id, const FileKey& key)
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

void InputFileWatch::prune (Folder* folder)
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

InputFileWatch::Folder* InputFileWatch::folderFor (const juce::String& path)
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

void InputFileWatch::watchFolder (Folder& folder)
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

    if (refusesWatch && refusesWatch (folder.path))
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

void InputFileWatch::reportInputEvents (Folder& folder)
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

void InputFileWatch::setState (Folder& folder, State state)
{
    if (folder.state == state)
        return;
    if (folder.state == State::watched)
        --counts.watchedFolders;
    if (folder.state == State::polled)
    {
        --counts.polledFolders;
        polledFolders.erase (&folder);
    }
    folder.state = state;
    if (state == State::watched)
        ++counts.watchedFolders;
    if (state == State::polled)
    {
        ++counts.polledFolders;
        polledFolders.insert (&folder);
    }
}

void InputFileWatch::detach (Folder& folder)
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

void InputFileWatch::releaseIfUnused (int wd)
{
    auto w = watches.find (wd);
    if (w == watches.end() || ! w->second.folders.empty() || ! w->second.jobs.empty())
        return;
    ::inotify_rm_watch (fd, wd);
    watches.erase (w);
}

void InputFileWatch::unwatchTree (Folder& folder)
{
    detach (folder);
    setState (folder, State::unwatched);
    for (auto& child : folder.children)
        unwatchTree (*child.second);
}

void InputFileWatch::watchTree (Folder& folder)
{
    watchFolder (folder);
    for (auto& child : folder.children)
        watchTree (*child.second);
}

void InputFileWatch::nameJobsBelow (const Folder& folder, DirtyJobs& dirty)
{
    for (auto& entry : folder.files)
        dirty.add (entry.second);
    for (auto& child : folder.children)
        nameJobsBelow (*child.second, dirty);
}

void InputFileWatch::handle (const inotify_event& event, DirtyJobs& dirty)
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
