#pragma once
// Whether any process holds a file open for writing: a recorder that pauses, or a slow copy,
// changes neither the size nor the time of the file it still writes, so only this tells that
// its writer is not done.
//
// Three ways, each seeing what the others may not:
// - A read lease (fcntl F_SETLEASE F_RDLCK, given up at once): the kernel refuses it with
//   EAGAIN exactly when the file is open for writing anywhere on the machine. It is granted
//   only on a file of our own (or with the right to take leases).
// - The folder's events (core/files/FolderWriteEvents.h), where the watch folder follows it:
//   the opens and closes of each file counted, by any user of this machine. They tell that
//   nobody holds a file only of one that came into being while the folder was followed, with
//   no event lost since, and that has no other name (written through another name, it would
//   change unseen here).
// - The open files that /proc/<pid>/fd shows: a descriptor of that very file (device and
//   inode) whose flags in /proc/<pid>/fdinfo say write-only or read-write. They tell that
//   nobody writes only where every process is shown: not to a user who may not look at
//   other users' processes, nor in a process namespace of its own (a container).
// A writer any of them sees is believed. That nobody writes is believed only on a file system
// whose every writer this kernel sees (a local disk or memory; not an overlay, whose layers
// can be written behind it): on a share or behind a FUSE mount another machine or the program
// behind the mount may be writing unseen, so there the answer is at most that nothing can be
// told. So it is, too, where the lease is refused for lack of ownership, /proc hides some
// processes' files, and the events tell nothing of the file: the caller must then act as if a
// writer might still come back (FileRemoval.h).
//
// One instance is one look: what /proc shows is read once, on the first file that needs it,
// and kept for the others. Asks the disk: never on the message thread.
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

class OpenForWriting
{
public:
    enum class Answer
    {
        open,      // some process here holds it open for writing
        notOpen,   // no process here does
        cannotTell // nothing here sees a writer, and nothing can tell there is none
    };

    OpenForWriting();
    ~OpenForWriting();

    /** The file `name` in the folder `folderFd` (a link is followed; AT_FDCWD and a path will
        do). Not a regular file, or gone: notOpen, since nobody writes it. */
    Answer check (int folderFd, const char* name);

    /** Each way on its own, for a file opened for reading (tests reach both): */
    /** The lease's answer; cannotTell when it is refused for a reason other than a writer,
        or when a server answers it. A lease granted on a share tells less (see check). */
    static Answer askLease (int fd);
    /** What the open files of /proc show of the file with this device and inode. */
    Answer askProcesses (std::uint64_t device, std::uint64_t inode);

    /** Makes every check in the process answer this (an Answer as int; -1: look as usual),
        for tests of what the callers do with each answer. */
    static void setAnswerForTesting (int answer);

private:
    struct Writers;
    std::unique_ptr<Writers> writers; // read from /proc on first need
};
