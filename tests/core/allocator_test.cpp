// The allocator the programs link, as the engine tunes it at start-up: the memory a removal
// freed goes back to the system once its last job is deleted, with the C library's allocator
// (trimmed) and with jemalloc (every arena purged) alike; the C library's keeps no fast bins
// of freed small blocks. The sanitizer builds bring an allocator of their own, which keeps
// freed blocks in quarantine: those tests have nothing to see there, and say so; that the
// removal asks the C library for its trim is seen in every build without jemalloc.
#include "tests/core/CoreTestSupport.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace coretest;

namespace
{
std::atomic<int> trimsAsked { 0 };
} // namespace

// Stands before the C library's for the program's calls: counts them, then trims.
extern "C" int malloc_trim (size_t pad)
{
    ++trimsAsked;
    using Trim = int (*) (size_t);
    static const auto next = reinterpret_cast<Trim> (::dlsym (RTLD_NEXT, "malloc_trim"));
    return next != nullptr ? next (pad) : 0;
}

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* sanitizerAllocator = "the sanitizer's allocator serves this build";
#else
constexpr const char* sanitizerAllocator = nullptr;
#endif

/** Whether jemalloc serves this process (its control call is there). */
bool jemallocServes()
{
    return ::dlsym (RTLD_DEFAULT, "mallctl") != nullptr;
}

/** The process's resident memory. */
juce::int64 residentBytes()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", "");
    return fields[1].getLargeIntValue() * (juce::int64) ::sysconf (_SC_PAGESIZE);
}

using AllocatorTest = CoreFixture;
} // namespace

TEST_F (AllocatorTest, TheProgramsRunTheAllocatorTheBuildChose)
{
#if KELVANE_EXPECTS_JEMALLOC
    EXPECT_TRUE (jemallocServes()) << "built with jemalloc, but the C library's allocator serves the program";
#else
    EXPECT_FALSE (jemallocServes()) << "built without jemalloc, but it serves the program";
#endif
}

TEST_F (AllocatorTest, WhatARemovalFreedGoesBackToTheSystemOnceItsLastJobIsDeleted)
{
    if (sanitizerAllocator != nullptr)
        GTEST_SKIP() << sanitizerAllocator;

    // Jobs holding 64 MB between them in blocks of 64 KB (taken from the heap, not mapped one
    // by one), removed over several slices of deletion.
    constexpr int numJobs = 1024;
    constexpr size_t blockBytes = 64 * 1024;
    juce::Array<JobIdentifier> ids;
    std::vector<char> text (blockBytes);
    for (int i = 0; i < numJobs; ++i)
    {
        auto* job = new Job();
        std::memset (text.data(), 'a' + i % 26, text.size());
        {
            const juce::ScopedLock jl (job->lock);
            job->failureReason = juce::String (text.data(), text.size());
        }
        core->getJobList().addJob (job);
        ids.add (job->identifier);
    }
    ASSERT_GT (numJobs, Core::removedJobsDeletedPerTurn);
    // A block made after the jobs and kept: what they free lies below the heap's top, where
    // only an explicit trim gives it back.
    auto kept = std::make_unique<char[]> (blockBytes);
    std::memset (kept.get(), 1, blockBytes);
    ASSERT_TRUE (flushMessages());
    auto& reports = core->getReports();
    ASSERT_TRUE (pumpUntil ([&] { return reports.getNumPendingTasks() == 0; }));
    const int releasesBefore = reports.getNumMemoryReleases();
    const auto residentWithTheJobs = residentBytes();

    core->removeJobs (ids);
    ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getNumRemovedJobs() == 0; }));
    ASSERT_TRUE (pumpUntil ([&] { return reports.getNumMemoryReleases() > releasesBefore && reports.getNumPendingTasks() == 0; }))
        << "nothing given back after the removal";

    const auto givenBack = residentWithTheJobs - residentBytes();
    const auto held = (juce::int64) (numJobs * blockBytes);
    EXPECT_GT (givenBack, held * 3 / 4) << "of " << held / 1024 << " KB freed, " << givenBack / 1024 << " KB went back to the system ("
                                        << (jemallocServes() ? "jemalloc" : "the C library's allocator") << ")";
}

TEST_F (AllocatorTest, WithoutJemallocARemovalAsksTheCLibraryToGiveBackWhatItFreed)
{
    if (jemallocServes())
        GTEST_SKIP() << "jemalloc serves this build";

    juce::Array<JobIdentifier> ids;
    for (int i = 0; i < 3; ++i)
    {
        auto* job = new Job();
        core->getJobList().addJob (job);
        ids.add (job->identifier);
    }
    ASSERT_TRUE (flushMessages());
    auto& reports = core->getReports();
    ASSERT_TRUE (pumpUntil ([&] { return reports.getNumPendingTasks() == 0; }));
    const int releasesBefore = reports.getNumMemoryReleases();
    const int trimsBefore = trimsAsked.load();

    core->removeJobs (ids);
    ASSERT_TRUE (pumpUntil ([&] { return reports.getNumMemoryReleases() > releasesBefore && reports.getNumPendingTasks() == 0; }))
        << "nothing given back after the removal";
    EXPECT_EQ (trimsAsked.load() - trimsBefore, reports.getNumMemoryReleases() - releasesBefore)
        << "the C library was not asked to give back what the removal freed";
}

TEST_F (AllocatorTest, TheCLibrarysAllocatorKeepsNoFastBinsOfFreedSmallBlocks)
{
    if (sanitizerAllocator != nullptr)
        GTEST_SKIP() << sanitizerAllocator;
    if (jemallocServes())
        GTEST_SKIP() << "jemalloc serves this build";

    // Freed small blocks are merged as they are freed: the deletion of a long list's jobs does
    // not end in one merge of all of them on the message thread.
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 10000; ++i)
        blocks.push_back (std::make_unique<char[]> (48));
    for (size_t i = 0; i < blocks.size(); i += 2)
        blocks[i].reset();
    EXPECT_EQ (::mallinfo2().fsmblks, 0u) << "freed small blocks wait in the fast bins";
}
