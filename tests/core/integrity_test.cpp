// The input-file integrity watch and the stat layer it shares with the watch folder and the
// worker's watched-file record.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/files/FileModTime.h"
#include "core/watch/IntegrityCheck.h"
#include "tests/support/HostRequirement.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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
    EXPECT_TRUE (kelvane::test::pollUntil ([&] { return ! job.inputAvailable.load(); }, 2000));
    EXPECT_TRUE (kelvane::test::pollUntil ([&] { return source.changes.load() >= 1; }, 1000));
    check.stopThread (-1);
    EXPECT_EQ (source.holds.load(), 0) << "every held job released";
}

TEST (IntegrityCheck, AFirstPassAtOnceThenNotificationAndAStopThatWaits)
{
    const auto dir = tempDir ("integrity-period");
    FakeJobSource source;
    const auto f = writeFile (dir.getChildFile ("a.wav"));
    auto& job = source.add (makeJob (f, false));

    auto check = std::make_unique<IntegrityCheck> (source);
    EXPECT_EQ (check->getThreadName(), "IntegrityCheck");
    EXPECT_EQ (IntegrityCheck::checkIntervalMs, 2000);
    check->setCheckIntervalMs (3600 * 1000); // no interval's check can be what notices
    ASSERT_TRUE (check->startThread (juce::Thread::Priority::low));
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check->getNumChecks() >= 1; }, 10000)) << "a first pass at once";
    EXPECT_EQ (source.snapshots.load(), 1);
    KELVANE_REQUIRE_NOTIFICATION (check->usesNotification());

    // Deleted while the thread waits: noticed, and announced once.
    f.deleteFile();
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return ! job.inputAvailable.load(); }, 10000));
    // The flag flips just before the change is announced: wait for the announcement too.
    EXPECT_TRUE (kelvane::test::pollUntil ([&] { return source.changes.load() >= 1; }, 10000));
    EXPECT_EQ (source.changes.load(), 1);

    // Destroyed in the middle of its wait: woken and waited for (a hang fails the test's time
    // limit rather than a clock here, as a loaded machine may delay any thread).
    check.reset();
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
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return many.snapshots.load() >= 1; }, 1000));
    // Asked to stop mid-pass, it leaves the rest of the pass unchecked.
    EXPECT_TRUE (check.stopThread (-1));
    EXPECT_LT (many.visited.load(), 20000);
    EXPECT_EQ (many.holds.load(), 0);
}

//==============================================================================
/** Sets a file's modification time to these milliseconds since 1970. */
void setModTimeMs (const juce::File& f, juce::int64 ms)
{
    setModTime (f, (time_t) (ms / 1000), (long) (ms % 1000) * 1000000L);
}

/** A measured job: a bill of its file's present time. */
Job& addMeasured (FakeJobSource& source, const juce::File& input)
{
    auto& job = source.add (makeJob (input, true));
    job.jobState = JobState::scanned;
    return job;
}

/** Whether the job's marks are as expected. */
bool marked (const Job& job, bool available, bool changed)
{
    return job.inputAvailable.load() == available && hasBit32 (job) == changed;
}

/** A change made to the files, and the marks the check must then give the job. */
struct InputChange
{
    const char* what;
    std::function<void()> change;
    Job& job;
    bool available, changed;
};

/** Makes each change in turn and waits until the check has marked its job as expected. */
void expectEachChangeMarked (const std::vector<InputChange>& steps)
{
    for (auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        EXPECT_TRUE (kelvane::test::pollUntil ([&] { return marked (step.job, step.available, step.changed); }, 20000))
            << "available " << step.job.inputAvailable.load() << ", changed " << hasBit32 (step.job);
    }
}

// Every way a listed input can change, noticed through the file system's notification alone
// (the interval's checks are an hour apart): gone and back, written, replaced by a rename, its
// folder or a folder above it removed or renamed and back, written through another name of
// the file (a hard link), and a symbolic link's target written, gone and back. And a change
// costs a look at the jobs it concerns only.
TEST (IntegrityCheck, NotificationFollowsEveryWayAnInputChanges)
{
    const auto dir = tempDir ("integrity-notify");
    FakeJobSource source;
    const juce::int64 t0 = 1700000000000LL;
    // Put in place whole, with its time (as a restore does): a look between the write and the
    // setting of the time would find a changed file.
    const auto input = [&] (const char* path) {
        const auto f = dir.getChildFile (path);
        f.getParentDirectory().createDirectory();
        const auto part = writeFile (f.getSiblingFile (".part"));
        setModTimeMs (part, t0);
        EXPECT_EQ (::rename (part.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
        return f;
    };

    std::vector<Job*> bystanders;
    for (int i = 0; i < 40; ++i)
        bystanders.push_back (&source.add (makeJob (input (("many/b" + juce::String (i) + ".wav").toRawUTF8()), false)));
    auto& vanishing = addMeasured (source, input ("plain/vanish.wav"));
    auto& written = addMeasured (source, input ("plain/written.wav"));
    auto& replaced = addMeasured (source, input ("plain/replaced.wav"));
    auto& inRemovedFolder = addMeasured (source, input ("gone/sub/b.wav"));
    auto& inRenamedFolder = addMeasured (source, input ("moved/c.wav"));
    auto& belowRenamedFolder = addMeasured (source, input ("top/mid/d.wav"));
    const auto otherName = input ("elsewhere/other-name.wav");
    dir.getChildFile ("links").createDirectory();
    ASSERT_EQ (::link (otherName.getFullPathName().toRawUTF8(), dir.getChildFile ("links/hard.wav").getFullPathName().toRawUTF8()), 0);
    auto& hardLinked = addMeasured (source, dir.getChildFile ("links/hard.wav"));
    const auto target = input ("targets/t.wav");
    ASSERT_TRUE (target.createSymbolicLink (dir.getChildFile ("links/soft.wav"), true));
    auto& symLinked = addMeasured (source, dir.getChildFile ("links/soft.wav"));
    const auto numJobs = (juce::uint64) source.jobs.size();

    IntegrityCheck check (source);
    check.setCheckIntervalMs (3600 * 1000);
    ASSERT_TRUE (check.startThread (juce::Thread::Priority::low));
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumChecks() >= numJobs; }, 20000)) << "the first pass";
    KELVANE_REQUIRE_NOTIFICATION (check.usesNotification());
    EXPECT_GT (check.getNumWatchedFolders(), 0);
    EXPECT_EQ (check.getNumPolledFolders(), 0);

    // Two bystanders touched one after the other: two looks, not two passes.
    for (int i : { 3, 17 })
    {
        const auto before = check.getNumChecks();
        setModTimeMs (juce::File (bystanders[(size_t) i]->fileLocations.inputFile), t0 + 5);
        ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumChecks() > before; }, 20000)) << i;
    }
    EXPECT_EQ (check.getNumChecks(), numJobs + 2);

    const std::vector<InputChange> steps {
        { "deleted", [&] { dir.getChildFile ("plain/vanish.wav").deleteFile(); }, vanishing, false, false },
        { "back as it was", [&] { input ("plain/vanish.wav"); }, vanishing, true, false },
        { "written", [&] { dir.getChildFile ("plain/written.wav").appendText ("more"); }, written, true, true },
        { "replaced by a rename", [&] {
             const auto tmp = writeFile (dir.getChildFile ("plain/.replaced.tmp"), "new");
             setModTimeMs (tmp, t0 + 1000);
             ASSERT_TRUE (tmp.moveFileTo (dir.getChildFile ("plain/replaced.wav")));
         },
          replaced, true, true },
        { "its folder removed", [&] { ASSERT_TRUE (dir.getChildFile ("gone").deleteRecursively()); }, inRemovedFolder, false, false },
        { "its folder back", [&] { input ("gone/sub/b.wav"); }, inRemovedFolder, true, false },
        { "its folder renamed", [&] { ASSERT_TRUE (dir.getChildFile ("moved").moveFileTo (dir.getChildFile ("moved-away"))); }, inRenamedFolder, false, false },
        { "its folder renamed back", [&] { ASSERT_TRUE (dir.getChildFile ("moved-away").moveFileTo (dir.getChildFile ("moved"))); }, inRenamedFolder, true, false },
        { "a folder above renamed", [&] { ASSERT_TRUE (dir.getChildFile ("top").moveFileTo (dir.getChildFile ("top2"))); }, belowRenamedFolder, false, false },
        { "a folder above renamed back", [&] { ASSERT_TRUE (dir.getChildFile ("top2").moveFileTo (dir.getChildFile ("top"))); }, belowRenamedFolder, true, false },
        { "written through another name", [&] { setModTimeMs (otherName, t0 + 2000); }, hardLinked, true, true },
        { "a link's target gone", [&] { ASSERT_TRUE (target.deleteFile()); }, symLinked, false, false },
        { "a link's target back", [&] { input ("targets/t.wav"); }, symLinked, true, false },
        { "a link's target written", [&] { setModTimeMs (target, t0 + 3000); }, symLinked, true, true },
    };

    expectEachChangeMarked (steps);

    for (auto* b : bystanders)
        EXPECT_TRUE (marked (*b, true, false));
    check.stopThread (-1);
    EXPECT_EQ (source.holds.load(), 0);
}

// Where no watch can be set the inputs are checked each interval: without notification at
// all, every job; with folders refused (as beyond the system's watch limit, or on a network
// file system), the jobs of those folders, and a folder refused for the moment is watched once
// it can be.
TEST (IntegrityCheck, WhereNoWatchCanBeSetInputsAreCheckedEachInterval)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        const char* what[] = { "no notification", "every folder refused", "one folder refused" };
        SCOPED_TRACE (what[mode]);
        const auto dir = tempDir ("integrity-poll");
        FakeJobSource source;
        dir.getChildFile ("refused").createDirectory();
        dir.getChildFile ("fine").createDirectory();
        const auto polledInput = writeFile (dir.getChildFile ("refused/a.wav"));
        const auto watchedInput = writeFile (dir.getChildFile ("fine/b.wav"));
        auto& polledJob = source.add (makeJob (polledInput, false));
        auto& watchedJob = source.add (makeJob (watchedInput, false));

        std::atomic<bool> refusing { true };
        const auto refusedFolder = polledInput.getParentDirectory().getFullPathName();
        IntegrityCheck check (source);
        check.setCheckIntervalMs (20);
        if (mode == 0)
            check.setFileNotificationForTesting (false);
        else if (mode == 1)
            check.setWatchRefusalForTesting ([] (const juce::String&) { return true; });
        else
            check.setWatchRefusalForTesting ([&] (const juce::String& folder) { return refusing.load() && folder == refusedFolder; });
        ASSERT_TRUE (check.startThread (juce::Thread::Priority::low));
        ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumChecks() >= 2; }, 20000));
        if (mode > 0)
            KELVANE_REQUIRE_NOTIFICATION (check.usesNotification());

        if (mode == 0)
        {
            EXPECT_EQ (check.getNumWatchedFolders() + check.getNumPolledFolders(), 0);
        }
        else
        {
            EXPECT_GT (check.getNumPolledFolders(), 0);
            // Every folder refused, or just the one.
            EXPECT_EQ (mode == 1 ? check.getNumWatchedFolders() : check.getNumPolledFolders(), mode == 1 ? 0 : 1);
        }

        polledInput.deleteFile();
        watchedInput.deleteFile();
        EXPECT_TRUE (kelvane::test::pollUntil ([&] { return ! polledJob.inputAvailable.load() && ! watchedJob.inputAvailable.load(); }, 20000));
        writeFile (polledInput);
        writeFile (watchedInput);
        EXPECT_TRUE (kelvane::test::pollUntil ([&] { return polledJob.inputAvailable.load() && watchedJob.inputAvailable.load(); }, 20000));

        if (mode == 2)
        {
            // The folder can be watched now: it is, and from then on notification suffices.
            refusing = false;
            EXPECT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumPolledFolders() == 0; }, 20000));
            check.setCheckIntervalMs (3600 * 1000);
            polledInput.deleteFile();
            EXPECT_TRUE (kelvane::test::pollUntil ([&] { return ! polledJob.inputAvailable.load(); }, 20000));
        }
        check.stopThread (-1);
        EXPECT_EQ (source.holds.load(), 0);
    }
}

// Lost notifications (the system's queue overflowed) cost one check of every job, which also
// finds what was missed; jobs that left the list are no longer followed, and with none left
// nothing is watched.
TEST (IntegrityCheck, LostNotificationsCostOneCheckOfEveryJobAndRemovedJobsAreDropped)
{
    const auto dir = tempDir ("integrity-lost");
    FakeJobSource source;
    for (int i = 0; i < 20; ++i)
    {
        dir.getChildFile ("f" + juce::String (i)).createDirectory();
        source.add (makeJob (writeFile (dir.getChildFile ("f" + juce::String (i) + "/a.wav")), false));
    }
    const auto numJobs = (juce::uint64) source.jobs.size();

    IntegrityCheck check (source);
    check.setCheckIntervalMs (3600 * 1000);
    ASSERT_TRUE (check.startThread (juce::Thread::Priority::low));
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumChecks() >= numJobs; }, 20000));
    KELVANE_REQUIRE_NOTIFICATION (check.usesNotification());
    const int watched = check.getNumWatchedFolders();
    EXPECT_GE (watched, 20);

    check.simulateLostNotificationsForTesting();
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumChecks() >= 2 * numJobs; }, 20000));
    EXPECT_TRUE (kelvane::test::pollUntil ([&] { return source.snapshots.load() == 2; }, 20000));
    EXPECT_EQ (check.getNumWatchedFolders(), watched);

    // Every job leaves the list; the core names them.
    juce::Array<JobIdentifier> ids;
    {
        std::lock_guard<std::mutex> g (source.m);
        for (auto& j : source.jobs)
            ids.add (j->identifier);
        source.jobs.clear();
    }
    check.jobsRemoved (ids);
    EXPECT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumWatchedFolders() == 0; }, 20000));
    check.stopThread (-1);
}

// Notifications that come during a run are read but acted on only when it has ended.
TEST (IntegrityCheck, ChangesDuringARunAreLookedAtWhenItEnds)
{
    const auto dir = tempDir ("integrity-run");
    FakeJobSource source;
    const auto f = writeFile (dir.getChildFile ("a.wav"));
    auto& job = source.add (makeJob (f, false));

    IntegrityCheck check (source);
    check.setCheckIntervalMs (20);
    ASSERT_TRUE (check.startThread (juce::Thread::Priority::low));
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumChecks() >= 1; }, 20000));
    KELVANE_REQUIRE_NOTIFICATION (check.usesNotification());

    source.runFlags = 2;
    const auto checks = check.getNumChecks();
    const auto read = check.getNumNotifications();
    f.deleteFile();
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumNotifications() > read; }, 20000));
    EXPECT_EQ (check.getNumChecks(), checks) << "checked during a run";
    EXPECT_TRUE (job.inputAvailable.load());

    source.runFlags = 0;
    EXPECT_TRUE (kelvane::test::pollUntil ([&] { return ! job.inputAvailable.load(); }, 20000));
    check.stopThread (-1);
}

//==============================================================================
/** A folder bind-mounted on another while the test wants it (in the host's mount table, so
    taken away at the end whatever happens). */
class BindMount
{
public:
    BindMount (const juce::File& from, const juce::File& onto)
        : source (from.getFullPathName().toStdString())
        , point (onto.getFullPathName().toStdString())
    {}
    ~BindMount() { unmount(); }

    bool mount()
    {
        if (! mounted)
        {
            mounted = ::mount (source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (! mounted)
                error = std::strerror (errno);
        }
        return mounted;
    }

    bool unmount()
    {
        if (mounted)
        {
            if (::umount2 (point.c_str(), 0) != 0 && ::umount2 (point.c_str(), MNT_DETACH) != 0)
            {
                error = std::strerror (errno);
                return false;
            }
            mounted = false;
        }
        return true;
    }

    std::string error;

private:
    std::string source, point;
    bool mounted = false;
};

// A file system mounted on the way to an input sends no notification, nor does the unmount of
// a bind mount: the mount table tells of both. Without it, the interval's look at the jobs
// found unavailable still finds an input whose file system is mounted again.
TEST (IntegrityCheck, AFileSystemMountedOnTheWayToAnInputIsSeen)
{
    for (bool mountTable : { true, false })
    {
        SCOPED_TRACE (mountTable ? "the mount table tells" : "the interval's look at unavailable jobs");
        const auto dir = tempDir ("integrity-mount");
        const auto disk = dir.getChildFile ("disk"), blank = dir.getChildFile ("blank"), point = dir.getChildFile ("point");
        for (auto& folder : { disk.getChildFile ("sub"), blank, point })
            ASSERT_TRUE (folder.createDirectory());
        writeFile (disk.getChildFile ("sub/a.wav"));
        BindMount mounted (disk, point), covering (blank, point);

        FakeJobSource source;
        auto& job = addMeasured (source, point.getChildFile ("sub/a.wav"));
        job.analyzeBill->files.getReference (0).modTime = FileModTime::getModificationTimeMs (disk.getChildFile ("sub/a.wav"));
        IntegrityCheck check (source);
        check.setCheckIntervalMs (mountTable ? 3600 * 1000 : 20);
        check.setMountTableWatchForTesting (mountTable);
        ASSERT_TRUE (check.startThread (juce::Thread::Priority::low));
        ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumChecks() >= 1 && ! job.inputAvailable.load(); }, 20000)) << "not mounted yet";
        KELVANE_REQUIRE_NOTIFICATION (check.usesNotification());
        KELVANE_REQUIRE_HOST (mounted.mount(), "KELVANE_ALLOW_NO_MOUNT", "no bind mount here (" + mounted.error + ")");

        struct Step
        {
            const char* what;
            std::function<bool()> change;
            bool available;
        };
        std::vector<Step> steps { { "mounted", [] { return true; }, true } };
        if (mountTable)
        {
            steps.push_back ({ "unmounted", [&] { return mounted.unmount(); }, false });
            steps.push_back ({ "mounted again", [&] { return mounted.mount(); }, true });
            steps.push_back ({ "an empty folder mounted over it", [&] { return covering.mount(); }, false });
            steps.push_back ({ "uncovered", [&] { return covering.unmount(); }, true });
        }
        for (auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            ASSERT_TRUE (step.change()) << mounted.error << covering.error;
            EXPECT_TRUE (kelvane::test::pollUntil ([&] { return marked (job, step.available, false); }, 20000))
                << "available " << job.inputAvailable.load() << ", changed " << hasBit32 (job);
        }
        check.stopThread (-1);
        EXPECT_EQ (source.holds.load(), 0);
    }
}

/** A symbolic link at `link` leading to `target` (as written: relative or absolute). */
void makeLink (const juce::String& target, const juce::File& link)
{
    ASSERT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << std::strerror (errno);
}

/** Points the link elsewhere in one step (a new link renamed over it). */
void relink (const juce::String& target, const juce::File& link)
{
    const auto fresh = link.getSiblingFile (link.getFileName() + ".new");
    makeLink (target, fresh);
    ASSERT_EQ (::rename (fresh.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

// An input reached through a linked folder: the real folder, and those above it, renamed away
// and back; the link itself pointed elsewhere and back; a link further on the way changed; a
// file written in the real folder. Each is told by notification alone (the interval's checks
// are an hour apart), as for a folder reached without a link.
TEST (IntegrityCheck, InputsReachedThroughLinkedFoldersAreFollowed)
{
    const auto dir = tempDir ("integrity-links");
    const juce::int64 t0 = 1700000000000LL;
    const auto input = [&] (const char* path) {
        const auto f = dir.getChildFile (path);
        f.getParentDirectory().createDirectory();
        writeFile (f);
        setModTimeMs (f, t0);
        return f;
    };

    // linked -> real (relative); chain -> hops/hop (absolute) -> ../far/deep (relative).
    input ("real/a.wav");
    ASSERT_TRUE (dir.getChildFile ("other").createDirectory());
    makeLink ("real", dir.getChildFile ("linked"));
    input ("far/deep/c.wav");
    ASSERT_TRUE (dir.getChildFile ("far/elsewhere").createDirectory());
    ASSERT_TRUE (dir.getChildFile ("hops").createDirectory());
    makeLink ("../far/deep", dir.getChildFile ("hops/hop"));
    makeLink (dir.getChildFile ("hops/hop").getFullPathName(), dir.getChildFile ("chain"));

    FakeJobSource source;
    auto& linked = addMeasured (source, dir.getChildFile ("linked/a.wav"));
    auto& chained = addMeasured (source, dir.getChildFile ("chain/c.wav"));

    IntegrityCheck check (source);
    check.setCheckIntervalMs (3600 * 1000);
    ASSERT_TRUE (check.startThread (juce::Thread::Priority::low));
    ASSERT_TRUE (kelvane::test::pollUntil ([&] { return check.getNumChecks() >= 2; }, 20000)) << "the first pass";
    KELVANE_REQUIRE_NOTIFICATION (check.usesNotification());
    ASSERT_TRUE (marked (linked, true, false) && marked (chained, true, false));

    const auto move = [&] (const char* from, const char* to) {
        ASSERT_TRUE (dir.getChildFile (from).moveFileTo (dir.getChildFile (to)));
    };
    const std::vector<InputChange> steps {
        { "the real folder renamed away", [&] { move ("real", "real-away"); }, linked, false, false },
        { "the real folder renamed back", [&] { move ("real-away", "real"); }, linked, true, false },
        { "the link pointed at a folder without the file", [&] { relink ("other", dir.getChildFile ("linked")); }, linked, false, false },
        { "the link pointed back", [&] { relink ("real", dir.getChildFile ("linked")); }, linked, true, false },
        { "a folder above the real one renamed away", [&] { move ("far", "far-away"); }, chained, false, false },
        { "a folder above the real one renamed back", [&] { move ("far-away", "far"); }, chained, true, false },
        { "a link on the way pointed elsewhere", [&] { relink ("../far/elsewhere", dir.getChildFile ("hops/hop")); }, chained, false, false },
        { "a link on the way pointed back", [&] { relink ("../far/deep", dir.getChildFile ("hops/hop")); }, chained, true, false },
        { "written in the real folder", [&] { setModTimeMs (dir.getChildFile ("real/a.wav"), t0 + 1000); }, linked, true, true },
        { "written at the end of the chain", [&] { setModTimeMs (dir.getChildFile ("far/deep/c.wav"), t0 + 1000); }, chained, true, true },
    };
    expectEachChangeMarked (steps);
    check.stopThread (-1);
    EXPECT_EQ (source.holds.load(), 0);
}

//==============================================================================
/** A measured job whose record knows which file it was, as the worker makes it. */
std::unique_ptr<Job> makeIdentifiedJob (const juce::File& input)
{
    auto job = makeJob (input, true);
    auto& entry = job->analyzeBill->files.getReference (0);
    const auto info = FileModTime::getInfo (input.getFullPathName());
    entry.size = info.size;
    entry.device = info.device;
    entry.inode = info.inode;
    entry.changeTimeNs = info.changeTimeNs;
    job->jobState = JobState::scanned;
    return job;
}

/** Another file of the same size and modification time as `f`, in the same folder. */
juce::File lookalike (const juce::File& f, const char* name)
{
    const auto other = writeFile (f.getSiblingFile (name), "DATA");
    setModTimeMs (other, FileModTime::getModificationTimeMs (f));
    return other;
}

/** Waits until the clock the file system stamps change times with has passed the file's
    change time (it may move in steps of some milliseconds), so that a change made now is
    told by its time. */
bool changeTimeMovesOn (const juce::File& f)
{
    const auto before = FileModTime::getInfo (f.getFullPathName()).changeTimeNs;
    const auto probe = f.getSiblingFile (".clock");
    return kelvane::test::pollUntil ([&] { return FileModTime::getInfo (writeFile (probe, "x").getFullPathName()).changeTimeNs > before; }, 20000);
}

/** Rewrites the file in place (as cp -p does over an existing file) and sets its time back. */
void copyInPlace (const juce::File& from, const juce::File& to)
{
    const auto t = FileModTime::getModificationTimeMs (from);
    const auto text = from.loadFileAsString().toStdString();
    std::FILE* out = std::fopen (to.getFullPathName().toRawUTF8(), "wb"); // truncated, same inode
    ASSERT_NE (out, nullptr);
    ASSERT_EQ (std::fwrite (text.data(), 1, text.size(), out), text.size());
    ASSERT_EQ (std::fclose (out), 0);
    setModTimeMs (to, t);
}

// A file put in the input's place with the same modification time and size is another file
// (or one rewritten with its time set back): the job is measured again. Brought back by a
// rename (from the wastebasket), it is available again, and measured again too, since a
// rename cannot be told from a replacement. A record without the file's identity (made before
// it was kept) compares the time alone.
TEST (IntegrityCheck, AFileReplacedWithTheSameTimeIsChanged)
{
    const auto dir = tempDir ("integrity-identity");
    const auto renameOver = [] (const juce::File& from, const juce::File& to) {
        ASSERT_EQ (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), 0);
    };
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& input)> replace;
        bool identified, available, changed;
    };
    const std::vector<Case> cases {
        { "untouched", [] (const juce::File&) {}, true, true, false },
        { "copied over in place keeping the time", [] (const juce::File& f) { copyInPlace (lookalike (f, "src.wav"), f); }, true, true, true },
        { "renamed over it", [&] (const juce::File& f) { renameOver (lookalike (f, ".tmp.wav"), f); }, true, true, true },
        { "renamed away and back", [&] (const juce::File& f) {
             renameOver (f, f.getSiblingFile ("away.wav"));
             renameOver (f.getSiblingFile ("away.wav"), f);
         },
          true, true, true },
        { "renamed over it, a record without identity", [&] (const juce::File& f) { renameOver (lookalike (f, ".tmp.wav"), f); }, false, true, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto f = writeFile (dir.getChildFile ("in.wav"), "data");
        setModTimeMs (f, 1700000000000LL);
        auto job = c.identified ? makeIdentifiedJob (f) : makeJob (f, true);
        EXPECT_FALSE (IntegrityCheck::checkJob (*job));
        ASSERT_TRUE (changeTimeMovesOn (f));
        c.replace (f);
        IntegrityCheck::checkJob (*job);
        EXPECT_TRUE (marked (*job, c.available, c.changed)) << "available " << job->inputAvailable.load() << ", changed " << hasBit32 (*job);
    }

    // Gone, then back as another file with the same time: available again, to be measured.
    const auto f = writeFile (dir.getChildFile ("in.wav"), "data");
    setModTimeMs (f, 1700000000000LL);
    auto job = makeIdentifiedJob (f);
    ASSERT_TRUE (changeTimeMovesOn (f));
    ASSERT_TRUE (f.deleteFile());
    EXPECT_TRUE (IntegrityCheck::checkJob (*job));
    EXPECT_TRUE (marked (*job, false, false));
    writeFile (f, "data");
    setModTimeMs (f, 1700000000000LL);
    EXPECT_TRUE (IntegrityCheck::checkJob (*job));
    EXPECT_TRUE (marked (*job, true, true));
}
} // namespace
