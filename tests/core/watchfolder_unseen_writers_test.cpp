// The watch folder against writers it cannot always see, through the real engine, workers and
// watch folder: a recorder writes a third of a take, holds it open and pauses, then writes the
// rest (a child process; of another user where the case says so, with the watch folder then
// running as user 65534). Its pause is either shorter than the quiet time or longer than it
// and within the hold. In every case the only job that leaves outputs measured the whole take,
// no write of the recorder lands in a file with no name (it checks after each write), and
// nothing is left under a private name once the hold has ended, nor after a stop.
#include "core/files/FileRemoval.h"
#include "core/files/FolderTemporaryFiles.h"
#include "core/files/InputHold.h"
#include "core/files/OpenForWriting.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WatchFolderEngineTest.h"
#include "tests/support/HostRequirement.h"

#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace coretest;

namespace
{
constexpr int interval = 300;
constexpr double rate = 48000.0;
constexpr double takeSeconds = 3.0;
constexpr uid_t watcherUser = 65534, recorderUser = 65533;

juce::String namesOf (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (auto& f : files)
        names.add (f.getFileName());
    return names.joinIntoString (", ");
}

juce::int64 lengthOf (const juce::File& f)
{
    juce::WavAudioFormat wav;
    auto stream = f.createInputStream(); // none once the file went (an output withdrawn meanwhile)
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    return reader != nullptr ? reader->lengthInSamples : -1;
}

/** The peak (dB) of a WAV file's last half second, as an independent reader sees it: a take
    measured only as far as it was written reads as silence there. */
float peakOfTheEnd (const juce::File& f)
{
    juce::WavAudioFormat wav;
    auto stream = f.createInputStream(); // none once the file went (an output withdrawn meanwhile)
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    if (reader == nullptr || reader->lengthInSamples < (juce::int64) rate)
        return -200.0f;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) (rate / 2));
    reader->read (&buffer, 0, (int) (rate / 2), reader->lengthInSamples - (juce::int64) (rate / 2), true, true);
    return juce::Decibels::gainToDecibels (buffer.getMagnitude (0, (int) (rate / 2)), -200.0f);
}

bool writeAll (int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const auto n = ::write (fd, data + done, size - done);
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

void giveTree (const juce::File& folder, uid_t user)
{
    ASSERT_EQ (::lchown (folder.getFullPathName().toRawUTF8(), user, user), 0);
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        ASSERT_TRUE (::lchown (f.getFullPathName().toRawUTF8(), user, user) == 0 || errno == ENOENT) << f.getFullPathName();
}

/** The whole process (every thread) acts as another user while it lives; root stays its saved
    user, to come back to. */
struct ActingAs
{
    explicit ActingAs (uid_t user)
    {
        acting = ::setresgid ((gid_t) -1, user, (gid_t) -1) == 0 && ::setresuid ((uid_t) -1, user, (uid_t) -1) == 0;
    }
    ~ActingAs()
    {
        ::setresuid ((uid_t) -1, 0, (uid_t) -1);
        ::setresgid ((gid_t) -1, 0, (gid_t) -1);
    }
    bool acting = false;
};

/** The recorder: a child process (of `user`, or of this process's user for 0) that creates
    the take, writes its first third and holds it open; then does what it is told, one letter
    a step, and answers each: 'k' done, 'u' a write landed in a file with no name (its
    descriptor's file had no link left), 'e' it failed. */
struct Recorder
{
    Recorder (const juce::File& take, const juce::MemoryBlock& bytes, uid_t user)
    {
        int toChild[2], fromChild[2];
        if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
            return;
        const auto path = take.getFullPathName().toStdString();
        const char* data = static_cast<const char*> (bytes.getData());
        const size_t size = bytes.getSize(), third = size / 3;
        pid = ::fork();
        if (pid == 0)
        {
            // Only system calls from here: the parent's other threads did not come along.
            ::close (toChild[1]);
            ::close (fromChild[0]);
            if (user != 0
                && (::syscall (SYS_setresuid, -1, 0, -1) != 0 || ::syscall (SYS_setgroups, 0, nullptr) != 0
                    || ::syscall (SYS_setresgid, user, user, user) != 0 || ::syscall (SYS_setresuid, user, user, user) != 0))
                ::_exit (2);
            const auto linked = [] (int fd) {
                struct stat st
                {};
                return ::fstat (fd, &st) == 0 && st.st_nlink > 0;
            };
            const auto answer = [&] (char c) { return ::write (fromChild[1], &c, 1) == 1; };
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || ! writeAll (fd, data, third) || ! answer (linked (fd) ? 'k' : 'u'))
                ::_exit (3);
            for (char c; ::read (toChild[0], &c, 1) == 1;)
            {
                bool ok = true, unlinked = false;
                if (c == 'd') // a second descriptor, opened for writing and closed
                {
                    const int second = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
                    ok = second >= 0 && ::close (second) == 0;
                }
                else if (c == 'r') // the rest, in steps, each checked
                {
                    constexpr size_t steps = 8;
                    const size_t rest = size - third;
                    for (size_t i = 0; ok && i < steps; ++i)
                    {
                        const size_t from = third + rest * i / steps, to = third + rest * (i + 1) / steps;
                        ok = writeAll (fd, data + from, to - from);
                        unlinked = unlinked || ! linked (fd);
                    }
                    ok = ok && ::close (fd) == 0;
                }
                if (! answer (! ok ? 'e' : unlinked ? 'u' : 'k'))
                    break;
            }
            ::_exit (0);
        }
        ::close (toChild[0]);
        ::close (fromChild[1]);
        tell = toChild[1];
        hear = fromChild[0];
        started = pid > 0 && hearAnswer();
    }

    /** Has it do a step; true when it was done with every write landing in a linked file. */
    bool step (char c)
    {
        return tell >= 0 && ::write (tell, &c, 1) == 1 && hearAnswer();
    }

    bool hearAnswer()
    {
        char c = 0;
        if (::read (hear, &c, 1) != 1)
            return false;
        sawUnlinked = sawUnlinked || c == 'u';
        return c == 'k';
    }

    ~Recorder()
    {
        if (tell >= 0)
            ::close (tell);
        if (hear >= 0)
            ::close (hear);
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }

    pid_t pid = 0;
    int tell = -1, hear = -1;
    bool started = false;
    bool sawUnlinked = false;
};

/** How the recorder or the folder defeats what the watch folder can see. */
struct Case
{
    const char* label;
    bool ofAnotherUser = false;       // the recorder runs as another user, the watch folder as 65534
    bool olderThanTheWatch = false;   // the take is made before the watch folder follows the folder
    bool cannotTell = false;          // planted: nothing here can tell whether a writer holds a file
    bool secondDescriptor = false;    // before its pause the recorder opens and closes a second descriptor
    bool flood = false;               // during its pause it writes 20,000 times to another file
    bool putBackRefused = false;      // the folder has neither a rename that never replaces nor links
    bool setAsideByAnotherTag = false; // found as a ".kelvWait" of another system's tag
    bool growsOncePlaced = false;     // it writes the rest once the partial take's output is placed, as its input is set aside
    bool throughAnOverlay = false;    // the folder is an overlay; the recorder writes into its upper layer
};

enum class Pause
{
    shorterThanTheQuietTime,
    longerThanTheQuietTime
};

struct WatchFolderUnseenWriters : WatchFolderEngineTest
{
    WatchFolderUnseenWriters()
        : WatchFolderEngineTest ("unseen-writers")
    {}

    void SetUp() override
    {
        WatchFolderEngineTest::SetUp();
        watch = core->getWatchFolder();
        ASSERT_NE (watch, nullptr);
        watch->setRescanIntervalMs (interval);
    }

    void TearDown() override
    {
        OpenForWriting::setAnswerForTesting (-1);
        FileRemoval::setFolderWithoutNoReplaceOrLinksForTesting (0, 0);
        InputHold::setClockOffsetForTesting (0);
        FolderTemporaryFiles::setBootTimeForTesting (0);
        core->setWatchfolderEnabled (false);
        pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 10000);
        WatchFolderEngineTest::TearDown();
        for (auto& path : mounted)
            ::umount2 (path.toRawUTF8(), MNT_DETACH);
    }

    int watchJobsListed() const
    {
        int n = 0;
        for (auto* j : core->getJobList().getJobsSnapshot())
            n += j->isWatchfolderJob.load() ? 1 : 0;
        return n;
    }

    bool idle() const { return watchJobsListed() == 0 && (core->getRunFlags() & 6) == 0; }

    /** The entries of the watch folder under a private name of the program. */
    juce::StringArray privateEntries() const
    {
        juce::StringArray names;
        for (auto& f : in.findChildFiles (juce::File::findFiles, false, ".*", juce::File::FollowSymlinks::no))
            if (f.getFileName().contains (".kelv"))
                names.add (f.getFileName());
        return names;
    }

    /** The outputs made of inputs whose names start with `stem` (reports left out). */
    juce::Array<juce::File> outputsOf (const juce::String& stem) const
    {
        return out.findChildFiles (juce::File::findFiles, true, stem + "*.wav");
    }

    /** A folder of overlayfs as the watch folder, its upper layer where the recorder writes. */
    bool mountOverlay (const juce::String& stem)
    {
        const auto lower = root.getChildFile ("lower-" + stem), upper = root.getChildFile ("upper-" + stem),
                   work = root.getChildFile ("work-" + stem);
        for (auto& f : { lower, upper, work })
            if (! f.createDirectory().wasOk())
                return false;
        const auto options = "lowerdir=" + lower.getFullPathName() + ",upperdir=" + upper.getFullPathName() + ",workdir=" + work.getFullPathName();
        if (::mount ("overlay", in.getFullPathName().toRawUTF8(), "overlay", 0, options.toRawUTF8()) != 0)
            return false;
        mounted.add (in.getFullPathName());
        return true;
    }

    void run (const Case& c, Pause pause);

    WatchFolder* watch = nullptr;
    juce::StringArray mounted;
    int runs = 0;
    std::atomic<bool> wroteTheRest { false };
};

void WatchFolderUnseenWriters::run (const Case& c, Pause pause)
{
    const bool shortPause = pause == Pause::shorterThanTheQuietTime;
    SCOPED_TRACE (juce::String (c.label) + (shortPause ? ", a pause shorter than the quiet time" : ", a pause longer than the quiet time"));
    const juce::String stem = (shortPause ? "short" : "long") + juce::String (++runs);
    // A watch folder of its own: each process settles a folder's leftovers once, at its first use.
    in = root.getChildFile ("in-" + stem);
    ASSERT_TRUE (in.createDirectory().wasOk());
    ASSERT_EQ (::chmod (in.getFullPathName().toRawUTF8(), 0777), 0);
    engine->getIOProvider().setWatchfolderInputDir (in);
    if (c.throughAnOverlay)
    {
        KELVANE_REQUIRE_HOST (mountOverlay (stem), "KELVANE_ALLOW_NO_MOUNT", "no overlay mount here");
    }
    const auto input = in.getChildFile (stem + ".wav");
    juce::MemoryBlock bytes;
    writeWav (root.getChildFile ("staging").getChildFile (stem + ".wav"), takeSeconds, 2, rate, -26.0f).loadFileAsData (bytes);
    const auto wholeLength = (juce::int64) (takeSeconds * rate);

    // A pause shorter than the quiet time is one the quiet time covers: long while the recorder
    // pauses, then short, so that the whole take is taken soon after its last write. A longer
    // pause lets the partial take be taken, processed and held; the hold outlasts the test,
    // which ends it by the review's clock.
    auto& settings = engine->getIOProvider();
    settings.setWatchfolderQuietTime (shortPause ? 600.0 : 0.6);
    settings.setWatchfolderHoldTime (600.0);
    if (c.cannotTell)
        OpenForWriting::setAnswerForTesting ((int) OpenForWriting::Answer::cannotTell);
    if (c.putBackRefused)
    {
        const auto folder = FileModTime::getInfo (in.getFullPathName());
        FileRemoval::setFolderWithoutNoReplaceOrLinksForTesting (folder.device, folder.inode);
    }

    const auto writtenAt = c.throughAnOverlay ? root.getChildFile ("upper-" + stem).getChildFile (input.getFileName()) : input;
    std::unique_ptr<Recorder> recorder;
    const auto startRecorder = [&] {
        recorder = std::make_unique<Recorder> (writtenAt, bytes, c.ofAnotherUser ? recorderUser : 0);
        ASSERT_TRUE (recorder->started);
        if (c.secondDescriptor)
        {
            ASSERT_TRUE (recorder->step ('d'));
        }
    };
    const auto writeTheRest = [&] {
        if (recorder->tell >= 0 && ! wroteTheRest.exchange (true))
        {
            EXPECT_TRUE (recorder->step ('r')) << "the recorder's writes did not all land in its take";
        }
    };
    wroteTheRest = false;
    // Where nothing sees the recorder, the partial take is taken once the quiet time is over.
    const bool partialIsTaken = c.cannotTell || c.olderThanTheWatch || c.throughAnOverlay;

    if (c.olderThanTheWatch || c.setAsideByAnotherTag)
    {
        startRecorder();
        if (c.setAsideByAnotherTag)
        {
            // A process of another system (a container, another machine) set it aside as it
            // removed it, and went.
            auto token = FolderTemporaryFiles::newToken().toStdString();
            for (int i = 0; i < 16; ++i)
                token[(size_t) i] = token[(size_t) i] == 'e' ? 'f' : 'e';
            char inode[32] = {};
            std::snprintf (inode, sizeof (inode), "%016llx", (unsigned long long) FileModTime::getInfo (input.getFullPathName()).inode);
            const auto aside = in.getChildFile ("." + input.getFileName() + juce::String (FolderTemporaryFiles::waitMark) + juce::String (inode)
                                                + juce::String (token));
            ASSERT_EQ (::rename (input.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()), 0);
        }
    }
    if (c.growsOncePlaced)
        FileModTime::setAccessHookForTesting ([&] (const juce::String& path) {
            if (path.contains (InputHold::holdMark))
                writeTheRest();
        });
    const auto scansBefore = watch->getNumScans();
    core->setWatchfolderEnabled (true);
    ASSERT_TRUE (watch->isWatching());
    // Once the folder has been listed, its events are followed.
    ASSERT_TRUE (pumpUntil ([&] { return watch->getNumScans() > scansBefore; }, 30000));
    if (recorder == nullptr)
        startRecorder();
    if (c.flood)
    {
        // Many small writes to another file of the folder, each opened anew (on a thread of
        // its own: the message thread is the one the file-system guard watches).
        std::atomic<bool> flooded { false };
        std::thread ([&] {
            const auto busy = in.getChildFile (".busy").getFullPathName().toStdString();
            bool ok = true;
            for (int i = 0; ok && i < 20000; ++i)
            {
                const int fd = ::open (busy.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                ok = fd >= 0 && ::write (fd, "x", 1) == 1 && ::close (fd) == 0;
            }
            flooded = ok;
        }).join();
        ASSERT_TRUE (flooded.load());
    }

    // The pause.
    const auto pausedAt = FileModTime::steadyNowMs();
    if (shortPause)
    {
        const auto scans = watch->getNumScans();
        ASSERT_TRUE (pumpUntil ([&] { return watch->getNumScans() >= scans + 4; }, 30000));
        EXPECT_EQ (watchJobsListed(), 0) << "a take was offered within the quiet time";
    }
    else if (partialIsTaken && ! c.growsOncePlaced)
    {
        // Until the partial take has been processed, and held.
        ASSERT_TRUE (pumpUntil ([&] { return idle() && outputsOf (stem).size() >= 1; }, 60000));
    }
    else if (! c.growsOncePlaced)
    {
        // Where the recorder is seen: twice the quiet time, with nothing offered.
        ASSERT_TRUE (pumpUntil ([&] { return FileModTime::steadyNowMs() - pausedAt >= 1200; }, 60000));
        EXPECT_EQ (watchJobsListed(), 0) << "a take was offered while its writer held it";
    }
    if (! c.growsOncePlaced)
        writeTheRest();
    settings.setWatchfolderQuietTime (0.6);

    // The whole take's job.
    ASSERT_TRUE (pumpUntil ([&] {
        const auto outputs = outputsOf (stem);
        return wroteTheRest && idle() && outputs.size() == 1 && lengthOf (outputs[0]) == wholeLength && peakOfTheEnd (outputs[0]) > -40.0f
            && (c.putBackRefused || ! input.exists());
    },
                            60000))
        << "outputs: " << namesOf (outputsOf (stem)) << ", input there: " << (int) input.exists() << ", private: "
        << privateEntries().joinIntoString (", ") << "\n" << reportTexts();

    // The end of its hold (if it is held), then a stop: nothing is left under a private name.
    InputHold::setClockOffsetForTesting (24LL * 3600 * 1000);
    EXPECT_TRUE (pumpUntil ([&] { return privateEntries().isEmpty() && ! input.exists(); }, 30000))
        << privateEntries().joinIntoString (", ");
    InputHold::setClockOffsetForTesting (0);
    core->setWatchfolderEnabled (false);
    EXPECT_TRUE (privateEntries().isEmpty()) << privateEntries().joinIntoString (", ");

    const auto outputs = outputsOf (stem);
    ASSERT_EQ (outputs.size(), 1) << "only the whole take's job leaves outputs";
    EXPECT_EQ (lengthOf (outputs[0]), wholeLength);
    EXPECT_GT (peakOfTheEnd (outputs[0]), -40.0f) << "measured whole, to its last second";
    // A report of the partial take stays only where it says that its job failed.
    for (auto& f : out.findChildFiles (juce::File::findFiles, true, stem + "*.txt"))
    {
        const auto text = f.loadFileAsString();
        EXPECT_TRUE (text.contains ("00:00:03 [hh:mm:ss]") || text.contains ("Processing failed"))
            << "a report of a withdrawn output stayed: " << f.getFileName() << "\n" << text;
    }
    EXPECT_FALSE (recorder->sawUnlinked) << "a write of the recorder landed in a file with no name";

    OpenForWriting::setAnswerForTesting (-1);
    FileRemoval::setFolderWithoutNoReplaceOrLinksForTesting (0, 0);
    FileModTime::setAccessHookForTesting ({});
}
} // namespace

// A recorder whose writes nothing here sees (a share, a FUSE mount): the take is taken only
// once it has stayed unchanged for the quiet time, and held afterwards, given back when it
// grows.
TEST_F (WatchFolderUnseenWriters, AWriterNothingCanSeeLosesNothing)
{
    Case c { "nothing can tell" };
    c.cannotTell = true;
    for (auto pause : { Pause::shorterThanTheQuietTime, Pause::longerThanTheQuietTime })
        run (c, pause);
}

// A recorder of another user that opened its take before the program followed the folder:
// neither the lease nor /proc shows it, and the events tell nothing of a file older than them.
TEST_F (WatchFolderUnseenWriters, AWriterOfAnotherUserOlderThanTheWatchLosesNothing)
{
    KELVANE_REQUIRE_ROOT();
    // The settings on disk first: the settings writer must not make a file of root's after the
    // tree is given to the watch folder's user.
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000));
    giveTree (root, watcherUser);
    giveTree (juce::File::getSpecialLocation (juce::File::userHomeDirectory), watcherUser);
    ASSERT_EQ (::chmod (root.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (in.getFullPathName().toRawUTF8(), 0777), 0);
    ActingAs nobody (watcherUser);
    ASSERT_TRUE (nobody.acting);
    Case c { "another user's writer, older than the watch" };
    c.ofAnotherUser = c.olderThanTheWatch = true;
    for (auto pause : { Pause::shorterThanTheQuietTime, Pause::longerThanTheQuietTime })
        run (c, pause);
}

// A recorder of another user seen through the folder's events only: a second descriptor it
// opens and closes, or 20,000 writes to another file while it pauses, must not make its take
// look closed.
TEST_F (WatchFolderUnseenWriters, AWriterOfAnotherUserSeenByTheEventsAloneLosesNothing)
{
    KELVANE_REQUIRE_ROOT();
    // The settings on disk first: the settings writer must not make a file of root's after the
    // tree is given to the watch folder's user.
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000));
    giveTree (root, watcherUser);
    giveTree (juce::File::getSpecialLocation (juce::File::userHomeDirectory), watcherUser);
    ASSERT_EQ (::chmod (root.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (in.getFullPathName().toRawUTF8(), 0777), 0);
    ActingAs nobody (watcherUser);
    ASSERT_TRUE (nobody.acting);
    Case second { "another user's writer closing a second descriptor" };
    second.ofAnotherUser = second.secondDescriptor = true;
    Case flood { "another user's writer while the folder's events flood" };
    flood.ofAnotherUser = flood.flood = true;
    for (auto& c : { second, flood })
        for (auto pause : { Pause::shorterThanTheQuietTime, Pause::longerThanTheQuietTime })
            run (c, pause);
}

// A folder that cannot give a file back without replacing (no rename that never replaces, no
// hard links): the processed take is not moved at all, and is remembered as done until it
// changes or its hold ends.
TEST_F (WatchFolderUnseenWriters, AFolderThatCannotGiveAFileBackKeepsTheTakeInPlace)
{
    Case c { "a folder that cannot give a file back" };
    c.cannotTell = c.putBackRefused = true;
    for (auto pause : { Pause::shorterThanTheQuietTime, Pause::longerThanTheQuietTime })
        run (c, pause);
}

// A take that a process of another system (another boot, container or machine) set aside as
// it waited for the take's writer, and then went: it is given back, and taken whole.
TEST_F (WatchFolderUnseenWriters, ATakeSetAsideByAnotherSystemIsGivenBack)
{
    Case c { "set aside by another system" };
    c.setAsideByAnotherTag = true;
    for (auto pause : { Pause::shorterThanTheQuietTime, Pause::longerThanTheQuietTime })
        run (c, pause);
}

// A take that grows once the output of its partial take was placed, as its input is set aside
// to be held: that output is withdrawn, the job fails saying why, and only the whole take's job
// leaves an output.
TEST_F (WatchFolderUnseenWriters, AnOutputOfAPartialTakeIsWithdrawn)
{
    Case c { "grows once its output is placed" };
    c.cannotTell = c.growsOncePlaced = true;
    run (c, Pause::longerThanTheQuietTime);
    EXPECT_TRUE (reportTexts().contains ("was not removed: it is not the file that was measured (it was written to since); "
                                         "its outputs were withdrawn, since they do not hold the whole take"))
        << reportTexts();
}

// An overlay's layers are written behind it: a recorder writing straight into the upper layer
// reaches neither the overlay's events nor its files in /proc.
TEST_F (WatchFolderUnseenWriters, AWriterBehindAnOverlayLosesNothing)
{
    KELVANE_REQUIRE_ROOT();
    Case c { "behind an overlay" };
    c.throughAnOverlay = true;
    for (auto pause : { Pause::shorterThanTheQuietTime, Pause::longerThanTheQuietTime })
        if (! IsSkipped())
            run (c, pause);
}

// A hold outlasts the process that began it: a process holds the partial take of a writer it
// cannot see, and is killed; the next process on the folder finds the hold, gives the take back
// once its writer has written the rest, withdraws the partial take's output, and takes the
// whole take.
TEST_F (WatchFolderUnseenWriters, AHoldOutlastsTheProcessThatBeganIt)
{
    static const char* inVariable = "KELVANE_HOLD_IN";
    static const char* outVariable = "KELVANE_HOLD_OUT";
    OpenForWriting::setAnswerForTesting ((int) OpenForWriting::Answer::cannotTell);
    auto& settings = engine->getIOProvider();
    settings.setWatchfolderQuietTime (0.3);
    settings.setWatchfolderHoldTime (600.0);
    if (childtest::currentCase() == "hold-then-die")
    {
        // The first process: takes the partial take, holds it, and is killed once the hold's
        // record is complete.
        in = juce::File (juce::String (std::getenv (inVariable)));
        out = juce::File (juce::String (std::getenv (outVariable)));
        settings.setWatchfolderInputDir (in);
        settings.setWatchfolderOutputDir (out);
        core->setWatchfolderEnabled (true);
        const bool held = pumpUntil ([&] {
            for (auto& f : in.findChildFiles (juce::File::findFiles, false, juce::String (InputHold::recordMark) + "*"))
                if (f.loadFileAsString().contains ("complete\n"))
                    return true;
            return false;
        },
                                     60000);
        std::_Exit (held ? 0 : 3);
    }

    const auto input = in.getChildFile ("take.wav");
    juce::MemoryBlock bytes;
    writeWav (root.getChildFile ("staging/take.wav"), takeSeconds, 2, rate, -26.0f).loadFileAsData (bytes);
    Recorder recorder (input, bytes, 0);
    ASSERT_TRUE (recorder.started);

    const auto outcome = childtest::runChild ("WatchFolderUnseenWriters.AHoldOutlastsTheProcessThatBeganIt", "hold-then-die", 120.0,
                                              { std::string (inVariable) + "=" + in.getFullPathName().toStdString(),
                                                std::string (outVariable) + "=" + out.getFullPathName().toStdString() });
    ASSERT_TRUE (outcome.passed()) << "exit code " << outcome.exitCode;
    ASSERT_FALSE (input.exists()) << "the partial take was not held";
    ASSERT_EQ (outputsOf ("take").size(), 1) << "the partial take's output";

    EXPECT_TRUE (recorder.step ('r')) << "the recorder's writes did not all land in its take";
    core->setWatchfolderEnabled (true);
    const auto wholeLength = (juce::int64) (takeSeconds * rate);
    ASSERT_TRUE (pumpUntil ([&] {
        const auto outputs = outputsOf ("take");
        return idle() && outputs.size() == 1 && lengthOf (outputs[0]) == wholeLength && peakOfTheEnd (outputs[0]) > -40.0f;
    },
                            60000))
        << namesOf (outputsOf ("take")) << "; private: " << privateEntries().joinIntoString (", ");

    InputHold::setClockOffsetForTesting (24LL * 3600 * 1000);
    EXPECT_TRUE (pumpUntil ([&] { return privateEntries().isEmpty() && ! input.exists(); }, 30000))
        << privateEntries().joinIntoString (", ");
    EXPECT_FALSE (recorder.sawUnlinked);
}
