#pragma once
// What the kernel reports of the opens, writes and closes of the files of a followed folder,
// whoever makes them. The lease and /proc (core/files/OpenForWriting.h) see only the writers
// this user may look at; inotify reports every open, write and close made on this machine to a
// file of a folder on a local file system, whatever process or user makes it.
//
// The opens of each name are counted (IN_OPEN one more; IN_CLOSE_WRITE and IN_CLOSE_NOWRITE
// one less), so that "closed" means the last descriptor closed, not merely some descriptor: a
// writer that holds one descriptor and opens and closes a second one still holds the file. A
// file that came into being in the folder while it was followed, with no event lost since, is
// known whole: with no descriptor open it is closed; with one open and a write since none was,
// it is being written; with one open and no write since, nothing is told (a reader, or a writer
// that has not written yet). Of any other file (there before the folder was followed, moved in
// from elsewhere, or followed across a lost event: the queue overflowed) a write with no close
// since tells that it is being written, and nothing else is told. Nor is a write made on
// another machine (a share) or behind a FUSE mount or an overlay's layers ever reported: only
// what is reported counts, and the caller decides what "nothing is told" means.
//
// The events are read as they come, by a thread of the registry that waits for them (started
// with the first followed folder, and asked to end, never waited for, when the last is
// released; it only reads the kernel's queue), so that a busy folder does not overflow the queue between two asks; an
// ask reads what is queued first, so that the program's own closes (the lease's look, the
// worker's reading) are counted before it is answered. Any thread may ask: the events are
// handled under one lock, and asking reads only the queue, never the disk. Following sets a
// watch, which looks the folder up: not on the message thread.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

namespace FolderWriteEvents
{
enum class Seen
{
    beingWritten, // held open by a descriptor that wrote (or, of a file known only in part, written and not closed since)
    closed,       // came into being while followed, nothing lost since, and no descriptor holds it
    unknown       // not followed, or nothing tells
};

/** Holds the folder followed while it lives. */
class Following
{
public:
    virtual ~Following() = default;
};

/** Follows the folder (a resolved path; a link is not followed). Null when it cannot be
    followed (no inotify here, no more watches, not a folder). */
std::unique_ptr<Following> follow (const juce::String& resolvedFolder);

/** What was seen of the entry `name` (its bytes) of the folder with that device and inode. */
Seen ask (std::uint64_t folderDevice, std::uint64_t folderInode, const std::string& name);

/** Whether a reading thread of the registry runs (tests: the last folder released asks it to
    end, and it ends on its own at once; nobody waits for it). */
bool isReading();
} // namespace FolderWriteEvents
