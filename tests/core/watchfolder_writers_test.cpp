// The watch folder against the programs that write into it, through the real engine, workers
// and watch folder: a recorder that pauses with its take open (of this user, or of another one
// whom neither the lease nor /proc show), a writer that comes back to a take after it was
// measured and before its removal, a writer nobody can see that goes on while its take waits
// to be removed, and a take renamed after it became a job. No take is offered while it is open
// for writing, none is removed while it is, and each is processed whole in the end, its input
// gone.
#include "core/files/FolderTemporaryFiles.h"
#include "core/files/InputHold.h"
#include "core/files/OpenForWriting.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WatchFolderEngineTest.h"
#include "tests/support/HostRequirement.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace coretest;

namespace
{
constexpr int interval = 400;
constexpr double rate = 48000.0;

/** Samples per channel of a WAV file as an independent reader sees them; -1 when unreadable. */
juce::int64 lengthOf (const juce::File& f)
{
    juce::WavAudioFormat wav;
    auto stream = f.createInputStream(); // none once the file went (an output withdrawn meanwhile)
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    return reader != nullptr ? reader->lengthInSamples : -1;
}

/** The peak (dB) of a WAV file's first and last second, as an independent reader sees them. A
    take measured only as far as it was written when looked at reads as silence at its end
    (its header already names the whole length), while a steady sine has the same peak
    throughout. */
std::pair<float, float> peaksOfFirstAndLastSecond (const juce::File& f)
{
    juce::WavAudioFormat wav;
    auto stream = f.createInputStream(); // none once the file went (an output withdrawn meanwhile)
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);
    if (reader == nullptr || reader->lengthInSamples < (juce::int64) (2 * rate))
        return { -200.0f, -200.0f };
    const auto peakDb = [&reader] (juce::int64 start) {
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) rate);
        reader->read (&buffer, 0, (int) rate, start, true, true);
        return juce::Decibels::gainToDecibels (buffer.getMagnitude (0, (int) rate), -200.0f);
    };
    return { peakDb (0), peakDb (reader->lengthInSamples - (juce::int64) rate) };
}

/** Whether some output made of inputs whose names start with `stem` holds the whole take of
    that length: its samples, and the steady signal to its last second. */
bool anOutputHoldsTheWholeTake (const juce::File& out, const juce::String& stem, double seconds)
{
    for (auto& f : out.findChildFiles (juce::File::findFiles, true, stem + "*.wav"))
    {
        const auto [first, last] = peaksOfFirstAndLastSecond (f);
        if (lengthOf (f) == (juce::int64) (seconds * rate) && first > -40.0f && std::abs (first - last) < 0.5f)
            return true;
    }
    return false;
}

bool writeAll (int fd, const void* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const auto n = ::write (fd, static_cast<const char*> (data) + done, size - done);
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

/** Gives the folder and everything below it to the user (what the engine removes meanwhile
    needs no owner). */
void giveTree (const juce::File& folder, uid_t user)
{
    ASSERT_EQ (::lchown (folder.getFullPathName().toRawUTF8(), user, user), 0);
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        ASSERT_TRUE (::lchown (f.getFullPathName().toRawUTF8(), user, user) == 0 || errno == ENOENT) << f.getFullPathName();
}

/** This whole process (every thread) acts as another user while it lives: its files are
    checked as that user's, and other users' descriptors in /proc are hidden from it. Root
    stays its saved user, to come back to. */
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

/** A recorder running as another user (a child process): it creates the take, writes its
    first `firstPart` bytes, and holds it open until told to go on (or until the tells end),
    then writes the rest and closes it. */
struct RecorderOfAnotherUser
{
    RecorderOfAnotherUser (const juce::File& take, const juce::MemoryBlock& bytes, size_t firstPart, uid_t user)
    {
        int ready[2], go[2];
        if (::pipe2 (ready, O_CLOEXEC) != 0 || ::pipe2 (go, O_CLOEXEC) != 0)
            return;
        const auto path = take.getFullPathName().toStdString();
        const char* data = static_cast<const char*> (bytes.getData());
        const size_t size = bytes.getSize();
        pid = ::fork();
        if (pid == 0)
        {
            // Only system calls from here: the parent's other threads did not come along.
            ::close (go[1]); // else the read below never sees the parent's end close
            ::close (ready[0]);
            // (Root again first: the parent may be acting as another user.)
            if (::syscall (SYS_setresuid, -1, 0, -1) != 0 || ::syscall (SYS_setgroups, 0, nullptr) != 0
                || ::syscall (SYS_setresgid, user, user, user) != 0
                || ::syscall (SYS_setresuid, user, user, user) != 0)
                ::_exit (2);
            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || ! writeAll (fd, data, firstPart) || ::write (ready[1], "r", 1) != 1)
                ::_exit (3);
            char c;
            (void) ::read (go[0], &c, 1);
            ::_exit (writeAll (fd, data + firstPart, size - firstPart) && ::close (fd) == 0 ? 0 : 4);
        }
        ::close (ready[1]);
        ::close (go[0]);
        tell = go[1];
        char c = 0;
        holding = pid > 0 && ::read (ready[0], &c, 1) == 1;
        ::close (ready[0]);
    }

    /** Writes the rest and closes the take; true when it did. */
    bool finish()
    {
        if (tell >= 0)
            ::close (std::exchange (tell, -1));
        int status = 0;
        const bool ended = pid > 0 && ::waitpid (std::exchange (pid, 0), &status, 0) > 0;
        return ended && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    ~RecorderOfAnotherUser() { finish(); }

    pid_t pid = 0;
    int tell = -1;
    bool holding = false;
};

struct WatchFolderWriters : WatchFolderEngineTest
{
    WatchFolderWriters()
        : WatchFolderEngineTest ("watch-writers")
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
        FileModTime::setAccessHookForTesting ({});
        if (writer.load() >= 0)
            ::close (writer.load());
        core->setWatchfolderEnabled (false);
        pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 10000);
        WatchFolderEngineTest::TearDown();
    }

    void enable()
    {
        core->setWatchfolderEnabled (true);
        ASSERT_TRUE (watch->isWatching());
    }

    /** A take at -23 LUFS (-26 dB per channel), as the bytes a recorder writes. */
    juce::MemoryBlock take (const char* name, double seconds)
    {
        juce::MemoryBlock bytes;
        writeWav (root.getChildFile ("staging").getChildFile (name), seconds, 2, rate, -26.0f).loadFileAsData (bytes);
        return bytes;
    }

    /** Follows the watch folder while the test's writer holds `input`: whether a watch-folder
        job was made, or the input went, while it was held open. Call from every wait. */
    void look (const juce::File& input)
    {
        int n = 0;
        for (auto* j : core->getJobList().getJobsSnapshot())
            n += j->isWatchfolderJob.load() ? 1 : 0;
        if (n > lastCount)
            jobsSeen += n - lastCount;
        lastCount = n;
        if (writer >= 0 || heldByAnother)
        {
            offeredWhileOpen = offeredWhileOpen || jobsSeen > jobsBeforeOpen;
            removedWhileOpen = removedWhileOpen || ! input.exists();
        }
    }

    /** Any thread; `jobsBefore`: the watch-folder jobs made before the writer opens it. */
    void openWriter (const juce::File& input, int flags, int jobsBefore)
    {
        jobsBeforeOpen = jobsBefore;
        writer = ::open (input.getFullPathName().toRawUTF8(), flags | O_CLOEXEC, 0644);
        ASSERT_GE (writer.load(), 0);
    }

    bool idle()
    {
        return lastCount == 0 && (core->getRunFlags() & 6) == 0;
    }

    WatchFolder* watch = nullptr;

    std::atomic<int> writer { -1 }; // the test's writer, while it holds the take
    bool heldByAnother = false;     // a recorder of another user holds it
    std::atomic<int> jobsBeforeOpen { 0 };
    int jobsSeen = 0, lastCount = 0;
    bool offeredWhileOpen = false, removedWhileOpen = false;
};

// A recorder writes a third of a 6 s take and pauses for several scans with the file open:
// its size and time stay, so the take settles, but it is not offered until the recorder has
// written the rest and closed it. Then it is measured whole and its input goes.
TEST_F (WatchFolderWriters, ATakeIsOfferedOnlyOnceItsPausedWriterHasClosedIt)
{
    const auto bytes = take ("take.wav", 6.0);
    const auto input = in.getChildFile ("take.wav");
    const auto third = bytes.getSize() / 3;
    openWriter (input, O_WRONLY | O_CREAT | O_EXCL, 0);
    ASSERT_TRUE (writeAll (writer.load(), bytes.getData(), third));
    enable();

    // The pause: the settled take gets a pass, then three more scans look at it again.
    ASSERT_TRUE (pumpUntil ([&] { look (input); return watch->getNumImportPasses() >= 1; }, 30000));
    const auto scans = watch->getNumScans();
    ASSERT_TRUE (pumpUntil ([&] { look (input); return watch->getNumScans() >= scans + 3; }, 30000));
    EXPECT_FALSE (offeredWhileOpen) << "offered while its writer held it open";

    ASSERT_TRUE (writeAll (writer.load(), static_cast<const char*> (bytes.getData()) + third, bytes.getSize() - third));
    ::close (writer.exchange (-1));

    ASSERT_TRUE (pumpUntil ([&] { look (input); return jobsSeen > 0 && ! input.exists() && idle(); }, 60000));
    EXPECT_FALSE (offeredWhileOpen);
    EXPECT_FALSE (removedWhileOpen) << "the take was removed while its writer held it open";
    EXPECT_EQ (jobsSeen, 1);
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, "take*.wav").size(), 1);
    EXPECT_TRUE (anOutputHoldsTheWholeTake (out, "take", 6.0)) << "measured whole";
}

// The same recorder running as another user, as a recording service does: the lease is not
// granted on another user's file and /proc hides its descriptors, so only the events the
// kernel reports of the folder show that the take is still being written.
TEST_F (WatchFolderWriters, ATakeOfAnotherUserIsOfferedOnlyOnceItsPausedWriterHasClosedIt)
{
    KELVANE_REQUIRE_ROOT(); // writes as another user
    constexpr uid_t watcher = 65534, recorder = 65533;
    const auto bytes = take ("take.wav", 6.0);
    const auto input = in.getChildFile ("take.wav");
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000)); // no file of root's made after the tree is given
    giveTree (root, watcher);
    giveTree (juce::File::getSpecialLocation (juce::File::userHomeDirectory), watcher);
    ASSERT_EQ (::chmod (root.getFullPathName().toRawUTF8(), 0755), 0); // the recorder reaches "in"
    ASSERT_EQ (::chmod (in.getFullPathName().toRawUTF8(), 0777), 0);
    ActingAs nobody (watcher);
    ASSERT_TRUE (nobody.acting);
    enable();
    ASSERT_TRUE (pumpUntil ([&] { return watch->getNumScans() >= 1; }, 30000));

    RecorderOfAnotherUser other (input, bytes, bytes.getSize() / 3, recorder);
    ASSERT_TRUE (other.holding);
    heldByAnother = true;

    // The pause: the settled take gets a pass, then three more scans look at it again.
    ASSERT_TRUE (pumpUntil ([&] { look (input); return watch->getNumImportPasses() >= 1; }, 30000));
    const auto scans = watch->getNumScans();
    ASSERT_TRUE (pumpUntil ([&] { look (input); return watch->getNumScans() >= scans + 3; }, 30000));
    EXPECT_FALSE (offeredWhileOpen) << "offered while another user's writer held it open";

    heldByAnother = false;
    ASSERT_TRUE (other.finish());
    ASSERT_TRUE (pumpUntil ([&] { look (input); return jobsSeen > 0 && ! input.exists() && idle(); }, 60000));
    EXPECT_FALSE (offeredWhileOpen);
    EXPECT_EQ (jobsSeen, 1);
    EXPECT_TRUE (anOutputHoldsTheWholeTake (out, "take", 6.0)) << "measured whole";
}

// Where nothing can tell whether a writer still holds the take (a share, a writer nobody can
// see), the take is offered once it has stayed unchanged for the quiet time, and after its job
// it is held under a private name where its writer's writes still land. Its writer, still
// holding it, goes on as it is set aside: the take comes back under its name, the partial
// take's output is withdrawn, and the take is offered again and processed whole; it goes once
// its hold has ended unchanged.
TEST_F (WatchFolderWriters, ATakeWhoseWriterNobodyCanSeeGoesOnlyOnceItStaysUnchanged)
{
    OpenForWriting::setAnswerForTesting ((int) OpenForWriting::Answer::cannotTell);
    engine->getIOProvider().setWatchfolderQuietTime (0.5);
    engine->getIOProvider().setWatchfolderHoldTime (600.0);
    const auto whole = take ("whole.wav", 6.0);
    const auto input = in.getChildFile ("take.wav");
    const auto first = writeWav (root.getChildFile ("staging/first.wav"), 2.0, 2, rate, -26.0f);
    ASSERT_EQ (::rename (first.getFullPathName().toRawUTF8(), input.getFullPathName().toRawUTF8()), 0);
    writer = ::open (input.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC); // held, unseen

    // As the first job's take is set aside to be held, the writer writes the rest.
    std::atomic<bool> wroteWhileSetAside { false };
    FileModTime::setAccessHookForTesting ([&] (const juce::String& path) {
        if (! path.contains (InputHold::holdMark) || writer.load() < 0)
            return;
        const int fd = writer.exchange (-1);
        ASSERT_EQ (::ftruncate (fd, 0), 0);
        ASSERT_TRUE (writeAll (fd, whole.getData(), whole.getSize()));
        ::close (fd);
        wroteWhileSetAside = true;
    });
    enable();

    ASSERT_TRUE (pumpUntil ([&] { look (input); return wroteWhileSetAside.load() && jobsSeen >= 1 && lastCount == 0; }, 60000));
    EXPECT_TRUE (pumpUntil ([&] {
        return reportTexts().contains ("was not removed: it is not the file that was measured (it was written to since); its outputs "
                                       "were withdrawn");
    })) << reportTexts();
    ASSERT_TRUE (pumpUntil ([&] { look (input); return jobsSeen >= 2 && ! input.exists() && idle(); }, 60000));
    EXPECT_TRUE (anOutputHoldsTheWholeTake (out, "take", 6.0)) << "offered again and measured whole";
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, "take*.wav").size(), 1) << "the partial take's output was withdrawn";
    EXPECT_TRUE (reportTexts().contains ("waits as .take.wav" + juce::String (InputHold::holdMark))) << reportTexts();

    // Unchanged to the end of its hold, it goes.
    InputHold::setClockOffsetForTesting (24LL * 3600 * 1000);
    EXPECT_TRUE (pumpUntil ([&] { return in.getNumberOfChildFiles (juce::File::findFiles, "*") == 0; }, 30000))
        << "nothing left under a private name";
    InputHold::setClockOffsetForTesting (0);
}

// A writer comes back to a take after it was measured, while its output is placed: the take
// is not removed, and is offered again once its writer is done. Held open across the removal
// (nothing about the file has changed yet) and then written anew, or closed again unchanged;
// or already written to and closed.
TEST_F (WatchFolderWriters, ATakeWrittenAgainBeforeItsRemovalIsKeptAndOfferedAgain)
{
    struct Case
    {
        const char* name;
        bool heldOpenAcrossTheRemoval;
        double secondsAtTheEnd; // written anew to this length, or left at 2 s
        const char* why;
    };
    const Case cases[] = {
        { "held.wav", true, 4.0, "was not removed: it is open for writing" },
        { "reopened.wav", true, 2.0, "was not removed: it is open for writing" },
        { "rewritten.wav", false, 4.0, "holds 96000 frames where its input holds 192000" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        jobsSeen = lastCount = 0;
        offeredWhileOpen = removedWhileOpen = false;
        const auto input = in.getChildFile (c.name);
        const auto stem = input.getFileNameWithoutExtension();
        const auto longer = take ("longer.wav", 4.0);
        const auto first = writeWav (root.getChildFile ("staging/first.wav"), 2.0, 2, rate, -26.0f);
        ASSERT_EQ (::rename (first.getFullPathName().toRawUTF8(), input.getFullPathName().toRawUTF8()), 0);

        std::atomic<bool> cameBack { false };
        onPlaced = [&] {
            if (c.heldOpenAcrossTheRemoval)
            {
                openWriter (input, O_WRONLY, 1); // while the first job places its output
            }
            else
            {
                const int fd = ::open (input.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                ASSERT_GE (fd, 0);
                ASSERT_TRUE (writeAll (fd, longer.getData(), longer.getSize()));
                ::close (fd);
            }
            cameBack = true;
        };
        enable();

        // The first job ends, its input kept.
        ASSERT_TRUE (pumpUntil ([&] { look (input); return cameBack.load() && jobsSeen >= 1 && lastCount == 0; }, 60000));
        EXPECT_TRUE (input.existsAsFile());
        EXPECT_TRUE (pumpUntil ([&] { return reportTexts().contains (c.why); })) << reportTexts();

        if (c.heldOpenAcrossTheRemoval)
        {
            // A few scans with the take still held: it is not offered meanwhile.
            const auto scans = watch->getNumScans();
            ASSERT_TRUE (pumpUntil ([&] { look (input); return watch->getNumScans() >= scans + 3; }, 30000));
            if (c.secondsAtTheEnd > 2.0)
            {
                ASSERT_EQ (::ftruncate (writer.load(), 0), 0);
                ASSERT_TRUE (writeAll (writer.load(), longer.getData(), longer.getSize()));
            }
            ::close (writer.exchange (-1));
        }

        ASSERT_TRUE (pumpUntil ([&] { look (input); return ! input.exists() && idle(); }, 60000));
        EXPECT_FALSE (offeredWhileOpen);
        EXPECT_FALSE (removedWhileOpen) << "removed while its writer held it open";
        EXPECT_EQ (jobsSeen, 2);
        EXPECT_TRUE (anOutputHoldsTheWholeTake (out, stem, c.secondsAtTheEnd)) << "the take as it ended was measured";

        core->setWatchfolderEnabled (false);
    }
}

// A take renamed after it became a job is offered under its new name: renamed before its job
// opened it (the job then fails on the old name), after (the job measures it through the file
// it holds, and finds its old name gone), or between its output's placement and its removal
// (the job finds nothing to remove under the old name). Either way it is processed whole and
// leaves the folder, and nothing is left under a private name.
TEST_F (WatchFolderWriters, ATakeRenamedAfterItBecameAJobIsOfferedUnderItsNewName)
{
    const auto input = in.getChildFile ("take.wav");
    const auto renamed = in.getChildFile ("renamed.wav");
    const auto rename = [&] { return ::rename (input.getFullPathName().toRawUTF8(), renamed.getFullPathName().toRawUTF8()) == 0; };
    enum class When
    {
        beforeItsJobOpensIt,
        onceItsJobHasOpenedIt,
        onceItsOutputIsPlaced
    };
    // (The timer stays stopped after the case that stops it: that case comes last.)
    for (const auto when : { When::onceItsJobHasOpenedIt, When::onceItsOutputIsPlaced, When::beforeItsJobOpensIt })
    {
        SCOPED_TRACE (when == When::beforeItsJobOpensIt     ? "before its job opens it"
                      : when == When::onceItsJobHasOpenedIt ? "once its job has opened it"
                                                            : "between its output's placement and its removal");
        const auto staged = writeWav (root.getChildFile ("staging/take.wav"), 2.0, 2, rate, -26.0f);
        ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), input.getFullPathName().toRawUTF8()), 0);
        out.deleteRecursively();

        std::atomic<bool> renamedByTheJob { false };
        if (when == When::beforeItsJobOpensIt)
            core->stopTimerForTesting(); // no job starts but on the ticks below
        else if (when == When::onceItsJobHasOpenedIt)
            onRead = [&] { renamedByTheJob = rename(); };
        else
            onPlaced = [&] { renamedByTheJob = rename(); };
        jobsSeen = lastCount = 0;
        enable();

        if (when == When::beforeItsJobOpensIt)
        {
            ASSERT_TRUE (pumpUntil ([&] { look (input); return jobsSeen > 0; }, 30000));
            ASSERT_TRUE (rename());
        }
        ASSERT_TRUE (pumpUntil ([&] { return renamed.exists() || renamedByTheJob.load(); }, 30000));
        // (A job that found its input gone when it started stays listed, failed, as any does.)
        EXPECT_TRUE (pumpUntil ([&] {
            if (when == When::beforeItsJobOpensIt)
                core->runTimerTickForTesting();
            return ! renamed.exists() && (core->getRunFlags() & 6) == 0;
        },
                                30000))
            << "the renamed take stayed in the watch folder";
        EXPECT_EQ (renamedByTheJob.load(), when != When::beforeItsJobOpensIt);
        EXPECT_TRUE (anOutputHoldsTheWholeTake (out, "renamed", 2.0));
        EXPECT_EQ (in.getNumberOfChildFiles (juce::File::findFiles), 0);
        core->setWatchfolderEnabled (false);
    }
}
} // namespace
