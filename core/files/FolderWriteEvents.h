#pragma once
// What the kernel reports of the writes to the files of a followed folder, whoever makes them.
// The lease and /proc (core/files/OpenForWriting.h) see only the writers this user may look
// at; inotify reports every write made on this machine to a file of a folder on a local file
// system, whatever process or user makes it. So a file written to (IN_MODIFY) with no close
// after writing (IN_CLOSE_WRITE) since is still being written; a file that came into being in
// the folder while it was followed, and whose every write was closed since, is not. Of any
// other file nothing is told: one that was there before the folder was followed, one moved in
// from elsewhere, or one whose events were lost (the queue overflowed). Nor is a write made
// on another machine (a share) or behind a FUSE mount ever reported: only what is reported
// counts, and the caller decides what "nothing is told" means.
//
// Process-wide: the watch folder follows its folder for as long as it holds the token; any
// thread may ask. Events are read by whoever asks, under one lock: asking reads only what the
// kernel has queued, never the disk. Following sets a watch, which looks the folder up: not
// on the message thread.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

namespace FolderWriteEvents
{
enum class Seen
{
    beingWritten, // written to, and not closed after writing since
    closed,       // came into being while followed; every write closed since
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
} // namespace FolderWriteEvents
