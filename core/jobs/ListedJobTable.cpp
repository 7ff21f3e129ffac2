/*
 * Writer side of the block table: set makes a block of null entries on first need and publishes it
 * before storing into it, and clear frees every block below the high-water count.
 */
#include "core/jobs/ListedJobTable.h"

ListedJobTable::~ListedJobTable()
{
    for (auto& b : blocks)
        delete[] b.load (std::memory_order_relaxed);
}

bool ListedJobTable::set (juce::int32 identifier, Job* job)
{
    if (identifier < 0 || (size_t) identifier / entriesPerBlock >= maxBlocks)
        return false;
    const auto i = (size_t) identifier;
    auto& slot = blocks[i / entriesPerBlock];
    auto* block = slot.load (std::memory_order_relaxed);
    if (block == nullptr)
    {
        // Clearing an entry whose block was never made needs no block, because get already returns
        // null there.
        if (job == nullptr)
            return true;
        block = new std::atomic<Job*>[entriesPerBlock];
        for (size_t k = 0; k < entriesPerBlock; ++k)
            block[k].store (nullptr, std::memory_order_relaxed);
        slot.store (block, std::memory_order_release);
        // numBlocks only grows here: for example, identifier 5000 lies in block 1, so numBlocks
        // becomes 2 and capacity() reports 8192.
        if (numBlocks.load (std::memory_order_relaxed) < i / entriesPerBlock + 1)
            numBlocks.store (i / entriesPerBlock + 1, std::memory_order_release);
    }
    block[i % entriesPerBlock].store (job, std::memory_order_release);
    return true;
}

void ListedJobTable::clear()
{
    for (size_t i = 0, n = numBlocks.load (std::memory_order_relaxed); i < n; ++i)
        delete[] blocks[i].exchange (nullptr, std::memory_order_acq_rel);
    numBlocks.store (0, std::memory_order_release);
}
