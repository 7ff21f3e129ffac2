// The watch folder against the programs that write into it, through the real engine, workers
// and watch folder: a recorder that pauses with its take open, a writer that comes back to a
// take after it was measured and before its removal, and a take renamed after it became a
// job. No take is offered while it is open for writing, none is removed while it is, and each
// is processed whole in the end, its input gone.
#include "core/watch/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WatchFolderEngineTest.h"

#include <fcntl.h>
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
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

/** The peak (dB) of a WAV file's first and last second, as an independent reader sees them. A
    take measured only as far as it was written when looked at reads as silence at its end
    (its header already names the whole length), while a steady sine has the same peak
    throughout. */
std::pair<float, float> peaksOfFirstAndLastSecond (const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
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
        if (writer >= 0)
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
// opened it (the job then fails on the old name), or after (the job measures it through the
// file it holds, and finds its old name gone). Either way it is processed whole and leaves
// the folder.
TEST_F (WatchFolderWriters, ATakeRenamedAfterItBecameAJobIsOfferedUnderItsNewName)
{
    const auto input = in.getChildFile ("take.wav");
    const auto renamed = in.getChildFile ("renamed.wav");
    const auto rename = [&] { return ::rename (input.getFullPathName().toRawUTF8(), renamed.getFullPathName().toRawUTF8()) == 0; };
    for (const bool beforeItsJobOpensIt : { false, true })
    {
        SCOPED_TRACE (beforeItsJobOpensIt ? "before its job opens it" : "once its job has opened it");
        const auto staged = writeWav (root.getChildFile ("staging/take.wav"), 2.0, 2, rate, -26.0f);
        ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), input.getFullPathName().toRawUTF8()), 0);
        out.deleteRecursively();

        std::atomic<bool> renamedByTheJob { false };
        if (beforeItsJobOpensIt)
            core->stopTimerForTesting(); // no job starts but on the ticks below
        else
            onRead = [&] { renamedByTheJob = rename(); };
        jobsSeen = lastCount = 0;
        enable();

        if (beforeItsJobOpensIt)
        {
            ASSERT_TRUE (pumpUntil ([&] { look (input); return jobsSeen > 0; }, 30000));
            ASSERT_TRUE (rename());
        }
        ASSERT_TRUE (pumpUntil ([&] { return renamed.exists() || renamedByTheJob.load(); }, 30000));
        // (A job that found its input gone when it started stays listed, failed, as any does.)
        EXPECT_TRUE (pumpUntil ([&] {
            if (beforeItsJobOpensIt)
                core->runTimerTickForTesting();
            return ! renamed.exists() && (core->getRunFlags() & 6) == 0;
        },
                                30000))
            << "the renamed take stayed in the watch folder";
        EXPECT_EQ (renamedByTheJob.load(), ! beforeItsJobOpensIt);
        EXPECT_TRUE (anOutputHoldsTheWholeTake (out, "renamed", 2.0));
        EXPECT_EQ (in.getNumberOfChildFiles (juce::File::findFiles), 0);
        core->setWatchfolderEnabled (false);
    }
}
} // namespace
