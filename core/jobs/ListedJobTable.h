#pragma once
// The listed job of each identifier, readable without the core lock. Writers (the core, with
// its lock held) set and clear entries; a reader loads an entry with no lock at all. Storage
// never moves: blocks of entries are made as identifiers grow and kept until the table goes,
// so a reader never sees an entry being moved.
//
// What a lock-free reader may do with the job it finds is the owner's rule: the core deletes
// jobs on the message thread only, so the message thread may read a job it finds here until
// it returns to its loop; any other thread must hold the core lock (or a hold on the job).
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

struct Job;

class ListedJobTable
{
public:
    static constexpr size_t entriesPerBlock = 4096;
    static constexpr size_t maxBlocks = 4096; // 16,777,216 identifiers

    ListedJobTable() = default;
    ~ListedJobTable();

    /** The job listed under the identifier, or null. Any thread, no lock. */
    Job* get (juce::int32 identifier) const noexcept
    {
        if (identifier < 0)
            return nullptr;
        const auto i = (size_t) identifier;
        if (i / entriesPerBlock >= maxBlocks)
            return nullptr;
        auto* block = blocks[i / entriesPerBlock].load (std::memory_order_acquire);
        return block != nullptr ? block[i % entriesPerBlock].load (std::memory_order_acquire) : nullptr;
    }

    /** Lists the job (or null) under the identifier; false when the identifier lies beyond
        the table. Writers only, one at a time (the core lock held). */
    bool set (juce::int32 identifier, Job* job);

    /** Every entry empty, in a step per block (the whole list leaving at once). Writers only
        (the core lock held), and no reader without the lock meanwhile: the caller is the
        message thread, the only such reader. */
    void clear();

    /** One more than the highest identifier an entry was ever made for. */
    size_t capacity() const noexcept { return numBlocks.load (std::memory_order_acquire) * entriesPerBlock; }

    ListedJobTable (const ListedJobTable&) = delete;
    ListedJobTable& operator= (const ListedJobTable&) = delete;

private:
    std::array<std::atomic<std::atomic<Job*>*>, maxBlocks> blocks {};
    std::atomic<size_t> numBlocks { 0 };
};
