// The watch folder against a recording host: what is offered to the import and when, the
// moves into "Unreadable", the run starts, refused folder settings and a folder that goes away.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/files/FileModTime.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int interval = 100; // ms between rescans in these tests (3000 in the application)

using coretest::pumpFor;
using coretest::pumpUntil;

juce::File write (const juce::File& f, const juce::String& text = "some audio bytes")
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText (text);
    return f;
}

void setModTime (const juce::File& f, time_t sec)
{
    struct timespec times[2] = { { sec, 0 }, { sec, 0 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0), 0);
}

/** Imports as the core would answer: ".txt" unsupported (2), ".bad" another refusal (5),
    a file offered before "exists already" (9), anything else becomes a job (0). The imports
    come on the watch folder's thread; the test reads what was offered on its own. */
struct RecordingHost : WatchFolder::Host
{
    int importFile (const juce::File& file, const juce::File& listedIn) override
    {
        if (onImport)
            onImport (file);
        const std::lock_guard<std::mutex> l (mutex);
        lastListedIn = listedIn;
        offeredPaths.push_back (file.getFullPathName());
        if (file.hasFileExtension ("txt"))
            return 2;
        if (file.hasFileExtension ("bad"))
            return 5;
        if (! known.insert (file.getFullPathName()).second)
            return 9;
        importedPaths.push_back (file.getFullPathName());
        return 0;
    }

    void startWatchfolderRun() override { ++runs; }
    juce::File getOutputFolder() const override { return output; }
    void folderCheckChanged (const juce::Result& result) override { checks.add (result.getErrorMessage()); }

    juce::File listedIn() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return lastListedIn;
    }
    std::vector<juce::String> offered() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return offeredPaths;
    }
    std::vector<juce::String> imported() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return importedPaths;
    }
    int timesOffered (const juce::File& f) const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return (int) std::count (offeredPaths.begin(), offeredPaths.end(), f.getFullPathName());
    }

    /** The job of that name has left the list. */
    void forget (const juce::File& f)
    {
        const std::lock_guard<std::mutex> l (mutex);
        known.erase (f.getFullPathName());
    }

    juce::File output;
    std::function<void (const juce::File&)> onImport;
    std::set<juce::String> known; // set before watching starts
    juce::StringArray checks;     // each outcome of the folder check told, "" for fine
    int runs = 0;

private:
    mutable std::mutex mutex;
    juce::File lastListedIn;
    std::vector<juce::String> offeredPaths, importedPaths;
};

struct WatchFolderTest : ::testing::Test
{
    void SetUp() override
    {
        root = juce::File (kelvane::test::makeFreshTempDir ("watch"));
        in = root.getChildFile ("in");
        in.createDirectory();
        host.output = root.getChildFile ("out/nested");
        watch = std::make_unique<WatchFolder> (host);
        watch->setRescanIntervalMs (interval);
    }

    void TearDown() override { watch.reset(); }

    bool startWatching() { return watch->setDirectory (in.getFullPathName()).wasOk(); }

    /** Enough rescans for a file to be seen, settle and be offered. */
    void settle() { pumpFor (interval * 5); }

    juce::File root, in;
    RecordingHost host;
    std::unique_ptr<WatchFolder> watch;
};

//==============================================================================
TEST_F (WatchFolderTest, AFileBeingCopiedInIsOfferedOnceAfterTheCopyEnds)
{
    // The copy grows the file as each scan begins, for several scans: however the machine
    // times the scans, each one sees a new size, as it would with a copy that keeps pace.
    constexpr int chunks = 6;
    const auto f = in.getChildFile ("slow.wav");
    auto out = std::make_unique<juce::FileOutputStream> (f);
    ASSERT_TRUE (out->openedOk());
    std::atomic<int> written { 0 };
    watch->setScanStartHookForTesting ([&] {
        if (written.load() == chunks)
            return;
        out->writeString ("0123456789");
        out->flush();
        if (++written == chunks)
            out.reset();
    });

    std::atomic<int> writtenWhenOffered { -1 };
    host.onImport = [&] (const juce::File&) { writtenWhenOffered = written.load(); };
    ASSERT_TRUE (startWatching());

    ASSERT_TRUE (pumpUntil ([&] { return ! host.offered().empty(); }));
    EXPECT_EQ (writtenWhenOffered, chunks) << "offered while still being written";

    // Nothing more is offered in the scans that follow (a scan is asked for on the message
    // thread, so the listings before the last one have been handled there).
    const int scans = watch->getNumScans();
    ASSERT_TRUE (pumpUntil ([&] { return watch->getNumScans() >= scans + 3; }));
    EXPECT_EQ (host.timesOffered (f), 1);
    EXPECT_EQ (host.runs, 1);
    EXPECT_EQ (watch->getNumImportPasses(), 1);
    watch.reset(); // the scan thread ends before the copy's state goes
}

TEST_F (WatchFolderTest, NewFilesStartARunKnownOnesDoNot)
{
    const auto known = write (in.getChildFile ("known.wav"));
    host.known.insert (known.getFullPathName());

    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (known) == 1; }));
    settle();
    EXPECT_EQ (host.runs, 0) << "every file refused as existing";

    // Both arrive between two scans, however the machine times them, so they settle together.
    const auto a = in.getChildFile ("a.wav"), b = in.getChildFile ("B.wav");
    const auto due = std::make_shared<std::atomic<bool>> (true);
    watch->setScanStartHookForTesting ([due, a, b] {
        if (due->exchange (false))
        {
            write (a);
            write (b);
        }
    });
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 2; }));
    ASSERT_TRUE (pumpUntil ([&] { return host.runs == 1; }));
    settle();
    EXPECT_EQ (host.runs, 1);
    // Offered in path order ignoring case, the known one again.
    ASSERT_EQ (host.offered().size(), 4u);
    EXPECT_EQ (host.offered()[1], a.getFullPathName());
    EXPECT_EQ (host.offered()[2], b.getFullPathName());
    EXPECT_EQ (host.offered()[3], known.getFullPathName());
    EXPECT_EQ (host.listedIn(), in);
    EXPECT_EQ (watch->getLastTotalSize(), 3 * known.getSize());
}

// Two arrivals in different scans: each settles on its own, makes its own pass and starts
// its own run; the file that arrived first is offered again (and refused as known).
TEST_F (WatchFolderTest, TwoArrivalsInDifferentScansEachStartTheirOwnRun)
{
    const auto known = write (in.getChildFile ("known.wav"));
    host.known.insert (known.getFullPathName());
    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (known) == 1; }));

    // Each written as a scan begins: that scan is the first to see it.
    const auto arriveAtNextScan = [this] (const juce::File& f) {
        const auto due = std::make_shared<std::atomic<bool>> (true);
        watch->setScanStartHookForTesting ([due, f] {
            if (due->exchange (false))
                write (f);
        });
    };

    const auto a = in.getChildFile ("a.wav");
    arriveAtNextScan (a);
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 1; }));
    ASSERT_TRUE (pumpUntil ([&] { return host.runs == 1; }));
    EXPECT_EQ (host.imported()[0], a.getFullPathName());
    const auto passesAfterA = watch->getNumImportPasses();

    const auto b = in.getChildFile ("B.wav");
    arriveAtNextScan (b);
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 2; }));
    ASSERT_TRUE (pumpUntil ([&] { return host.runs == 2; }));
    EXPECT_EQ (host.imported()[1], b.getFullPathName());
    EXPECT_EQ (watch->getNumImportPasses(), passesAfterA + 1);
    EXPECT_EQ (host.timesOffered (a), 2) << "offered with B.wav, refused as known";

    settle();
    EXPECT_EQ (host.runs, 2);
    EXPECT_EQ (watch->getLastTotalSize(), 3 * known.getSize());
}

// A file refused because its name was still a job's (delivered again while the first was
// processed) is offered again once a watch-folder job has left the list, though the folder did
// not change; a file that became a job itself is not, so nothing is taken up again by itself.
TEST_F (WatchFolderTest, AFileRefusedForAJobsNameIsOfferedAgainOnceAJobHasLeft)
{
    const auto taken = write (in.getChildFile ("taken.wav"));
    const auto held = write (in.getChildFile ("held.wav"));
    host.known.insert (held.getFullPathName());
    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (held) == 1 && host.runs == 1; }));
    settle();
    ASSERT_EQ (host.imported(), std::vector<juce::String> { taken.getFullPathName() });

    host.forget (held);
    watch->watchJobLeft();
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 2; }));
    EXPECT_EQ (host.imported()[1], held.getFullPathName());
    ASSERT_TRUE (pumpUntil ([&] { return host.runs == 2; }));

    // Nothing waits on a name now: another job leaving makes no pass.
    const auto passes = watch->getNumImportPasses();
    watch->watchJobLeft();
    const auto scans = watch->getNumScans();
    ASSERT_TRUE (pumpUntil ([&] { return watch->getNumScans() >= scans + 4; }));
    EXPECT_EQ (watch->getNumImportPasses(), passes);
    EXPECT_EQ (host.timesOffered (taken), 2);
}

TEST_F (WatchFolderTest, OtherRefusalsStayAndStillStartARun)
{
    const auto f = write (in.getChildFile ("rate.bad"));
    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return host.runs == 1; }));
    EXPECT_TRUE (f.existsAsFile());
}

TEST_F (WatchFolderTest, UnsupportedFilesMoveIntoUnreadableWithoutReplacingOnes)
{
    ASSERT_TRUE (startWatching());
    const auto first = write (in.getChildFile ("notes.txt"), "first");
    const auto unreadable = host.output.getChildFile ("Unreadable");

    ASSERT_TRUE (pumpUntil ([&] { return unreadable.getChildFile ("notes.txt").existsAsFile(); }));
    EXPECT_FALSE (first.exists());
    EXPECT_EQ (host.runs, 0) << "nothing became a job";

    write (in.getChildFile ("notes.txt"), "second, longer");
    ASSERT_TRUE (pumpUntil ([&] { return unreadable.getChildFile ("notes (1).txt").existsAsFile(); }));
    EXPECT_EQ (unreadable.getChildFile ("notes.txt").loadFileAsString(), "first");
    EXPECT_EQ (unreadable.getChildFile ("notes (1).txt").loadFileAsString(), "second, longer");
    EXPECT_EQ (host.runs, 0);

    // An output folder that cannot be created: the file stays and nothing breaks.
    write (root.getChildFile ("blocker"), "a file where a folder should be");
    host.output = root.getChildFile ("blocker/out");
    const auto stuck = write (in.getChildFile ("stuck.txt"), "stuck");
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (stuck) >= 1; }));
    settle();
    EXPECT_TRUE (stuck.existsAsFile());
}

TEST_F (WatchFolderTest, EmptyHiddenAndNestedFilesAreNeverOffered)
{
    const auto empty = write (in.getChildFile ("empty.wav"), "");
    write (in.getChildFile (".hidden.wav"));
    write (in.getChildFile ("sub/nested.wav"));
    write (in.getChildFile ("non_compliant/out.wav"));
    write (in.getChildFile ("Unreadable/x.txt"));

    const auto outside = juce::File (kelvane::test::makeFreshTempDir ("watch-outside"));
    write (outside.getChildFile ("inner.wav"));
    const auto target = write (outside.getChildFile ("target.wav"));
    const auto fileLink = in.getChildFile ("link.wav");
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), fileLink.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), in.getChildFile ("folderlink").getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return ! host.offered().empty(); }));
    settle();

    // The link to a file is offered as a file under its own path; the folder link is not entered.
    ASSERT_EQ (host.offered().size(), 1u);
    EXPECT_EQ (host.offered()[0], fileLink.getFullPathName());

    // Filled later, the empty file is offered.
    write (empty, "now with content");
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (empty) == 1; }));
}

TEST_F (WatchFolderTest, RenameIsNoNewPassButAnotherFileOfTheSameSizeIs)
{
    const auto p = write (in.getChildFile ("p.wav"), "0123456789");
    const auto q = write (in.getChildFile ("q.wav"), "01234567890123456789");
    setModTime (p, 1700000000);
    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 2; }));
    settle();
    ASSERT_EQ (watch->getNumImportPasses(), 1);

    // A job's file renamed: the job cannot reach it under its old name, so it alone is
    // offered again under its new name, once.
    const auto renamed = in.getChildFile ("renamed.wav");
    ASSERT_TRUE (p.moveFileTo (renamed));
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (renamed) == 1; }));
    pumpFor (interval * 6);
    EXPECT_EQ (host.timesOffered (renamed), 1);
    EXPECT_EQ (host.timesOffered (q), 1) << "nothing else is offered again";
    EXPECT_EQ (watch->getNumImportPasses(), 1) << "a rename changes no size";

    // The renamed file goes (as a processed input would) and a new file of the same size
    // arrives: it is a different file and is offered.
    renamed.deleteFile();
    const auto r = write (in.getChildFile ("r.wav"), "abcdefghij");
    setModTime (r, 1700000100);
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (r) == 1; }));
    EXPECT_EQ (host.imported().size(), 4u);
}

TEST_F (WatchFolderTest, ARenameWhileTheFolderIsListedIsNoNewPass)
{
    write (in.getChildFile ("p.wav"), "0123456789");
    write (in.getChildFile ("q.wav"), "01234567890123456789");
    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 2; }));
    settle();
    ASSERT_EQ (watch->getNumImportPasses(), 1);

    // The rename lands while a listing looks at the entries it has read: the folder's names
    // were read before it (in one batch), so p.wav is listed, gone when looked at, and the
    // new name is not among them. The listing must not take the file for gone.
    const auto armed = std::make_shared<std::atomic<bool>> (true);
    const auto inPath = in.getFullPathName() + "/";
    FileModTime::setAccessHookForTesting ([armed, inPath] (const juce::String& path) {
        if (path.startsWith (inPath) && armed->exchange (false))
            ::rename ((inPath + "p.wav").toRawUTF8(), (inPath + "renamed.wav").toRawUTF8());
    });
    const struct Unhook { ~Unhook() { FileModTime::setAccessHookForTesting (nullptr); } } unhook;
    const auto scans = watch->getNumScans();
    ASSERT_TRUE (pumpUntil ([&] { return ! *armed && watch->getNumScans() >= scans + 6; }));
    ASSERT_TRUE (in.getChildFile ("renamed.wav").existsAsFile());
    EXPECT_EQ (watch->getNumImportPasses(), 1) << "a rename changes no size";
}

TEST_F (WatchFolderTest, SwitchingOffAndOnAndToAnotherFolder)
{
    const auto a = write (in.getChildFile ("a.wav"));
    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 1; }));
    EXPECT_TRUE (watch->isWatching());

    watch->stop();
    EXPECT_FALSE (watch->isWatching());
    const auto scans = watch->getNumScans();
    write (in.getChildFile ("while-off.wav"));
    pumpFor (interval * 4);
    EXPECT_EQ (watch->getNumScans(), scans) << "no scans while off";

    // The same folder again: the new file is offered with the old one (refused as known).
    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 2; }));
    EXPECT_EQ (watch->getNumImportPasses(), 2);

    // Off and on again without a change: nothing is offered.
    watch->stop();
    ASSERT_TRUE (startWatching());
    pumpFor (interval * 6);
    EXPECT_EQ (watch->getNumImportPasses(), 2);

    // Another folder: its files are offered.
    const auto other = root.getChildFile ("other");
    const auto c = write (other.getChildFile ("c.wav"));
    ASSERT_TRUE (watch->setDirectory (other.getFullPathName()).wasOk());
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (c) == 1; }));
    EXPECT_EQ (host.timesOffered (a), 2);

    // Stopping waits for the scan thread; it never takes long.
    const auto start = juce::Time::getMillisecondCounter();
    watch->stop();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
}

TEST_F (WatchFolderTest, AFolderThatGoesAwayIsWaitedForWithoutBusyLooping)
{
    ASSERT_TRUE (startWatching());
    write (in.getChildFile ("a.wav"));
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 1; }));

    ASSERT_TRUE (in.deleteRecursively());
    const auto scans = watch->getNumScans();
    pumpFor (1000);
    EXPECT_LE (watch->getNumScans() - scans, 1000 / interval + 2) << "rescans keep their period";

    // Replaced by a plain file (unreadable as a folder), then back as a folder.
    write (in, "not a folder");
    pumpFor (interval * 4);
    in.deleteFile();
    const auto b = write (in.getChildFile ("b.wav"));
    ASSERT_TRUE (pumpUntil ([&] { return host.timesOffered (b) == 1; }));
    // The run starts when the pass's end reaches the message thread, after the offer.
    ASSERT_TRUE (pumpUntil ([&] { return host.runs == 2; }));
    settle();
    EXPECT_EQ (host.runs, 2);
}

TEST_F (WatchFolderTest, ThousandsOfFilesAtOnceAreEachOfferedOnce)
{
    ASSERT_TRUE (startWatching());
    for (int i = 0; i < 3000; ++i)
        write (in.getChildFile ("f" + juce::String (i).paddedLeft ('0', 4) + ".wav"), "x");
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 3000; }, 60000));
    settle();
    // Files settle at different times while they are written, so there may be more than one
    // pass, but each file becomes one job and the folder is not offered again once still.
    const auto imported = host.imported();
    EXPECT_EQ (std::set<juce::String> (imported.begin(), imported.end()).size(), 3000u);
    EXPECT_GE (host.runs, 1);
    const auto passes = watch->getNumImportPasses();
    pumpFor (interval * 4);
    EXPECT_EQ (watch->getNumImportPasses(), passes);
}

// A large folder that another program adds to while every listing reads it (a hidden file
// appears part-way through each listing, like a writer faster than the listing): every
// listing is used, so a finished file is offered within two scan periods of settling,
// counted in scans, and so is one that arrives later amid the same traffic.
TEST_F (WatchFolderTest, ALargeFolderChangingDuringEveryListingOffersFinishedFiles)
{
    constexpr int numFolders = 20000;
    for (int i = 0; i < numFolders; ++i)
        ASSERT_EQ (::mkdir (in.getChildFile ("d" + juce::String (i).paddedLeft ('0', 5)).getFullPathName().toRawUTF8(), 0755), 0);
    const auto first = write (in.getChildFile ("first.wav"));

    // Part-way through each listing, a new entry.
    const auto midway = in.getChildFile ("d10000").getFullPathName();
    const auto inPath = in.getFullPathName();
    const auto added = std::make_shared<std::atomic<int>> (0);
    FileModTime::setAccessHookForTesting ([midway, inPath, added] (const juce::String& path) {
        if (path == midway)
            write (juce::File (inPath).getChildFile (".busy-" + juce::String (++*added)), "x");
    });
    const struct Unhook { ~Unhook() { FileModTime::setAccessHookForTesting (nullptr); } } unhook;

    // Scans counted as they begin; the second file is copied in, complete, as a later one begins.
    const auto second = in.getChildFile ("second.wav");
    const auto scansBegun = std::make_shared<std::atomic<int>> (0);
    const auto secondDue = std::make_shared<std::atomic<bool>> (false);
    const auto scanOfArrival = std::make_shared<std::atomic<int>> (-1);
    watch->setScanStartHookForTesting ([scansBegun, secondDue, scanOfArrival, second] {
        const int scan = ++*scansBegun;
        if (secondDue->load() && scanOfArrival->load() < 0)
        {
            write (second);
            *scanOfArrival = scan;
        }
    });
    std::atomic<int> scanAtFirstOffer { -1 }, scanAtSecondOffer { -1 };
    host.onImport = [&] (const juce::File& f) {
        auto& at = f == first ? scanAtFirstOffer : scanAtSecondOffer;
        if (at.load() < 0)
            at = scansBegun->load();
    };

    // Seen by the first listing, settled at the second; the pass runs between two scans, and
    // a scan begun early on a busy machine may leave the settling to the next.
    constexpr int mostScans = 4;
    constexpr int giveUpAfter = 12;
    watch->setRescanIntervalMs (500); // longer than a listing takes here
    ASSERT_TRUE (startWatching());
    ASSERT_TRUE (pumpUntil ([&] { return scanAtFirstOffer.load() > 0 || scansBegun->load() >= giveUpAfter; }, 120000));
    ASSERT_GT (scanAtFirstOffer.load(), 0) << "never offered in " << scansBegun->load() << " scans";
    EXPECT_LE (scanAtFirstOffer.load(), mostScans);
    EXPECT_GE (added->load(), scanAtFirstOffer.load() - 1) << "every listing saw the folder change";

    *secondDue = true;
    ASSERT_TRUE (pumpUntil ([&] { return scanOfArrival->load() > 0; }, 120000));
    ASSERT_TRUE (pumpUntil ([&] { return scanAtSecondOffer.load() > 0 || scansBegun->load() >= scanOfArrival->load() + giveUpAfter; }, 120000));
    ASSERT_GT (scanAtSecondOffer.load(), 0) << "never offered";
    EXPECT_LE (scanAtSecondOffer.load() - scanOfArrival->load() + 1, mostScans);
    EXPECT_EQ (host.imported().size(), 2u);
    watch.reset(); // the scan thread ends before the hooks' state goes
}

// A name that is not exact UTF-8 cannot become a path, so it is never offered to the import;
// like any other file the program cannot take it moves into "Unreadable", by the exact bytes
// of its name and without replacing a file of the same name there.
TEST_F (WatchFolderTest, NamesThatAreNotUtf8MoveIntoUnreadableByTheirBytes)
{
    const std::vector<std::string> names = {
        "caf\xe9.wav",
        "sub\xc0\xaf..\xc0\xaf..\xc0\xafvictim.wav",
        "a\xe0\x80\xaf" "b.wav",
        "a\xf0\x80\x80\xaf" "b.wav",
        "\xc0\xae\xc0\xae",
        "victim.wav\xc0\x80.x",
        "a\xc1\xbf.wav",
        "x\x80.wav",
        "take\xc3",
        "\xe2\x82.wav",
        "a\xed\xa0\x80.wav",
        "a\xed\xb0\x80.wav",
        "a\xf4\x90\x80\x80.wav",
        "a\xf5\x80\x80\x80",
        "bad\xff\xfe" "name.wav",
        "a\\\xff.flac",
    };
    ASSERT_EQ (names.size(), 16u);
    const auto inPath = in.getFullPathName().toStdString() + "/";
    const auto unreadable = host.output.getChildFile (WatchFolder::unreadableFolderName);
    const auto unreadablePath = unreadable.getFullPathName().toStdString() + "/";

    const auto plant = [] (const std::string& path, const std::string& content) {
        const int fd = ::open (path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        const bool written = fd >= 0 && ::write (fd, content.data(), content.size()) == (ssize_t) content.size();
        if (fd >= 0)
            ::close (fd);
        return written;
    };
    const auto contentOf = [] (const std::string& path) {
        std::string content;
        const int fd = ::open (path.c_str(), O_RDONLY);
        char buffer[256];
        for (ssize_t got; fd >= 0 && (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
            content.append (buffer, (size_t) got);
        if (fd >= 0)
            ::close (fd);
        return content;
    };

    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE (plant (inPath + names[i], "audio " + std::to_string (i))) << i;
    // One of them has a namesake in "Unreadable" already: it is kept.
    ASSERT_TRUE (unreadable.createDirectory().wasOk());
    ASSERT_TRUE (plant (unreadablePath + names[0], "moved before"));
    const auto good = write (in.getChildFile ("good.wav"));

    ASSERT_TRUE (startWatching());
    const auto allMoved = [&] {
        for (auto& name : names)
            if (::access ((inPath + name).c_str(), F_OK) == 0)
                return false;
        return true;
    };
    ASSERT_TRUE (pumpUntil (allMoved)) << "names that are not UTF-8 stayed in the watch folder";
    ASSERT_TRUE (pumpUntil ([&] { return host.runs == 1; }));

    EXPECT_EQ (contentOf (unreadablePath + names[0]), "moved before");
    EXPECT_EQ (contentOf (unreadablePath + "caf\xe9 (1).wav"), "audio 0");
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_EQ (contentOf (unreadablePath + names[i]), "audio " + std::to_string (i)) << i;

    // Never offered to the import: no path names them faithfully. (The good file is offered
    // again once they have left, and refused as known.)
    const auto offered = host.offered();
    EXPECT_EQ (std::set<juce::String> (offered.begin(), offered.end()), std::set<juce::String> { good.getFullPathName() });
    settle();
    EXPECT_EQ (host.runs, 1) << "only the good file started a run";
}

//==============================================================================
TEST (WatchFolderSettings, OutputsThatWouldFeedBackAreRefused)
{
    const auto root = juce::File (kelvane::test::makeFreshTempDir ("watch-refuse"));
    const auto in = root.getChildFile ("in"), out = root.getChildFile ("out");
    in.createDirectory();
    out.createDirectory();
    const auto linkToIn = root.getChildFile ("linkToIn");
    ASSERT_EQ (::symlink (in.getFullPathName().toRawUTF8(), linkToIn.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        juce::File input, output;
        const char* refusal;
    };
    const Case cases[] = {
        { in, in, WatchFolder::outputInsideInputMessage },
        { in, in.getChildFile ("out"), WatchFolder::outputInsideInputMessage },
        { in, in.getChildFile ("a/b/c"), WatchFolder::outputInsideInputMessage },
        { in, root.getChildFile ("IN"), WatchFolder::outputInsideInputMessage },
        { in, linkToIn.getChildFile ("results"), WatchFolder::outputInsideInputMessage },
        { out.getChildFile ("non_compliant"), out, WatchFolder::inputInsideOutputMessage },
        { out.getChildFile ("Unreadable/x"), out, WatchFolder::inputInsideOutputMessage },
        { in, out, nullptr },
        { in, root.getChildFile ("in2"), nullptr },  // a name that merely starts alike
        { out.getChildFile ("drop"), out, nullptr }, // inside the output, beside its sub-folders
        { in, root, nullptr },                       // the output holds the watch folder
    };
    for (auto& c : cases)
    {
        const auto r = WatchFolder::checkFolders (c.input, c.output);
        if (c.refusal == nullptr)
            EXPECT_TRUE (r.wasOk()) << c.input.getFullPathName() << " -> " << c.output.getFullPathName();
        else
            EXPECT_EQ (r.getErrorMessage(), juce::String (c.refusal)) << c.input.getFullPathName() << " -> " << c.output.getFullPathName();
    }

    // The output folder of the user's own runs: its outputs must not land in the watch folder.
    struct UserCase
    {
        juce::File output, userOutput;
        const char* refusal;
    };
    const UserCase userCases[] = {
        { out, in, WatchFolder::userOutputInsideInputMessage },
        { out, in.getChildFile ("mine/deeper"), WatchFolder::userOutputInsideInputMessage },
        { out, root.getChildFile ("IN/mine"), WatchFolder::userOutputInsideInputMessage },
        { out, linkToIn, WatchFolder::userOutputInsideInputMessage },
        { {}, in, WatchFolder::userOutputInsideInputMessage }, // no watch output folder given
        { in, in, WatchFolder::outputInsideInputMessage },     // the watch output's reason first
        { out, out, nullptr },                                 // beside the watch outputs
        { out, root.getChildFile ("in2"), nullptr },
        { out, root, nullptr },
        { out, {}, nullptr },
    };
    for (auto& c : userCases)
    {
        const auto r = WatchFolder::checkFolders (in, c.output, c.userOutput);
        if (c.refusal == nullptr)
            EXPECT_TRUE (r.wasOk()) << c.output.getFullPathName() << ", " << c.userOutput.getFullPathName();
        else
            EXPECT_EQ (r.getErrorMessage(), juce::String (c.refusal)) << c.output.getFullPathName() << ", " << c.userOutput.getFullPathName();
    }

    // A refused setting stops a watch folder that was running, and it offers nothing.
    RecordingHost host;
    host.output = out;
    write (in.getChildFile ("a.wav"));
    WatchFolder watch (host);
    watch.setRescanIntervalMs (interval);
    ASSERT_TRUE (watch.setDirectory (in.getFullPathName()).wasOk());
    ASSERT_TRUE (pumpUntil ([&] { return host.imported().size() == 1; }));

    // The check answers from the scan thread: the host hears of the refusal.
    EXPECT_TRUE (host.checks.isEmpty());
    host.output = in.getChildFile ("out");
    EXPECT_TRUE (watch.setDirectory (in.getFullPathName()).wasOk());
    ASSERT_TRUE (pumpUntil ([&] { return ! watch.isWatching(); }));
    EXPECT_EQ (host.checks, juce::StringArray (WatchFolder::outputInsideInputMessage));
    write (in.getChildFile ("b.wav"));
    pumpFor (interval * 5);
    EXPECT_EQ (host.imported().size(), 1u);

    // Changed behind its back (no new setDirectory): a pass imports nothing either.
    host.output = out;
    ASSERT_TRUE (watch.setDirectory (in.getFullPathName()).wasOk());
    host.output = in;
    write (in.getChildFile ("c.wav"));
    pumpFor (interval * 5);
    EXPECT_EQ (host.imported().size(), 1u);
    // The host hears of it; the watch folder goes on looking.
    ASSERT_TRUE (pumpUntil ([&] { return host.checks.size() == 3; }));
    EXPECT_EQ (host.checks[1], "");
    EXPECT_EQ (host.checks[2], WatchFolder::outputInsideInputMessage);
    EXPECT_TRUE (watch.isWatching());

    // No folder set: nothing is watched, nothing refused.
    EXPECT_TRUE (watch.setDirectory ({}).wasOk());
    EXPECT_FALSE (watch.isWatching());
}
} // namespace
