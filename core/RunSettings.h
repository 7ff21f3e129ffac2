#pragma once
// The core's settings that its parts read: set on the message thread (the preferences, the
// stored state), read by the import thread, the scheduler and the workers' hand-backs. Each
// is an atomic of its own; no lock. Owned by Core, which stores and restores them.
#include <atomic>

struct RunSettings
{
    std::atomic<int> numLogicalProcessors { 1 };
    std::atomic<int> numParallelWorkers { 1 };
    std::atomic<bool> numOfWorkersAreRestricted { false };
    std::atomic<bool> normalising { false };
    std::atomic<bool> disableSavingCompliantsOnScan { false };
    std::atomic<bool> detectMultiMonoFiles { true };
    std::atomic<bool> openSummaryWhenProcessingHasFinished { true };
    std::atomic<bool> watchfolderEnabled { false };
};
