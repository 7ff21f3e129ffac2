#pragma once
// Removing a file the program has measured (a processed watch-folder input) by what it is,
// not by its name: only while the name still leads to that very file, and never through a
// link put in place of one of its folders since the path was checked.
//
// Looking at a name and then removing it are two steps, and another program may rename a
// new file over the name between them. So the entry is first renamed to a private name of
// ours in the same folder (which nobody else touches), the file under that name is checked,
// and then removed, or renamed back without replacing anything that appeared under its name
// meanwhile. The private name is one the sweep of temporary files knows
// (core/files/FolderTemporaryFiles.h), or, for an input held for its writer, the hold's
// (core/files/InputHold.h): a process that ends between the steps leaves nothing that the next
// one cannot explain.
//
// Renames never replace: renameat2 with RENAME_NOREPLACE. A file system that refuses the
// flag (EINVAL on some FUSE and network mounts, ENOSYS on old kernels) gets the nearest
// safe form: a hard link and the removal of our own old name, or, without hard links and
// only onto a private name of ours, the name claimed as a new empty file of ours and the
// rename made onto that claim. A file going back under the user's name never takes that
// last form (another program's rename onto the claim would be replaced): where neither of
// the others works, it stays under its private name and the removal says so.
#include <juce_core/juce_core.h>

#include "core/files/FileModTime.h"
#include "core/files/InputHold.h"

#include <functional>
#include <string>
#include <vector>

namespace FileRemoval
{
/** Where the writer of an input cannot be told (core/files/OpenForWriting.h), it is held for
    its writer rather than unlinked (core/files/InputHold.h): asked of the removal by its caller. */
struct Hold
{
    juce::int64 holdMs = 0;                  // how long; 0: no hold (the caller has decided it may go)
    std::vector<InputHold::Placed> placed;   // what its job placed, withdrawn if the take changes
    InputHold::Held held;                    // what became of it
};

/** Opens a folder given by a resolved path (absolute, without links, "." or "..") one
    component at a time from the root, following no link: a link anywhere on the path (put
    in place of a folder after the path was resolved) makes it fail. The descriptor, or -1
    with errno set. */
int openFolderWithoutLinks (const juce::String& resolvedFolder);

/** Removes the entry `name` of the folder `resolvedFolder` when it is still the file
    `measured` (the same device, inode, size and change time): the folder is opened without
    links and the entry set aside, checked and removed relative to it (see above). An entry
    that is a link is compared by the file it leads to, and only the link goes. Empty when
    it was removed, is gone already, or is held (`hold`); otherwise why it stays, in words that
    follow "was not removed: ". FileModTime::beforeAccess is called with the entry's path right
    after the entry was looked at and before it is set aside (the moment at which another
    program's rename would land between the two steps), and with the private name's path
    before the file under it is looked at.
    The file also stays while any process here holds it open for writing (core/files/OpenForWriting.h),
    looked at before it is set aside and again under the private name right before it goes: a
    writer that paused changes neither its size nor its time. Where nothing can tell whether a
    writer holds it (another user's writer, a share: core/files/OpenForWriting.h) and the caller
    asks for a hold, it is not unlinked but held (core/files/InputHold.h): set aside under the
    hold's private name where this folder lets a file be given back without replacing anything
    (a rename that never replaces works here with this very file, or a hard link of it can be
    made), otherwise left under its name. When it stays because it was written to or held
    open, `beingWritten` (if given) is set. */
juce::String removeIfStill (const juce::String& resolvedFolder, const juce::String& name, const FileModTime::Info& measured,
                            bool* beingWritten = nullptr, Hold* hold = nullptr);

/** The same for the entry `name` (its bytes) of a folder already open; `folderPath` names the
    folder for the access hook and the hold's record only. */
juce::String removeIfStillAt (int folderFd, const juce::String& folderPath, const char* name,
                              const FileModTime::Info& measured, bool* beingWritten = nullptr, Hold* hold = nullptr);

/** Makes the folder with that device and inode answer as a file system with neither a
    rename that never replaces (EINVAL) nor hard links (EPERM) does, for this program's renames
    and links in it (device and inode 0: none), for tests of a folder that cannot give a file
    back. Any thread. */
void setFolderWithoutNoReplaceOrLinksForTesting (juce::uint64 device, juce::uint64 inode);

/** Renames `from` in the folder `fromFd` to `to` in the folder `toFd` without ever replacing
    what is at `to` (see above). Only when `fromIsOurs` (a private name nobody else renames)
    may the fallback link `to` and then remove `from` by its name; only when `mayClaimTarget`
    (nothing but this program renames onto `to`) may the last one claim `to` and rename onto
    the claim. 0, or the error: EEXIST when something is at `to`, the file system's refusal
    when no allowed form works. */
int renameWithoutReplacing (int fromFd, const char* from, int toFd, const char* to, bool fromIsOurs, bool mayClaimTarget);

/** " (n)" put into a name's bytes before its last "." (at the end when it has none); the
    name itself for n < 1. */
std::string withCopyNumber (const std::string& name, int n);

/** Renames our private `from` back to `name` in the same folder, or when that is taken to
    its first free " (n)" form, never replacing anything (see above); the name it now has,
    empty when none (it stays under `from`). */
std::string putBack (int folderFd, const char* from, const std::string& name);

} // namespace FileRemoval
