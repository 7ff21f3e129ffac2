// The job change log: which jobs changed since a reader last looked, each once, oldest change
// first, for any number of readers; departures; and stamps from many threads at once (run
// under the thread sanitizer too).
#include "core/jobs/Job.h"
#include "core/jobs/JobChangeLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
std::vector<juce::int32> idsOf (const std::vector<JobChangeLog::Entry>& entries)
{
    std::vector<juce::int32> ids;
    for (auto& e : entries)
        ids.push_back (e.identifier);
    return ids;
}

using Ids = std::vector<juce::int32>;

TEST (JobChangeLog, EachReaderLearnsEveryJobChangedSinceItsLastLookOnceOldestFirst)
{
    JobChangeLog log;
    std::vector<std::unique_ptr<JobUpdateStamp>> stamps;
    for (int i = 0; i < 5; ++i)
    {
        stamps.push_back (std::make_unique<JobUpdateStamp>());
        log.attach (*stamps.back(), i, 1000 + i);
    }

    std::vector<JobChangeLog::Entry> seen;
    juce::uint64 a = log.collectChangesSince (0, seen); // reader a: every job, as attached
    EXPECT_EQ (idsOf (seen), (Ids { 0, 1, 2, 3, 4 }));
    EXPECT_EQ (seen[3].serial, 1003u);
    juce::uint64 b = a; // reader b starts where a is

    *stamps[3] = 1;
    *stamps[1] = 2;
    *stamps[3] = 3; // again: once, at its latest place
    seen.clear();
    a = log.collectChangesSince (a, seen);
    EXPECT_EQ (idsOf (seen), (Ids { 1, 3 }));

    seen.clear();
    a = log.collectChangesSince (a, seen);
    EXPECT_TRUE (seen.empty()) << "nothing changed since";

    *stamps[0] = 4;
    seen.clear();
    b = log.collectChangesSince (b, seen); // b has not looked since the start
    EXPECT_EQ (idsOf (seen), (Ids { 1, 3, 0 }));

    // A departure is reported to readers that have not seen it; later changes of the
    // departed stamp are not.
    std::vector<JobChangeLog::Entry> departed;
    bool lost = true;
    log.detach (*stamps[1]);
    *stamps[1] = 5;
    seen.clear();
    a = log.collectChangesSince (a, seen, departed, lost);
    EXPECT_EQ (idsOf (seen), (Ids { 0 })); // changed after a's last look; 1 is no longer logged
    EXPECT_EQ (idsOf (departed), (Ids { 1 }));
    EXPECT_FALSE (lost);
    EXPECT_EQ (log.size(), 4u);

    // A stamp deleted while linked leaves the log as a departure too.
    stamps[2].reset();
    departed.clear();
    seen.clear();
    log.collectChangesSince (a, seen, departed, lost);
    EXPECT_EQ (idsOf (departed), (Ids { 2 }));
    EXPECT_EQ (log.size(), 3u);
    EXPECT_GE (b, 1u);
}

TEST (JobChangeLog, AReaderThatMissedForgottenDeparturesIsToldSo)
{
    JobChangeLog log;
    std::vector<std::unique_ptr<JobUpdateStamp>> stamps;
    for (int i = 0; i < 3000; ++i)
    {
        stamps.push_back (std::make_unique<JobUpdateStamp>());
        log.attach (*stamps.back(), i, 1);
    }
    const auto start = log.getSequence();
    for (int i = 0; i < 2990; ++i)
        log.detach (*stamps[(size_t) i]);

    std::vector<JobChangeLog::Entry> seen, departed;
    bool lost = false;
    const auto now = log.collectChangesSince (start, seen, departed, lost);
    EXPECT_TRUE (lost) << "more departures than are remembered";
    EXPECT_GE (departed.size(), 1024u);

    departed.clear();
    log.detach (*stamps[2995]);
    log.collectChangesSince (now, seen, departed, lost);
    EXPECT_FALSE (lost);
    EXPECT_EQ (idsOf (departed), (Ids { 2995 }));
}

// Writers stamp jobs (and jobs come and go) while a reader follows the log. Whenever the
// reader has looked after a writer's last stamp, it has learnt of that stamp: the count it
// reads for each job reported then is the job's final count.
TEST (JobChangeLog, AReaderMissesNoStampOfWritersOnOtherThreads)
{
    JobChangeLog log;
    constexpr int numJobs = 64;
    std::vector<std::unique_ptr<JobUpdateStamp>> stamps;
    for (int i = 0; i < numJobs; ++i)
    {
        stamps.push_back (std::make_unique<JobUpdateStamp>());
        log.attach (*stamps.back(), i, 1);
    }

    std::vector<juce::uint64> lastSeen ((size_t) numJobs, 0);
    juce::uint64 position = 0;
    auto look = [&] {
        std::vector<JobChangeLog::Entry> seen;
        position = log.collectChangesSince (position, seen);
        for (auto& e : seen)
            lastSeen[(size_t) e.identifier] = stamps[(size_t) e.identifier]->getChangeCount();
    };

    std::atomic<bool> stop { false };
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back ([&, w] {
            juce::Random random (w + 7);
            for (int n = 0; n < 20000 && ! stop; ++n)
                *stamps[(size_t) random.nextInt (numJobs)] = n;
        });
    for (int n = 0; n < 2000; ++n)
        look();
    stop = true;
    for (auto& t : writers)
        t.join();
    look();

    for (int i = 0; i < numJobs; ++i)
        EXPECT_EQ (lastSeen[(size_t) i], stamps[(size_t) i]->getChangeCount()) << "job " << i;
}
} // namespace
