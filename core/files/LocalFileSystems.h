#pragma once
// Whether every file of a file system is written through this machine's kernel: the kinds of
// file system that live on a disk or in memory here. On a share (NFS, SMB, a FUSE mount, a
// cluster file system) a process of another machine, or the program behind the mount, may
// write a file without this kernel taking part, so nothing seen here (a lease, an open
// descriptor, an event, a change time) rules out a writer there. So it is with an overlay
// (overlayfs): its layers are folders of their own that may be written behind it. A kind not
// known here counts as a share.

namespace LocalFileSystems
{
/** For the file system of an open descriptor (a folder or a file); false when it cannot tell. */
bool holds (int fd);
} // namespace LocalFileSystems
