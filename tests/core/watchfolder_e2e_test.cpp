// The watch folder with a real core, real workers and the report manager: a WAV copied in
// slowly is processed once, after the copy; its output and reports land in the watch output
// folder (or its "non_compliant" folder); its input goes only then, and stays when no output
// can be written. Also the core's integrity watch on its job list.
#include "core/watch/IntegrityCheck.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace coretest;

namespace
{
constexpr int interval = 1000;

struct WatchFolderWithCore : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        root = juce::File (kelvane::test::makeFreshTempDir ("watch-e2e"));
        in = root.getChildFile ("in");
        out = root.getChildFile ("out");
        in.createDirectory();

        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { root.getChildFile ("config"), {} });
        engine->initialise();
        core = &engine->getCore();
        io().setOutputDir (root.getChildFile ("user-out"));
        io().setWatchfolderInputDir (in);
        io().setWatchfolderOutputDir (out);
        reports().setCreateSummaryReport (false);
        watch = core->getWatchFolder();
        ASSERT_NE (watch, nullptr);
        watch->setRescanIntervalMs (interval);
    }

    /** Switched on as the preferences do: the core points its watch folder at the folder. */
    void enable()
    {
        core->setWatchfolderEnabled (true);
        ASSERT_TRUE (core->getWatchfolderResult().wasOk());
        ASSERT_TRUE (watch->isWatching());
        ASSERT_EQ (watch->getDirectory(), in);
    }

    void TearDown() override
    {
        core->setWatchfolderEnabled (false);
        pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 10000);
        engine.reset();
        core = nullptr;
        IOProvider::resetToDefaults();
    }

    /** Copies a prepared file into the watch folder one chunk as each scan begins, so that
        however the machine times the scans (or starves the copy), every scan sees a new size
        until the copy has ended, as it would with a copy that keeps pace. */
    struct SlowCopy
    {
        juce::MemoryBlock data;
        std::unique_ptr<juce::FileOutputStream> os;
        size_t pos = 0;
        std::atomic<bool> done { false };
    };

    std::shared_ptr<SlowCopy> copyAtEachScan (const juce::File& source, const juce::File& target)
    {
        auto copy = std::make_shared<SlowCopy>();
        source.loadFileAsData (copy->data);
        copy->os = std::make_unique<juce::FileOutputStream> (target);
        EXPECT_TRUE (copy->os->openedOk());
        constexpr size_t chunks = 6;
        watch->setScanStartHookForTesting ([copy, step = copy->data.getSize() / chunks + 1] {
            if (copy->done.load())
                return;
            const auto n = juce::jmin (step, copy->data.getSize() - copy->pos);
            copy->os->write (static_cast<const char*> (copy->data.getData()) + copy->pos, n);
            copy->os->flush();
            copy->pos += n;
            if (copy->pos == copy->data.getSize())
            {
                copy->os.reset();
                copy->done = true;
            }
        });
        return copy;
    }

    int numWatchJobs() const
    {
        int n = 0;
        for (auto* j : core->getJobList().getJobsSnapshot())
            n += j->isWatchfolderJob.load() ? 1 : 0;
        return n;
    }

    /** Every report in the watch output folder, joined. */
    juce::String reportTexts() const
    {
        juce::String all;
        for (auto& f : out.findChildFiles (juce::File::findFiles, true, "*.txt"))
            all << f.loadFileAsString();
        return all;
    }

    IOProvider& io() { return engine->getIOProvider(); }
    ReportManager& reports() { return engine->getReportManager(); }

    juce::File root, in, out;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    WatchFolder* watch = nullptr; // the core's own
};

TEST_F (WatchFolderWithCore, ASlowCopyIsProcessedOnceAfterwardsAndItsInputGoesLast)
{
    // Per-channel sine levels of a stereo file: -26 dB each sums to about -23 LUFS.
    struct Case
    {
        const char* name;
        float levelDb;
    };
    for (auto c : { Case { "quiet.wav", -40.0f }, Case { "program.wav", -26.0f } })
    {
        SCOPED_TRACE (c.name);
        const auto source = writeWav (root.getChildFile ("staging").getChildFile (c.name), 3.0, 2, 48000.0, c.levelDb);
        const auto input = in.getChildFile (c.name);

        const auto copy = copyAtEachScan (source, input);
        const auto& copied = copy->done;
        enable();

        bool importedEarly = false;
        bool inputGoneBeforeOutput = false;
        int jobsSeen = 0, lastCount = 0;
        const auto compliantOut = out.getChildFile (input.getFileNameWithoutExtension() + "_Compliant.wav");
        const auto nonCompliantOut = out.getChildFile ("non_compliant").getChildFile (c.name);

        const bool finished = pumpUntil ([&] {
            const int n = numWatchJobs();
            if (n > 0 && ! copied.load())
                importedEarly = true;
            if (n > lastCount)
                jobsSeen += n - lastCount;
            lastCount = n;
            if (! input.exists() && copied.load() && ! compliantOut.exists() && ! nonCompliantOut.exists())
                inputGoneBeforeOutput = true;
            return copied.load() && ! input.exists() && n == 0;
        },
                                         30000);
        watch->setScanStartHookForTesting ({});
        ASSERT_TRUE (finished);
        EXPECT_FALSE (importedEarly);
        EXPECT_FALSE (inputGoneBeforeOutput);

        // Nothing more happens: the job is not made again.
        pumpFor (interval * 4);
        EXPECT_EQ (jobsSeen, 1);
        EXPECT_EQ (numWatchJobs(), 0);

        // Exactly one of the two places holds the output, beside its report.
        EXPECT_NE (compliantOut.existsAsFile(), nonCompliantOut.existsAsFile());
        const auto outFolder = compliantOut.existsAsFile() ? out : out.getChildFile ("non_compliant");
        EXPECT_GE (outFolder.findChildFiles (juce::File::findFiles, false, "*.txt").size(), 1) << outFolder.getFullPathName();
        EXPECT_EQ (compliantOut.existsAsFile(), c.levelDb > -30.0f) << "-23 LUFS meets the default profile, -37 does not";
        EXPECT_EQ (in.findChildFiles (juce::File::findFiles, false).size(), 0);
    }
}

TEST_F (WatchFolderWithCore, NoPlaceForTheOutputLeavesTheInputAndUnsupportedFilesMoveAside)
{
    // The watch output folder cannot be created: a file stands where its parent should be.
    root.getChildFile ("blocker").replaceWithText ("not a folder");
    io().setWatchfolderOutputDir (root.getChildFile ("blocker/out"));

    const auto input = writeWav (root.getChildFile ("staging/a.wav"), 1.0);
    ASSERT_TRUE (input.copyFileTo (in.getChildFile ("a.wav")));
    enable();

    bool sawJob = false;
    ASSERT_TRUE (pumpUntil ([&] { sawJob = sawJob || numWatchJobs() > 0; return sawJob && numWatchJobs() == 0 && (core->getRunFlags() & 4) == 0; }, 30000));
    pumpFor (interval * 3);
    EXPECT_TRUE (in.getChildFile ("a.wav").existsAsFile()) << "a failed job keeps its input";

    // A writable output folder: an unsupported file moves into its "Unreadable" folder.
    io().setWatchfolderOutputDir (out);
    in.getChildFile ("readme.txt").replaceWithText ("not audio");
    ASSERT_TRUE (pumpUntil ([&] { return out.getChildFile ("Unreadable/readme.txt").existsAsFile(); }, 10000));
}

TEST_F (WatchFolderWithCore, AnOutputFolderInsideTheWatchFolderIsRefused)
{
    enable();
    // Changing the folder settings reaches the watch folder through the core.
    io().setWatchfolderOutputDir (in.getChildFile ("results"));
    ASSERT_TRUE (pumpUntil ([this] { return ! watch->isWatching(); }, 5000)); // checked on the watch folder's thread
    EXPECT_EQ (core->getWatchfolderResult().getErrorMessage(), juce::String (WatchFolder::outputInsideInputMessage));

    const auto f = writeWav (root.getChildFile ("staging/a.wav"), 0.2);
    ASSERT_TRUE (f.copyFileTo (in.getChildFile ("a.wav")));
    pumpFor (interval * 3);
    EXPECT_EQ (numWatchJobs(), 0);

    io().setWatchfolderOutputDir (out);
    EXPECT_TRUE (pumpUntil ([this] { return core->getWatchfolderResult().wasOk(); }, 5000));
    EXPECT_TRUE (watch->isWatching());
}

//==============================================================================
namespace
{
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}
} // namespace

// A name whose bytes hold overlong "/" forms reads as "sub/../../victim.wav" once decoded: in
// the watch folder it must never reach the file of that name beside the watch folder. Like
// any file the program cannot take, it moves into "Unreadable", by its exact bytes.
TEST_F (WatchFolderWithCore, ACraftedNameNeverActsOnAFileOutsideTheWatchFolder)
{
    const auto victim = writeWav (root.getChildFile ("victim.wav"), 2.0, 2, 48000.0, -14.0f);
    const auto victimBytes = bytesOf (victim);

    // The crafted file: real audio, planted under its raw name.
    const std::string crafted = in.getFullPathName().toStdString() + "/sub\xc0\xaf..\xc0\xaf..\xc0\xafvictim.wav";
    const auto staged = writeWav (root.getChildFile ("staging/crafted.wav"), 1.0, 2, 48000.0, -26.0f);
    const auto craftedBytes = bytesOf (staged);
    ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), crafted.c_str()), 0);
    // A good file beside it: its pass and run show that the folder was handled.
    const auto good = writeWav (in.getChildFile ("good.wav"), 1.0, 2, 48000.0, -26.0f);

    enable();
    ASSERT_TRUE (pumpUntil ([&] { return watch->getNumImportPasses() > 0 && ! good.exists() && numWatchJobs() == 0
                                         && (core->getRunFlags() & 6) == 0; },
                            30000));
    pumpFor (interval * 3); // a few more scans: nothing else is taken up later

    EXPECT_TRUE (victim.existsAsFile());
    EXPECT_EQ (bytesOf (victim), victimBytes) << "the file beside the watch folder is untouched";
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, "victim*").size(), 0) << "nothing was made of victim.wav";
    EXPECT_TRUE (out.getChildFile ("good_Compliant.wav").existsAsFile() || out.getChildFile ("non_compliant/good.wav").existsAsFile());

    // Moved aside under the same bytes, whole, and nowhere else.
    EXPECT_NE (::access (crafted.c_str(), F_OK), 0) << "the crafted file stayed in the watch folder";
    const std::string movedAside = out.getChildFile (WatchFolder::unreadableFolderName).getFullPathName().toStdString()
                                 + "/sub\xc0\xaf..\xc0\xaf..\xc0\xafvictim.wav";
    juce::MemoryBlock moved;
    {
        const int fd = ::open (movedAside.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0) << "not in \"Unreadable\" under its own bytes";
        char buffer[65536];
        for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
            moved.append (buffer, (size_t) got);
        ::close (fd);
    }
    EXPECT_EQ (moved, craftedBytes);
    EXPECT_EQ (out.getChildFile (WatchFolder::unreadableFolderName).getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_EQ (numWatchJobs(), 0) << "it never became a job";
}

// Independently of how the name came in: a watch-folder job's input is removed only when it
// lies directly in the watch folder it was listed in, its folder's links resolved now.
TEST_F (WatchFolderWithCore, AWatchFolderInputOutsideTheWatchFolderIsNeverRemoved)
{
    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.createSymbolicLink (in.getChildFile ("link"), true));

    struct Case
    {
        const char* label;
        juce::File input;   // as the job names it
        juce::File onDisk;  // the file that path leads to
    };
    const Case cases[] = {
        { "beside the watch folder", root.getChildFile ("beside/a.wav"), root.getChildFile ("beside/a.wav") },
        { "through a link inside the watch folder", in.getChildFile ("link/b.wav"), elsewhere.getChildFile ("b.wav") },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        writeWav (c.onDisk, 1.0, 2, 48000.0, -26.0f);
        const auto before = bytesOf (c.onDisk);

        ASSERT_EQ (core->importFiles (c.input, true, true).getErrorCode(), 0);
        core->startProcessing (false);
        ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000));

        EXPECT_EQ (bytesOf (c.onDisk), before) << "the input stays";
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, c.input.getFileNameWithoutExtension() + "*.wav").size(), 0)
            << "and gets no output";
        // The finished job leaves the list; its report says why it failed.
        const auto reason = "The input file " + c.input.getFullPathName() + " was not removed: it does not lie in the watch folder "
                          + FileModTime::resolvePath (in.getFullPathName());
        EXPECT_TRUE (pumpUntil ([&] { return reportTexts().contains (reason); })) << reportTexts();
    }
}

//==============================================================================
TEST_F (WatchFolderWithCore, IntegrityWatchOnTheCoresJobList)
{
    const auto f = writeWav (root.getChildFile ("user/a.wav"), 0.2);
    auto* job = makeJob (f);
    core->getJobList().addJob (job);
    ChangeRecorder recorder;
    core->addChangeListener (&recorder);

    // The core's own watch, running since initialise.
    auto* check = core->getIntegrityCheck();
    ASSERT_NE (check, nullptr);
    EXPECT_TRUE (check->isThreadRunning());
    check->setCheckIntervalMs (100);
    check->notify();

    const auto kept = root.getChildFile ("kept.wav");
    ASSERT_TRUE (f.moveFileTo (kept));
    ASSERT_TRUE (pumpUntil ([&] { return ! job->inputAvailable.load() && recorder.count (4) >= 1; }, 5000));
    ASSERT_TRUE (kept.moveFileTo (f));
    ASSERT_TRUE (pumpUntil ([&] { return job->inputAvailable.load(); }, 5000));

    // Removing the job while the watch runs is safe: held jobs are deleted later.
    for (int i = 0; i < 20; ++i)
    {
        auto* j = makeJob (f);
        core->getJobList().addJob (j);
        pumpFor (7);
        core->removeJob (j->identifier);
    }
    core->removeChangeListener (&recorder);
}
} // namespace
