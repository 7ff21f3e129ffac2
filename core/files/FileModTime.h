#pragma once
// The file-system facts the integrity watch, the watch folder and the worker's watched-file
// record rely on, read straight from the operating system: existence (access), size, kind
// and modification time with millisecond precision (stat's st_mtim; the framework's file
// times are whole seconds here), which file it is (device, inode, change time), and the
// plain files at the top level of a folder.
//
// Every function may be called from any thread; none of them reports failures other than
// through its result.
#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace FileModTime
{
/** What stat says about a path (symbolic links followed). */
struct Info
{
    bool exists = false; // stat succeeded
    bool isFile = false; // a regular file
    bool isDirectory = false;
    bool isLink = false;       // only from getInfoAt without following links
    juce::int64 size = 0;      // bytes; 0 unless exists
    juce::int64 modTimeMs = 0; // ms since 1970; 0 unless exists
    // Which file it is, and when its data or attributes last changed (any write, a rename
    // of it, a change of its time): 0 unless exists.
    juce::uint64 device = 0, inode = 0;
    juce::int64 changeTimeNs = 0; // ns since 1970
};

/** True when something exists at the path (access with F_OK; a dangling link does not). */
bool exists (const juce::String& path);

/** seconds x 1000 + nanoseconds / 1000000 (toward zero) of the path's modification time;
    0 for an empty path or when stat fails. */
juce::int64 getModificationTimeMs (const juce::String& path);
juce::int64 getModificationTimeMs (const juce::File& file);

Info getInfo (const juce::String& path);

/** What fstat says about an open descriptor: the file it reads, whatever is at its path now. */
Info getInfoOfDescriptor (int fd);

/** What fstatat says about the entry `name` of an open folder, a link followed only with
    followLink. */
Info getInfoAt (int folderFd, const char* name, bool followLink);

/** Whether both exist and are one file as it was: the same device and inode, size and
    change time (any write, a rename or a change of its times or rights changes that). */
bool isSameFile (const Info& a, const Info& b);

/** One plain file at the top level of a folder, with which file it is (a rename keeps
    device and inode) and when it was looked at. */
struct FolderEntry
{
    juce::String path;   // full path; empty for a name that is not exact UTF-8
    std::string rawName; // the name's bytes, for a name that is not exact UTF-8 only
    juce::int64 size = 0;
    juce::int64 modTimeMs = 0;
    juce::uint64 device = 0, inode = 0;
    juce::int64 birthTimeNs = 0; // when the file was made (a rename keeps it); 0 where unknown
    juce::int64 seenAtMs = 0;    // steady clock, when stat answered
};

/** Milliseconds of a steady clock (never set back), for comparing the seenAtMs of entries. */
juce::int64 steadyNowMs();

/** Lists the regular files directly inside the folder: hidden names (leading ".") and
    anything that is not a regular file after following links (folders, links to folders,
    dangling links, devices) are left out; nothing is entered recursively. A name that is
    not exact UTF-8 (FileNames::isExactUtf8) would become another path once decoded: it goes
    into `notUtf8` (by its bytes, looked at relative to the folder) when that is given, and
    is left out otherwise. Returns false when the folder cannot be read (missing, not a
    folder, no permission) or when shouldStop returned true meanwhile; the lists then hold
    what was read so far. */
bool listTopLevelFiles (const juce::String& folder, std::vector<FolderEntry>& entries,
                        const std::function<bool()>& shouldStop = {},
                        std::vector<FolderEntry>* notUtf8 = nullptr);

/** An absolute path with every link and "." / ".." resolved; for a path that does not
    exist (yet), its longest existing ancestor resolved and the rest appended. A relative
    path is returned as given. */
juce::String resolvePath (const juce::String& path);

/** Whether `inner` names the folder `outer` itself or something inside it, compared without
    regard to case (refusing one folder too many is harmless, writing into a watched or
    unrelated folder is not). A trailing "/" of `outer` is ignored; "/" holds every absolute
    path. */
bool isSameOrInside (const juce::String& inner, const juce::String& outer);

/** Test seam for a hung mount: called with the path on the calling thread before each
    access of the file system made here (stat, access, opendir, and each entry of a listing)
    and before each flush of a placed output or its folder; a hook that blocks stands for a
    share that stopped answering. Null for none. Any thread. */
void setAccessHookForTesting (std::function<void (const juce::String& path)> hook);
/** Calls that hook, if one is set. */
void beforeAccess (const juce::String& path);
} // namespace FileModTime
