// A processed watch-folder input is removed by what was measured, not by its name: only
// while the name, reached from the watch folder without following a link, still leads to
// the file that was opened for the run. Whatever else is there then stays, and the job says
// why the input was not removed. Through the real engine and workers, with the change
// planted while the output is placed (the worker's step) or between the check of the folder
// and the removal (the file access).
#include "core/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"

#include <unistd.h>
#include <utility>

using namespace coretest;

namespace
{
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

struct WatchFolderRemoval : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        root = juce::File (kelvane::test::makeFreshTempDir ("watch-removal"));
        in = root.getChildFile ("in");
        out = root.getChildFile ("out");
        ASSERT_TRUE (in.createDirectory().wasOk());

        KelvaneEngine::Options options { root.getChildFile ("config"), {} };
        options.workerFactory = [this] {
            auto worker = std::make_unique<Worker>();
            worker->stepHook = [this] (JobStep step, Job&) {
                if (step == JobStep::place && onPlaced)
                    std::exchange (onPlaced, nullptr)();
            };
            return worker;
        };
        engine = std::make_unique<KelvaneEngine> (std::move (options));
        engine->initialise();
        core = &engine->getCore();
        engine->getIOProvider().setOutputDir (root.getChildFile ("user-out"));
        engine->getIOProvider().setWatchfolderInputDir (in);
        engine->getIOProvider().setWatchfolderOutputDir (out);
        engine->getReportManager().setCreateSummaryReport (false);
    }

    void TearDown() override
    {
        FileModTime::setAccessHookForTesting ({});
        engine.reset();
        IOProvider::resetToDefaults();
    }

    /** A take at -23 LUFS in the watch folder, processed as the watch folder has it
        processed; true once its run has ended. */
    bool processTake (const juce::File& input)
    {
        writeWav (input, 1.0, 2, 48000.0, -26.0f);
        if (core->importFiles (input, true, true).getErrorCode() != 0)
            return false;
        core->startProcessing (false);
        return pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000);
    }

    /** Every report in the watch output folder, joined. */
    juce::String reportTexts() const
    {
        juce::String all;
        for (auto& f : out.findChildFiles (juce::File::findFiles, true, "*.txt"))
            all << f.loadFileAsString();
        return all;
    }

    juce::File root, in, out;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::function<void()> onPlaced; // run once, on the placing thread
};
} // namespace

// A file of the same name copied into the watch folder while the output was placed (the same
// audio delivered again, say) is not the file that was measured: it stays.
TEST_F (WatchFolderRemoval, AFileOfTheSameNameCopiedInDuringThePlacementStays)
{
    const auto input = in.getChildFile ("take.wav");
    const auto staged = root.getChildFile ("staging/take.wav");
    ASSERT_TRUE (staged.getParentDirectory().createDirectory().wasOk());
    juce::MemoryBlock copied;
    onPlaced = [&] {
        // Copied beside it and renamed over it, as a copy program does.
        ASSERT_TRUE (input.copyFileTo (staged));
        ASSERT_TRUE (staged.loadFileAsData (copied));
        ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), input.getFullPathName().toRawUTF8()), 0);
    };
    ASSERT_TRUE (processTake (input));
    ASSERT_FALSE (onPlaced) << "the output was never placed";

    EXPECT_TRUE (out.getChildFile ("take_Compliant.wav").existsAsFile());
    ASSERT_TRUE (input.existsAsFile()) << "the file copied in was removed unprocessed";
    EXPECT_EQ (bytesOf (input), copied);
    const auto reason = "The input file " + input.getFullPathName() + " was not removed: it is not the file that was measured";
    EXPECT_TRUE (pumpUntil ([&] { return reportTexts().contains (reason); })) << reportTexts();
}

// The watch folder swapped for a link to another folder holding a file of the same name:
// the removal never reaches into the other folder, whether the swap came before the check of
// the folder or between that check and the removal.
TEST_F (WatchFolderRemoval, AWatchFolderSwappedForALinkIsNotFollowed)
{
    struct Case
    {
        const char* label;
        bool betweenCheckAndRemoval;
        const char* why;
    };
    const Case cases[] = {
        { "swapped while the output was placed", false, "it is not the file that was measured" },
        { "swapped between the check and the removal", true, "cannot be opened without following a link" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto input = in.getChildFile (juce::String ("take-") + (c.betweenCheckAndRemoval ? "b" : "a") + ".wav");
        const auto moved = root.getChildFile ("in-moved");
        const auto other = root.getChildFile ("other");
        const auto otherFile = other.getChildFile (input.getFileName());
        const auto watchFolder = FileModTime::resolvePath (in.getFullPathName());
        ASSERT_TRUE (other.createDirectory().wasOk());

        std::atomic<bool> swapped { false };
        const auto swap = [&] {
            if (swapped.exchange (true))
                return;
            ASSERT_TRUE (input.copyFileTo (otherFile));
            ASSERT_EQ (::rename (in.getFullPathName().toRawUTF8(), moved.getFullPathName().toRawUTF8()), 0);
            ASSERT_TRUE (other.createSymbolicLink (in, false));
        };
        if (c.betweenCheckAndRemoval)
        {
            // From the placement on: the next look at the watch folder is the removal's.
            onPlaced = [&] {
                FileModTime::setAccessHookForTesting ([&] (const juce::String& path) {
                    if (path == watchFolder)
                        swap();
                });
            };
        }
        else
        {
            onPlaced = swap;
        }

        ASSERT_TRUE (processTake (input));
        FileModTime::setAccessHookForTesting ({});
        ASSERT_TRUE (swapped.load()) << "the watch folder was never swapped";

        EXPECT_TRUE (otherFile.existsAsFile()) << "the removal followed the link into the other folder";
        EXPECT_TRUE (moved.getChildFile (input.getFileName()).existsAsFile());
        const auto reason = "The input file " + input.getFullPathName() + " was not removed: ";
        EXPECT_TRUE (pumpUntil ([&] { return reportTexts().contains (reason); })) << reportTexts();
        EXPECT_TRUE (reportTexts().contains (c.why)) << reportTexts();

        // The watch folder as it was, for the next case.
        ASSERT_TRUE (in.deleteFile());
        ASSERT_EQ (::rename (moved.getFullPathName().toRawUTF8(), in.getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (other.deleteRecursively());
    }
}
