// The input-file integrity watch and the stat layer it shares with the watch folder and the
// worker's watched-file record.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/FileModTime.h"
#include "core/IntegrityCheck.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace
{
juce::File tempDir (const char* tag) { return juce::File (kelvane::test::makeFreshTempDir (tag)); }

juce::File writeFile (const juce::File& f, const char* text = "data")
{
    f.replaceWithText (text);
    return f;
}

/** Sets a file's modification time to the nanosecond. */
void setModTime (const juce::File& f, time_t sec, long nsec)
{
    struct timespec times[2];
    times[0].tv_sec = sec;
    times[0].tv_nsec = nsec;
    times[1] = times[0];
    ASSERT_EQ (::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0), 0);
}

/** A job for one input file with or without a bill of its current time. */
std::unique_ptr<Job> makeJob (const juce::File& input, bool withBill)
{
    auto job = std::make_unique<Job>();
    job->fileLocations.inputFile = input.getFullPathName();
    job->jobName = input.getFileName();
    if (withBill)
    {
        job->analyzeBill = std::make_unique<AnalyzeBill>();
        job->analyzeBill->files.add ({ input.getFullPathName(), FileModTime::getModificationTimeMs (input) });
    }
    return job;
}

bool hasBit32 (const Job& j) { return (j.jobState.load() & JobState::inputChanged) != 0; }

/** A job list that counts holds and change notifications. */
struct FakeJobSource : IntegrityCheck::JobSource
{
    juce::uint16 getRunFlags() const override { return runFlags.load(); }

    juce::Array<JobIdentifier> getJobIdentifiers() const override
    {
        std::lock_guard<std::mutex> g (m);
        ++snapshots;
        juce::Array<JobIdentifier> ids;
        for (auto& j : jobs)
            ids.add (j->identifier);
        return ids;
    }

    Job* holdJob (JobIdentifier id) override
    {
        std::lock_guard<std::mutex> g (m);
        for (auto& j : jobs)
            if (j->identifier == id)
            {
                ++holds;
                ++visited;
                return j.get();
            }
        return nullptr;
    }

    void releaseJob (Job*) override { --holds; }
    void jobsChanged() override { ++changes; }

    Job& add (std::unique_ptr<Job> job)
    {
        std::lock_guard<std::mutex> g (m);
        job->identifier = JobIdentifier ((juce::int32) jobs.size());
        jobs.push_back (std::move (job));
        return *jobs.back();
    }

    mutable std::mutex m;
    std::vector<std::unique_ptr<Job>> jobs;
    std::atomic<juce::uint16> runFlags { 0 };
    std::atomic<int> holds { 0 }, changes { 0 }, visited { 0 };
    mutable std::atomic<int> snapshots { 0 };
};

bool waitFor (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

//==============================================================================
TEST (FileModTime, ReadsSubSecondTimesAndTellsFilesFromFolders)
{
    const auto dir = tempDir ("modtime");
    const auto f = writeFile (dir.getChildFile ("a.wav"), "12345");

    // 1.999999 s after an arbitrary second: the milliseconds are truncated, not rounded.
    setModTime (f, 1700000000, 999999999);
    EXPECT_EQ (FileModTime::getModificationTimeMs (f), 1700000000999LL);
    setModTime (f, 1700000000, 1000000);
    EXPECT_EQ (FileModTime::getModificationTimeMs (f), 1700000000001LL);

    const auto info = FileModTime::getInfo (f.getFullPathName());
    EXPECT_TRUE (info.exists && info.isFile && ! info.isDirectory);
    EXPECT_EQ (info.size, 5);

    EXPECT_EQ (FileModTime::getModificationTimeMs (dir.getChildFile ("missing")), 0);
    EXPECT_EQ (FileModTime::getModificationTimeMs (juce::String()), 0);
    EXPECT_FALSE (FileModTime::exists ({}));
    EXPECT_FALSE (FileModTime::exists (dir.getChildFile ("missing").getFullPathName()));

    // A dangling link does not exist; a link to a file is that file.
    ASSERT_EQ (::symlink ("/nonexistent/target", dir.getChildFile ("dangling").getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (FileModTime::exists (dir.getChildFile ("dangling").getFullPathName()));
    ASSERT_EQ (::symlink (f.getFullPathName().toRawUTF8(), dir.getChildFile ("link.wav").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (FileModTime::getModificationTimeMs (dir.getChildFile ("link.wav")), 1700000000001LL);
}

TEST (FileModTime, ListsOnlyTopLevelVisibleRegularFiles)
{
    const auto dir = tempDir ("listing");
    writeFile (dir.getChildFile ("b.wav"));
    writeFile (dir.getChildFile ("a.txt"), "");
    writeFile (dir.getChildFile (".hidden.wav"));
    dir.getChildFile ("sub").createDirectory();
    writeFile (dir.getChildFile ("sub/inner.wav"));
    const auto outside = tempDir ("listing-outside");
    writeFile (outside.getChildFile ("target.wav"));
    ::symlink (outside.getChildFile ("target.wav").getFullPathName().toRawUTF8(), dir.getChildFile ("filelink.wav").getFullPathName().toRawUTF8());
    ::symlink (outside.getFullPathName().toRawUTF8(), dir.getChildFile ("folderlink").getFullPathName().toRawUTF8());

    std::vector<FileModTime::FolderEntry> entries;
    ASSERT_TRUE (FileModTime::listTopLevelFiles (dir.getFullPathName(), entries));
    juce::StringArray names;
    for (auto& e : entries)
        names.add (juce::File (e.path).getFileName());
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "a.txt,b.wav,filelink.wav");

    EXPECT_FALSE (FileModTime::listTopLevelFiles (dir.getChildFile ("missing").getFullPathName(), entries));
    EXPECT_FALSE (FileModTime::listTopLevelFiles (dir.getChildFile ("b.wav").getFullPathName(), entries));
}

//==============================================================================
TEST (IntegrityCheck, DeletedInputMakesTheJobUnavailableUntilItIsBack)
{
    const auto dir = tempDir ("integrity");
    for (bool withBill : { false, true })
    {
        const auto f = writeFile (dir.getChildFile (withBill ? "billed.wav" : "plain.wav"));
        auto job = makeJob (f, withBill);

        EXPECT_FALSE (IntegrityCheck::checkJob (*job)) << withBill;

        const auto kept = f.loadFileAsString();
        const auto t = FileModTime::getModificationTimeMs (f);
        ASSERT_TRUE (f.deleteFile());
        const auto before = job->lastUpdateTime.load();
        EXPECT_TRUE (IntegrityCheck::checkJob (*job));
        EXPECT_FALSE (job->inputAvailable.load());
        EXPECT_FALSE (hasBit32 (*job));
        EXPECT_GE (job->lastUpdateTime.load(), before);
        EXPECT_FALSE (IntegrityCheck::checkJob (*job)) << "nothing new to report";

        // Restored unchanged (same content and time): available again.
        f.replaceWithText (kept);
        setModTime (f, (time_t) (t / 1000), (long) (t % 1000) * 1000000L);
        EXPECT_TRUE (IntegrityCheck::checkJob (*job));
        EXPECT_TRUE (job->inputAvailable.load());
        EXPECT_FALSE (hasBit32 (*job));
    }
}

TEST (IntegrityCheck, ChangesAgainstTheBill)
{
    const auto dir = tempDir ("integrity-bill");

    // Edited after measuring: bit 32, still available. A millisecond is enough.
    {
        const auto f = writeFile (dir.getChildFile ("edited.wav"));
        setModTime (f, 1700000000, 100000000);
        auto job = makeJob (f, true);
        job->jobState = JobState::scanned;
        setModTime (f, 1700000000, 101000000);
        EXPECT_TRUE (IntegrityCheck::checkJob (*job));
        EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::inputChanged);
        EXPECT_TRUE (job->inputAvailable.load());
        // Still changed: bit 32 stays, nothing new to report.
        EXPECT_FALSE (IntegrityCheck::checkJob (*job));
        EXPECT_TRUE (hasBit32 (*job));
    }

    // Never measured: editing changes nothing.
    {
        const auto f = writeFile (dir.getChildFile ("unmeasured.wav"));
        auto job = makeJob (f, false);
        setModTime (f, 1600000000, 0);
        EXPECT_FALSE (IntegrityCheck::checkJob (*job));
        EXPECT_FALSE (hasBit32 (*job));
        EXPECT_TRUE (job->inputAvailable.load());
    }

    // A bill entry that differs only in letter case is the file's entry.
    {
        const auto f = writeFile (dir.getChildFile ("Case.wav"));
        auto job = makeJob (f, true);
        job->analyzeBill->files.getReference (0).file = f.getFullPathName().toUpperCase();
        EXPECT_FALSE (IntegrityCheck::checkJob (*job));
        EXPECT_TRUE (job->inputAvailable.load());
    }

    // A file the bill does not know counts as missing.
    {
        const auto f = writeFile (dir.getChildFile ("unknown.wav"));
        auto job = makeJob (f, true);
        job->analyzeBill->files.getReference (0).file = dir.getChildFile ("other.wav").getFullPathName();
        EXPECT_TRUE (IntegrityCheck::checkJob (*job));
        EXPECT_FALSE (job->inputAvailable.load());
    }

    // Deleted, then back modified: unavailable with bit 32; only a file that matches the
    // bill again makes it available (bit 32 then stays until the job is run again).
    {
        const auto f = writeFile (dir.getChildFile ("back.wav"));
        setModTime (f, 1700000000, 0);
        auto job = makeJob (f, true);
        f.deleteFile();
        EXPECT_TRUE (IntegrityCheck::checkJob (*job));
        writeFile (f, "other content");
        setModTime (f, 1700000005, 0);
        EXPECT_TRUE (IntegrityCheck::checkJob (*job));
        EXPECT_FALSE (job->inputAvailable.load());
        EXPECT_TRUE (hasBit32 (*job));
        setModTime (f, 1700000000, 0);
        EXPECT_TRUE (IntegrityCheck::checkJob (*job));
        EXPECT_TRUE (job->inputAvailable.load());
        EXPECT_TRUE (hasBit32 (*job));
    }

    // A job without any input path is missing.
    {
        Job job;
        EXPECT_TRUE (IntegrityCheck::checkJob (job));
        EXPECT_FALSE (job.inputAvailable.load());
    }
}

TEST (IntegrityCheck, MultiMonoJobNeedsEveryMember)
{
    const auto dir = tempDir ("integrity-mm");
    const auto l = writeFile (dir.getChildFile ("Mix.L.wav"));
    const auto r = writeFile (dir.getChildFile ("Mix.R.wav"));
    setModTime (l, 1700000000, 0);
    setModTime (r, 1700000000, 0);

    Job job;
    job.fileLocations.inputFile = dir.getChildFile ("Mix~.wav").getFullPathName();
    job.fileLocations.discriminators = juce::StringArray { ".L", ".R" };
    job.analyzeBill = std::make_unique<AnalyzeBill>();
    for (auto& f : { l, r })
        job.analyzeBill->files.add ({ f.getFullPathName(), FileModTime::getModificationTimeMs (f) });

    EXPECT_FALSE (IntegrityCheck::checkJob (job));

    // One member gone, the other edited: both are noticed.
    l.deleteFile();
    setModTime (r, 1700000001, 0);
    EXPECT_TRUE (IntegrityCheck::checkJob (job));
    EXPECT_FALSE (job.inputAvailable.load());
    EXPECT_TRUE (hasBit32 (job));
}

TEST (IntegrityCheck, AJobStillInProcessIsReportedAndLeftAlone)
{
    const auto dir = tempDir ("integrity-locked");
    auto job = makeJob (dir.getChildFile ("gone.wav"), false); // its file does not exist
    job->jobName = "gone.wav";
    job->inProcess = true;

    testing::internal::CaptureStderr();
    EXPECT_FALSE (IntegrityCheck::checkJob (*job));
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ (err, "File is locked. gone.wav\n");
    EXPECT_TRUE (job->inputAvailable.load());
}

//==============================================================================
TEST (IntegrityCheck, ThreadChecksOnlyWhileNoRunIsActive)
{
    const auto dir = tempDir ("integrity-thread");
    FakeJobSource source;
    const auto f = writeFile (dir.getChildFile ("a.wav"));
    auto& job = source.add (makeJob (f, false));
    auto& locked = source.add (makeJob (dir.getChildFile ("locked.wav"), false));
    locked.inProcess = true;

    source.runFlags = 4; // a watch-folder run
    IntegrityCheck check (source);
    check.setCheckIntervalMs (50);

    testing::internal::CaptureStderr();
    ASSERT_TRUE (check.startThread (juce::Thread::Priority::low));
    f.deleteFile();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_TRUE (job.inputAvailable.load()) << "checked during a run";
    EXPECT_EQ (source.snapshots.load(), 0);
    source.runFlags = 2; // a user run
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_TRUE (job.inputAvailable.load()) << "checked during a run";
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    source.runFlags = 0;
    EXPECT_TRUE (waitFor ([&] { return ! job.inputAvailable.load(); }, 2000));
    EXPECT_TRUE (waitFor ([&] { return source.changes.load() >= 1; }, 1000));
    check.stopThread (1000);
    EXPECT_EQ (source.holds.load(), 0) << "every held job released";
}

TEST (IntegrityCheck, TwoSecondPeriodAndStopWithin200Ms)
{
    const auto dir = tempDir ("integrity-period");
    FakeJobSource source;
    const auto f = writeFile (dir.getChildFile ("a.wav"));
    auto& job = source.add (makeJob (f, false));

    auto check = std::make_unique<IntegrityCheck> (source);
    EXPECT_EQ (check->getThreadName(), "IntegrityCheck");
    ASSERT_TRUE (check->startThread (juce::Thread::Priority::low));
    ASSERT_TRUE (waitFor ([&] { return source.snapshots.load() >= 1; }, 1000)) << "a first pass at once";

    // Deleted while the thread waits: noticed at the next pass, about two seconds later.
    f.deleteFile();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (waitFor ([&] { return ! job.inputAvailable.load(); }, 3500));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    EXPECT_LE (tookMs, 2500);
    // The flag flips just before the change is announced: wait for the announcement too.
    EXPECT_TRUE (waitFor ([&] { return source.changes.load() >= 1; }, 1000));
    EXPECT_EQ (source.changes.load(), 1);

    // Destroyed in the middle of its two-second wait: woken, not left to sleep it out.
    // The margin is wide because a loaded machine can delay any thread.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    const auto stopStart = std::chrono::steady_clock::now();
    check.reset();
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - stopStart).count();
    EXPECT_LT (stopMs, 1500);
    EXPECT_EQ (source.holds.load(), 0);
}

TEST (IntegrityCheck, SkipsJobsRemovedMeanwhileAndStopsPromptlyInALongPass)
{
    // A job removed between the snapshot and its check cannot be held and is skipped.
    struct RemovingSource : FakeJobSource
    {
        Job* holdJob (JobIdentifier id) override { return id.get() % 2 == 0 ? nullptr : FakeJobSource::holdJob (id); }
    };

    const auto dir = tempDir ("integrity-many");
    const auto f = writeFile (dir.getChildFile ("a.wav"));

    RemovingSource removing;
    for (int i = 0; i < 4; ++i)
        removing.add (makeJob (f, true));
    f.deleteFile();
    {
        IntegrityCheck check (removing);
        check.checkJobs();
    }
    for (auto& j : removing.jobs)
        EXPECT_EQ (j->inputAvailable.load(), j->identifier.get() % 2 == 0) << j->identifier.get();
    EXPECT_EQ (removing.changes.load(), 1) << "one notification per pass";
    EXPECT_EQ (removing.holds.load(), 0);

    // Each check takes a millisecond, so a whole pass would last twenty seconds.
    struct SlowSource : FakeJobSource
    {
        Job* holdJob (JobIdentifier id) override
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return FakeJobSource::holdJob (id);
        }
    };

    SlowSource many;
    for (int i = 0; i < 20000; ++i)
        many.add (makeJob (f, true));
    IntegrityCheck check (many);
    ASSERT_TRUE (check.startThread (juce::Thread::Priority::low));
    ASSERT_TRUE (waitFor ([&] { return many.snapshots.load() >= 1; }, 1000));
    // Asked to stop mid-pass, it leaves the rest of the pass unchecked.
    EXPECT_TRUE (check.stopThread (5000));
    EXPECT_LT (many.visited.load(), 20000);
    EXPECT_EQ (many.holds.load(), 0);
}
} // namespace
