// The job record: initial values, done state, sort order and cleanup on destruction.
#include <gtest/gtest.h>

#include "core/jobs/Job.h"
#include "tests/support/TestSupport.h"

#include <set>
#include <thread>

namespace
{
// Builds a job whose duration is given in seconds at 48 kHz, so 10.0 seconds becomes 480000
// samples; the tests below vary one field at a time from these values.
std::unique_ptr<Job> makeJob (const char* name, juce::int64 added, double seconds, int state, int row)
{
    auto job = std::make_unique<Job>();
    job->jobName = juce::String::fromUTF8 (name);
    job->addedTime = added;
    job->streamInfo.sampleRate = 48000.0;
    job->streamInfo.lengthInSamples = (juce::int64) (seconds * 48000.0);
    job->jobState = state;
    job->rowIndex = row;
    return job;
}
} // namespace

TEST (JobRecord, StartsAsTheImportExpects)
{
    // Taken before the job is built, so a last update time stamped at construction can be no
    // earlier than this.
    const auto before = juce::Time::currentTimeMillis();
    Job job;
    EXPECT_FALSE (job.identifier.isValid());
    EXPECT_EQ (job.identifier.get(), -1);
    EXPECT_EQ (job.jobState.load(), 0);
    EXPECT_TRUE (job.inputAvailable.load());
    EXPECT_FALSE (job.errorsOccured.load() || job.normalise.load() || job.inProcess.load() || job.isWatchfolderJob.load());
    EXPECT_EQ (job.source, nullptr);
    EXPECT_EQ (job.profile, nullptr);
    EXPECT_EQ (job.analyzeBill, nullptr);
    EXPECT_TRUE (job.groupingRule.isEmpty());
    EXPECT_EQ (job.inputResults.numChannels, -1);
    EXPECT_EQ (job.outputResults.il, ResultHolder::clearedLoudness);
    EXPECT_TRUE (job.resultFields.isEmpty());
    EXPECT_GE (job.lastUpdateTime.load(), before);
}

TEST (JobRecord, DoneDependsOnTheKindOfRun)
{
    struct Case
    {
        int state;
        bool normalise;
        bool done;
    };
    // Each case gives a state, the normalise flag and the expected done result: 8 counts as done
    // only without normalise, 24 counts as done either way, and adding bit 32 to 8 leaves it done.
    const Case cases[] = {
        { 8, false, true },
        { 8, true, false },
        { 24, true, true },
        { 24, false, true },
        { 12, true, false },
        { 2, false, false },
        { 8 | 32, false, true },
        { 0, false, false },
    };
    for (auto& c : cases)
    {
        Job job;
        job.jobState = c.state;
        job.normalise = c.normalise;
        // The message names the state and flag of a failing case, since the loop otherwise hides
        // which row broke.
        EXPECT_EQ (isJobDone (job), c.done) << c.state << " normalise=" << c.normalise;
    }
}

TEST (JobRecord, CompareJobsByEachKey)
{
    // a is smaller than b under every key.
    const auto a = makeJob ("B-take", 100, 10.0, 8, 1);
    // b is larger in every field the keys read: added time 200 against 100, 20 against 10 seconds,
    // 'a' (0x61) against 'B' (0x42), state 24 against 8, and row 2 against 1.
    const auto b = makeJob ("a-take", 200, 20.0, 24, 2);
    for (int key = 1; key <= 5; ++key)
    {
        SCOPED_TRACE (key);
        EXPECT_LT (compareJobs ({ key, true }, *a, *b), 0);
        EXPECT_GT (compareJobs ({ key, true }, *b, *a), 0);
        // The second value of the sort key is the direction: false flips the sign of the same
        // comparison.
        EXPECT_GT (compareJobs ({ key, false }, *a, *b), 0);
        EXPECT_EQ (compareJobs ({ key, true }, *a, *a), 0);
    }
    // Keys outside 1 to 5 give 0 for any pair, so they never reorder.
    EXPECT_EQ (compareJobs ({ 0, true }, *a, *b), 0);
    EXPECT_EQ (compareJobs ({ 6, false }, *a, *b), 0);

    // Equal durations compare equal; a stream without a sample rate counts as no duration.
    const auto sameLength = makeJob ("x", 0, 10.0, 0, 0);
    sameLength->streamInfo.sampleRate = 96000.0;
    sameLength->streamInfo.lengthInSamples = 960000;
    // 960000 samples at 96 kHz and 480000 at 48 kHz are both 10 seconds, so duration is compared
    // in seconds, not samples.
    EXPECT_EQ (compareJobs ({ 2, true }, *a, *sameLength), 0);
    const auto noRate = makeJob ("y", 0, 0.0, 0, 0);
    noRate->streamInfo.sampleRate = 0.0;
    noRate->streamInfo.lengthInSamples = 0;
    EXPECT_LT (compareJobs ({ 2, true }, *noRate, *a), 0);
    EXPECT_EQ (compareJobs ({ 2, true }, *noRate, *noRate), 0);

    // Code points, not letters: "Z" (0x5A) < "a" (0x61) < "é" (0xE9).
    const auto z = makeJob ("Z", 0, 1, 0, 0), e = makeJob ("\xc3\xa9", 0, 1, 0, 0);
    EXPECT_LT (compareJobs ({ 3, true }, *z, *b), 0);
    EXPECT_LT (compareJobs ({ 3, true }, *b, *e), 0);
}

TEST (JobRecord, SortJobsOrdersOwningAndRawLists)
{
    std::vector<std::unique_ptr<Job>> owned;
    // Rows are shuffled so that only sorting by key 5 can produce 0 to 4 in order.
    const int rows[] = { 4, 0, 3, 1, 2 };
    for (int r : rows)
        owned.push_back (makeJob ("j", 0, 1, 0, r));

    sortJobs (owned.begin(), owned.end(), { 5, true });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (owned[(size_t) i]->rowIndex.load(), i);

    juce::Array<Job*> raw;
    for (auto& j : owned)
        raw.add (j.get());
    // The same sort works on a juce::Array of raw pointers; descending order gives rows 4 down to
    // 0.
    sortJobs (raw.begin(), raw.end(), { 5, false });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (raw[i]->rowIndex.load(), 4 - i);

    sortJobs (raw.begin(), raw.end(), { 42, true }); // unknown key: any order, no failure
    EXPECT_EQ (raw.size(), 5);

    // Names: capital B before small a.
    std::vector<std::unique_ptr<Job>> named;
    named.push_back (makeJob ("apple", 0, 1, 0, 0));
    named.push_back (makeJob ("Banana", 0, 1, 0, 1));
    sortJobs (named.begin(), named.end(), { 3, true });
    EXPECT_EQ (named[0]->jobName, "Banana");
}

TEST (JobRecord, SortingWhileWorkersChangeStatesStaysSafe)
{
    // Workers change jobState while the table sorts by it; the sort must still terminate
    // with every job present exactly once.
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < 200; ++i)
        jobs.push_back (makeJob ("j", i, 1, i % 7, i));

    std::atomic<bool> stop { false };
    std::thread worker ([&] {
        // (s * 5 + 3) % 97 keeps each state between 0 and 96 while changing it on every pass; the
        // round cap ends the worker even if stop is never seen.
        for (int round = 0; ! stop.load() && round < 200000; ++round)
            for (auto& j : jobs)
                j->jobState = (j->jobState.load() * 5 + 3) % 97;
    });

    std::vector<Job*> view;
    for (auto& j : jobs)
        view.push_back (j.get());
    for (int round = 0; round < 200; ++round)
        sortJobs (view.begin(), view.end(), { 4, round % 2 == 0 });
    stop = true;
    worker.join();

    // A set drops duplicate pointers, so a sort that lost or repeated a job under changing keys
    // would leave fewer than 200 entries.
    std::set<Job*> unique (view.begin(), view.end());
    EXPECT_EQ (unique.size(), jobs.size());
}

TEST (JobRecord, DestroyingAJobDeletesItsTemporaryFiles)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("jobtemp"));
    const auto t1 = dir.getChildFile ("temp_abckelvTemp");
    ASSERT_TRUE (t1.create().wasOk());
    {
        Job job;
        job.fileLocations.temporaryOutputFiles.add (t1);
        job.fileLocations.temporaryOutputFiles.add (dir.getChildFile ("temp_gonekelvTemp")); // already gone
    }
    // The file that was already gone must not keep the destructor from deleting the one that
    // exists.
    EXPECT_FALSE (t1.exists());
}
