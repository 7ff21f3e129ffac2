#pragma once
// Whether any process on this machine holds a file open for writing: a recorder that pauses,
// or a slow copy, changes neither the size nor the time of the file it still writes, so only
// this tells that its writer is not done.
//
// First a read lease (fcntl F_SETLEASE F_RDLCK, given up at once): the kernel refuses it with
// EAGAIN exactly when the file is open for writing anywhere on the machine. Network file
// systems answer leases with their own rules (NFS and SMB refuse one without a delegation or
// an oplock from the server, whoever writes), so there, as where the lease is refused for
// lack of ownership or not offered at all, the open files that /proc/<pid>/fd shows are
// looked at instead: a descriptor of that very file (device and inode) whose flags in
// /proc/<pid>/fdinfo say write-only or read-write. When that finds no writer but could not
// read the descriptors of every process, nothing can be told, and the caller's own rule
// decides. A writer on another machine is never seen here.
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
        cannotTell // neither the lease nor /proc can tell
    };

    OpenForWriting();
    ~OpenForWriting();

    /** The file `name` in the folder `folderFd` (a link is followed; AT_FDCWD and a path will
        do). Not a regular file, or gone: notOpen, since nobody writes it. */
    Answer check (int folderFd, const char* name);

    /** Each way on its own, for a file opened for reading (tests reach both): */
    /** The lease's answer; cannotTell when it is refused for a reason other than a writer. */
    static Answer askLease (int fd);
    /** What the open files of /proc show of the file with this device and inode. */
    Answer askProcesses (std::uint64_t device, std::uint64_t inode);

private:
    struct Writers;
    std::unique_ptr<Writers> writers; // read from /proc on first need
};
