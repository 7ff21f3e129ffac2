#pragma once
// The kernel's watch of the listed inputs: one inotify instance, with a watch on the folder of
// each input and on every folder above it (a folder renamed or removed anywhere on the path),
// one watch per folder; on the file itself for an input that has other names (hard links: a
// write through another name is reported in that name's folder only); on the folder of each
// target of a symbolic link; and, for a folder reached through a link, on its real folder and
// those above it, and on the folder of each link on the way. The mount table tells of a file
// system mounted or unmounted on the way to an input, which nothing else tells. It names the
// jobs a notification may concern; whether their files changed is for the check of each job
// (IntegrityCheck) to find. Inputs whose folder cannot be watched (a network file system,
// where other machines' changes are not reported; the system's watch limit; a folder that
// cannot be read) are named each interval instead (pollRound), and so are jobs in process or
// found unavailable, as the watch's owner marks them.
//
// Threads: used by one thread alone (the integrity watch's, which makes and deletes it), so it
// has no lock; only its counts are read by other threads (atomics). It calls the kernel
// (inotify, stat, statfs, readlink, the mount table) and FileModTime, nothing else: never the
// core, a job or a lock.
#include <juce_core/juce_core.h>

#include "core/jobs/JobView.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct inotify_event;

/** The jobs to look at, each once, in the order they were named. */
struct DirtyJobs
{
    void add (int id)
    {
        if (members.insert (id).second)
            order.push_back (id);
    }
    bool empty() const noexcept { return order.empty(); }

    std::vector<int> order;
    std::unordered_set<int> members;
};

/** Jobs are named by their identifiers (JobIdentifier::get()). */
class InputFileWatch
{
public:
    /** What the watch counts, for other threads to read at any time. */
    struct Counts
    {
        std::atomic<juce::uint64> notifications { 0 }; // read from the kernel
        std::atomic<int> watchedFolders { 0 };
        std::atomic<int> polledFolders { 0 }; // whose inputs are named each interval instead
    };

    /** A watch, or null where the system gives no notification (or no more instances): every
        job is then polled. followMountTable: a change of the mount table is reported to the
        wait (getMountTableFd). refusesWatch (may be empty): folders it answers true for are
        treated as folders no watch can be set for at the moment (as at the system's watch
        limit), tried again each interval. The counts must outlive the watch. */
    static std::unique_ptr<InputFileWatch> create (bool followMountTable, std::function<bool (const juce::String& folder)> refusesWatch,
                                                   Counts& counts);

    ~InputFileWatch();

    /** What the wait polls: the notifications (POLLIN), and the mount table (POLLPRI; -1 when
        it is not followed), whose change is then told by noteMountChange. */
    int getNotificationFd() const noexcept { return fd; }
    int getMountTableFd() const noexcept { return mountFd; }

    /** Records where the job's files are and sets the watches that tell about them; called
        before the files are looked at, so that no change between the two goes unnoticed. */
    void follow (int id, const juce::Array<juce::File>& files);

    /** The job is no longer listed. */
    void forget (int id);

    /** After a whole pass: forgets the jobs that are not listed any more. */
    void forgetAllBut (const juce::Array<JobIdentifier>& listed);

    /** A job still in process while no run is active: looked at again each interval. */
    void setLocked (int id, bool locked);

    /** A job found unavailable: looked at again each interval as well, since a file can come
        back where no notification tells (a file system mounted again, a folder returning
        by a way no watch sees). Only these: a list of available jobs still costs nothing. */
    void setUnavailable (int id, bool unavailable);

    /** The mount table changed (seen by the wait). */
    void noteMountChange() noexcept { mountsChanged = true; }

    /** After a change of the mount table: a folder mounted over or uncovered, where its path
        now leads to another folder than the one watched, is watched anew and its jobs are
        named; so is a folder that was not there and is now. The others cost one look at
        their watch each. */
    void revisitAfterMountChange();

    /** Reads every notification waiting and names the jobs concerned; true when some were
        lost (the queue overflowed), after which only a check of every job is sure. */
    bool readNotifications (DirtyJobs& dirty);

    /** Sets again the watches of every folder, after lost notifications. */
    void renewAllWatches();

    /** Renews the watches of the folders that went, moved or came back, and names every
        job below them. */
    void renewWatches (DirtyJobs& dirty);

    /** Watches found to need setting anew while jobs were being followed. */
    bool hasRenewals() const noexcept { return ! renew.empty(); }

    bool hasPolledInputs() const;

    /** The interval's look at what cannot be watched: folders refused for a passing reason
        are tried again (a watch set now names their jobs once more); the jobs of the others
        are named. */
    void pollRound (DirtyJobs& dirty);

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

    InputFileWatch (int fd, int mountFd, std::function<bool (const juce::String&)> refusesWatch, Counts& counts);

    /** Where the file is followed: its folder entry, each target of a symbolic link (a few
        steps at most: a change of the file a link leads to is reported in the target's
        folder), and the file itself when it has other names. Sets the watches needed. */
    void collectKeys (int id, const juce::String& path, std::vector<FileKey>& keys);
    static bool reachedThroughLink (const Folder& folder);

    /** The folder's path as the system follows it, every link resolved (at most 40, as the
        system allows), adding a key for each link's own entry; from a part that is not
        there on, the rest is kept as written (its return is reported in the last folder
        that is there). */
    juce::String resolveFolder (const juce::String& path, std::vector<FileKey>& keys);
    void revisit (Folder& folder);
    int watchFile (int id, const juce::String& path);
    void dropKey (int id, const FileKey& key);

    /** Removes folders that hold no input and lead to none. */
    void prune (Folder* folder);
    Folder* folderFor (const juce::String& path);

    /** Sets the folder's watch, or finds why it cannot be set, by what its parent is. */
    void watchFolder (Folder& folder);

    /** A folder that now holds inputs: its watch reports writes to its files as well. */
    void reportInputEvents (Folder& folder);
    void setState (Folder& folder, State state);
    void detach (Folder& folder);
    void releaseIfUnused (int wd);
    void unwatchTree (Folder& folder);

    /** Outermost first, so that a folder made meanwhile is either seen by its parent's watch
        or found when its own is set. */
    void watchTree (Folder& folder);
    void nameJobsBelow (const Folder& folder, DirtyJobs& dirty);
    void handle (const inotify_event& event, DirtyJobs& dirty);
    const int fd;
    const int mountFd; // the mount table, or -1
    const std::function<bool (const juce::String&)> refusesWatch;
    Counts& counts;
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

    JUCE_DECLARE_NON_COPYABLE (InputFileWatch)
};
