#pragma once
// Temporary files in the user's own folders: a copy's ".kelvane-<token>.part" beside its
// output and a report's ".<name>.kelvTemp<token>" beside the report, kept under those names
// until they are complete and renamed into place; and a file being removed,
// ".<name>.kelvGone<inode><token>", set aside for the moment between its check and its
// removal (core/files/FileRemoval.h), or ".<name>.kelvWait<inode><token>", which an earlier
// version set aside while it watched for a writer that may not be done. A process that ends before that (killed, crashed, or
// leaving with a thread stuck on a share) leaves them behind. Their names say which process
// made them, so the next process that uses the folder can tell those of a process that has
// ended from those of one still running, and settles the first: a copy or a report is
// removed; a file set aside is removed when it is the file that was to go (the inode in its
// name, 16 hexadecimal digits, is its own), and otherwise was renamed over the name just
// before it was set aside, so it goes back under <name> (or its first free " (n)" form); a
// file watched for its writer always goes back.
//
// The token is 48 lowercase hexadecimal digits: the system's tag (16: a hash of the boot id
// and of the process namespace, so that a process of another machine or container is never
// taken for one of ours), the process id (8), the process's start time (16, clock ticks
// after boot, so that a later process with the same id is not taken for it) and a random
// number (8). A process counts as ended when its system's tag is this one's and no process
// with that id and start time runs here: /proc shows the id with another start time, or the
// kernel knows no process of that id at all (a signal of none answers ESRCH). A process
// missing from /proc is not taken for gone: mounted with hidepid, /proc hides other users'
// living processes, and one it hides counts as running. A token of another tag is of another boot of this
// machine, another container or another machine, which the tag cannot tell apart (the boot
// id it hashes is gone with that boot): its process counts as ended when the entry last
// changed before this system booted, on a file system that only this kernel writes (a disk
// or memory of this machine: never a share, where a process of another machine may still be
// at work). A process that still runs here started after the boot, and changed every file it
// made or renamed after that. A file set aside in an earlier boot always goes back: the inode
// in its name tells nothing after a new mount (FAT and exFAT number their files anew). A file
// watched for its writer (".kelvWait", left by an earlier version) goes back whatever its tag,
// unless its process runs here: no process of this system can be waiting on one of another
// tag (another boot, another process namespace, another machine), and at worst its take is
// processed twice. Inputs held for their writers (core/files/InputHold.h) are no temporary
// files: the watch folder's review settles them, whatever process held them.
#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace FolderTemporaryFiles
{
inline constexpr int tokenLength = 48;
inline constexpr const char* copyPrefix = ".kelvane-";
inline constexpr const char* copySuffix = ".part";
inline constexpr const char* reportMark = ".kelvTemp";
inline constexpr const char* removalMark = ".kelvGone";
inline constexpr const char* waitMark = ".kelvWait"; // set aside while its writer may not be done

/** A token of this process, with a new random part each time. Any thread. */
juce::String newToken();

/** Whether the token is of this process, or of a process of this system that still runs. */
bool isOfARunningProcess (const std::string& token);

/** Creates a new empty file (mode 0644 less the umask) for a copy into the folder, named
    copyPrefix + a new token + copySuffix, never opening a file that exists. */
juce::Result createCopyFile (const juce::File& folder, juce::File& created);

/** The private name a file is set aside under while its removal is decided: "." + as much
    of its name's leading bytes as fits + removalMark + its inode + a new token. waitMark in
    place of removalMark (the form an earlier version used for a file whose writer may not be
    done; tests plant it): the sweep puts that back. Any thread. */
std::string newRemovalName (const char* name, juce::uint64 inode, bool mayStillBeWritten = false);

/** Settles in the folder the temporary files, named as above, of processes of this system
    that have ended: only names of exactly these forms, never a file of a process still
    running (nor of one this system cannot judge). Copies and reports go when they are
    regular files of this user; a file set aside (a regular file or a link, of any owner:
    it was an entry of the folder) goes or comes back as said above. The folder is opened
    without following a link (a link in its place is left as it is), its entries are looked
    at without following links and removed or renamed relative to it. shouldStop is asked
    before each entry. Returns how many files went.

    Disk work: on the message thread it does nothing (the folder is left for a later use).
    Once per folder and process: once a sweep of the folder has looked at all its entries,
    later calls for it return 0 at once; so do calls made while another thread sweeps it. A
    sweep that stopped, or could not open or read the folder to its end, is done again at the
    next call. */
int sweepOnce (const juce::File& folder, const std::function<bool()>& shouldStop = {});

/** Makes the sweep take the system as booted at that time (seconds since the epoch; 0: as
    the system says), for tests of leftovers of an earlier boot. */
void setBootTimeForTesting (long long secondsSinceEpoch);
} // namespace FolderTemporaryFiles
