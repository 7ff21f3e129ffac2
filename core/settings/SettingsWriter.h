#pragma once
// The one thread that writes the settings file. Whoever changes a setting hands it the whole
// content and goes on at once: the message thread never waits for the disk, which may have
// stopped answering. Each content is the complete file, so content handed while a write runs
// replaces what still waits (the latest wins and no change is lost), and writes land in the
// order their content was handed. A write goes through a private temporary file that
// replaces the old one only once what reached the disk was read back whole, and the folder
// is flushed after the rename.
//
//   writer.write ([copy] { return encode (copy); });   // returns at once
//   writer.waitUntilIdle (storeWaitMs);                // the quit: bounded
#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class SettingsWriter : private juce::Thread
{
public:
    /** Makes the file's bytes; called once, on the writer thread, so it holds copies only. */
    using Content = std::function<juce::MemoryBlock()>;

    /** Writes `target`; the thread starts at once and sleeps until content comes. */
    explicit SettingsWriter (const juce::File& target);
    /** Writes what still waits, then ends: waits for the thread without a limit (it uses
        this object). The application deletes it only once waitUntilIdle said so. */
    ~SettingsWriter() override;

    /** Hands the file's new content; returns at once. Any thread. */
    void write (Content content);

    /** Waits up to timeoutMs (-1: no limit) until every content handed so far has been
        written or has failed; true when it has. Any thread but the writer's. */
    bool waitUntilIdle (int timeoutMs);

    /** Whether the file holds the latest content handed: nothing waits, nothing is being
        written and the last write succeeded. */
    bool isSaved() const;

    /** Whether the last write that ended failed. */
    bool lastWriteFailed() const;

    /** Called on the writer thread with the folder each time a write has put the file in
        place and flushed the folder (for tests). Set before the first content. */
    void setFolderSyncedHook (std::function<void (const juce::File&)> hook);

    static constexpr const char* threadName = "SettingsWriter";

private:
    void run() override;
    /** One write of the bytes through a temporary file; true when the file holds them. */
    bool writeFile (const juce::MemoryBlock& content);

    const juce::File target;
    std::function<void (const juce::File&)> folderSynced;

    mutable std::mutex mutex;
    std::condition_variable changed;
    Content pending;              // the latest content not yet taken
    std::uint64_t handed = 0;     // contents handed so far
    std::uint64_t finished = 0;   // the number of the last content whose write ended
    bool failed = false;          // the last write that ended failed
    bool ending = false;          // the destructor runs: write what waits, then end
    bool failureReported = false; // writer thread only

    JUCE_DECLARE_NON_COPYABLE (SettingsWriter)
};
