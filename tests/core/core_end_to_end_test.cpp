// Headless end to end: generated files imported, scanned, then normalised by real workers
// driven by the core's timer on the JUCE message loop.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

#include "chain/ResultHolder.h"
#include "core/files/FileModTime.h"
#include "core/watch/IntegrityCheck.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace coretest;

namespace
{
struct CoreEndToEnd : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        startEngine ("core-e2e");
    }

    void TearDown() override { stopEngine(); }

    bool runEnds (int timeoutMs = 120000)
    {
        return pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, timeoutMs);
    }

    Job* jobFor (const juce::File& input)
    {
        for (auto* j : core->getJobList().getJobsSnapshot())
            if (j->fileLocations.inputFile == input.getFullPathName())
                return j;
        return nullptr;
    }
};

TEST_F (CoreEndToEnd, ScanThenNormaliseGeneratedFiles)
{
    struct Input
    {
        const char* name;
        int channels;
        float levelDb;
        double expectedLufs;
    };
    // A 997 Hz sine of peak level P in every channel of a stereo file reads P LUFS (a mono
    // file 3 dB less); the generator's level is the sine's RMS level, 3 dB below its peak.
    const Input inputs[] = {
        { "loud.wav", 2, -20.0f, -17.0 },
        { "quiet.wav", 2, -30.0f, -27.0 },
        { "mono.wav", 1, -25.0f, -25.0 },
    };

    std::vector<juce::File> files;
    std::vector<juce::MemoryBlock> originalBytes;
    for (auto& in : inputs)
    {
        files.push_back (writeWav (dir.getChildFile (in.name), 3.0, in.channels, 48000.0, in.levelDb, 24));
        originalBytes.emplace_back();
        files.back().loadFileAsData (originalBytes.back());
        EXPECT_EQ (core->importFiles (files.back(), true, false).getErrorCode(), 0);
    }
    ASSERT_EQ (core->getJobList().getJobsSnapshot().size(), 3);

    ChangeRecorder rec;
    core->addChangeListener (&rec);

    // Scan run.
    core->setDisableSavingCompliantsOnScan (true);
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    pumpFor (50);
    EXPECT_GE (rec.count (0), 1);
    EXPECT_GE (rec.count (4), 1);

    for (size_t i = 0; i < files.size(); ++i)
    {
        auto* job = jobFor (files[i]);
        ASSERT_NE (job, nullptr);
        SCOPED_TRACE (job->jobName.toStdString());
        EXPECT_EQ (job->jobState.load(), JobState::scanned);
        EXPECT_FALSE (job->errorsOccured.load());
        EXPECT_FALSE (job->inProcess.load());
        EXPECT_NEAR (job->inputResults.il, inputs[i].expectedLufs, 0.2);
        EXPECT_FALSE (juce::File (job->fileLocations.outputFile).exists()); // copies suppressed
    }
    EXPECT_TRUE (core->getJobList().getInProcessIdentifiers().isEmpty());

    // Normalise run: takes the scanned jobs.
    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());

    const auto* profile = core->getDSPSettings().getCurrentProfile();
    const auto* il = profile->findValue ("Integrated Loudness");
    ASSERT_NE (il, nullptr);
    const double target = il->getValue().value, tolerance = il->getTolerance().value;

    for (size_t i = 0; i < files.size(); ++i)
    {
        auto* job = jobFor (files[i]);
        ASSERT_NE (job, nullptr);
        SCOPED_TRACE (job->jobName.toStdString());
        EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
        EXPECT_TRUE (job->normalise.load());
        EXPECT_FALSE (job->errorsOccured.load());
        EXPECT_TRUE (job->hasSuccessfullyBeenNormalized.load());
        EXPECT_GE (job->outputResults.il, target - tolerance);
        EXPECT_LT (job->outputResults.il, target + tolerance);
        EXPECT_NEAR (job->inputResults.il, inputs[i].expectedLufs, 0.2); // scan results kept
        EXPECT_EQ (job->sink, nullptr);
        ASSERT_NE (job->profile, nullptr);
        EXPECT_EQ (job->profile->name, profile->name);

        const auto outIl = ResultField::get (*job, ResultField::outputIntegrated);
        ASSERT_FALSE (outIl.isVoid());
        EXPECT_NEAR ((double) outIl, job->outputResults.il, 1e-3);

        // The output: a WAV file of the input's shape, under the output folder.
        const auto outputs = getOutputFilePaths (job->fileLocations);
        ASSERT_EQ (outputs.size(), 1);
        EXPECT_TRUE (outputs[0].isAChildOf (dir.getChildFile ("out")));
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (outputs[0]));
        ASSERT_NE (r, nullptr);
        EXPECT_EQ ((int) r->numChannels, inputs[i].channels);
        EXPECT_EQ (r->sampleRate, 48000.0);
        EXPECT_EQ (r->lengthInSamples, (juce::int64) 3 * 48000);
        EXPECT_EQ ((int) r->bitsPerSample, 24);

        for (auto& temp : job->fileLocations.temporaryOutputFiles)
            EXPECT_FALSE (temp.existsAsFile()) << temp.getFullPathName();

        juce::MemoryBlock now;
        files[i].loadFileAsData (now);
        EXPECT_TRUE (now == originalBytes[i]); // inputs untouched
    }

    const auto stats = core->getJobStatistics();
    EXPECT_EQ (stats.numDone, 3);
    EXPECT_EQ (stats.numNormalized, 3);
    EXPECT_GT (core->getElapsedProcessingTime(), 0.0);
    core->removeChangeListener (&rec);
}

TEST_F (CoreEndToEnd, StoppingARealNormaliseRunKeepsTheScanResults)
{
    const auto file = writeWav (dir.getChildFile ("long.wav"), 60.0, 2, 48000.0, -20.0f, 24);
    ASSERT_EQ (core->importFiles (file, false, false).getErrorCode(), 0);
    auto* job = jobFor (file);
    ASSERT_NE (job, nullptr);

    core->setDisableSavingCompliantsOnScan (true);
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    ASSERT_EQ (job->jobState.load(), JobState::scanned);
    const float scanned = job->inputResults.il;

    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return job->outputProgress.load() > 0.05f; }, 60000));
    core->stopProcessing (true);

    ASSERT_TRUE (pumpUntil ([&] { return ! job->inProcess.load() && core->getScheduler().getNumRunningWorkers() == 0; }));
    EXPECT_EQ (job->jobState.load(), JobState::scanned);
    EXPECT_EQ (job->inputResults.il, scanned);
    EXPECT_EQ (job->outputResults.il, ResultHolder().il);
    EXPECT_FALSE (juce::File (job->fileLocations.outputFile).exists());
}
// Inputs deleted between import and a Scan & Normalize run, while the integrity watch passes
// over the list as fast as it can: whether the watch or the job start sees a file gone
// first, its job fails with the reason and every other job is normalised (its input long
// enough for a loudness to be measured). A reset right after the run brings every job back.
TEST_F (CoreEndToEnd, InputsDeletedBeforeARunFailTheirJobsWhateverSeesThemFirst)
{
    constexpr int rounds = 12, filesPerRound = 6;
    core->getIntegrityCheck()->setCheckIntervalMs (1);
    core->setProcessingWithNormalizing (true);

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::vector<juce::File> files;
        for (int i = 0; i < filesPerRound; ++i)
        {
            const auto name = "r" + juce::String (round) + "-" + juce::String (i) + ".wav";
            files.push_back (writeWav (dir.getChildFile ("in").getChildFile (name), 0.5, 1, 48000.0, -30.0f, 16));
            ASSERT_EQ (core->importFiles (files.back(), true, false).getErrorCode(), 0);
        }

        // A different pair of inputs goes each round.
        std::set<size_t> gone { (size_t) round % filesPerRound, (size_t) (round + 3) % filesPerRound };
        for (auto i : gone)
            ASSERT_TRUE (files[i].deleteFile());
        // Every third round the watch has marked them before the start; the others race it.
        if (round % 3 == 0)
        {
            ASSERT_TRUE (pumpUntil ([&] {
                return std::none_of (gone.begin(), gone.end(), [&] (size_t i) { return jobFor (files[i])->inputAvailable.load(); });
            }));
        }

        core->startProcessing (true);
        ASSERT_TRUE (runEnds());

        for (size_t i = 0; i < files.size(); ++i)
        {
            auto* job = jobFor (files[i]);
            ASSERT_NE (job, nullptr);
            SCOPED_TRACE (job->jobName.toStdString());
            if (gone.count (i) != 0)
            {
                EXPECT_TRUE (job->errorsOccured.load());
                EXPECT_EQ (job->jobState.load(), JobState::aborted);
                EXPECT_EQ (getJobFailureReason (*job), "The input file " + files[i].getFullPathName() + " cannot be read when its job starts: file does not exist");
            }
            else
            {
                EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
                EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
            }
        }

        // The inputs come back and a reset is pressed the moment the run has ended, while the
        // failed jobs' reports may still be on their way: the next run takes every job.
        for (auto i : gone)
            writeWav (files[i], 0.5, 1, 48000.0, -30.0f, 16);
        ASSERT_TRUE (core->resetJobs());
        core->startProcessing (true);
        ASSERT_TRUE (runEnds());
        for (auto& file : files)
        {
            auto* job = jobFor (file);
            SCOPED_TRACE (job->jobName.toStdString());
            EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
            EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
        }

        juce::Array<JobIdentifier> ids;
        for (auto* job : core->getJobList().getJobsSnapshot())
            ids.add (job->identifier);
        core->removeJobs (ids);
    }
}
// A scanned input replaced by another file of the same size and modification time (rsync -t:
// a copy written beside it with the source's time, renamed over it) is marked for measuring
// again, because the worker's record says which file it measured; the next scan run then
// measures the new file (a sine 10 dB quieter).
TEST_F (CoreEndToEnd, AnInputReplacedWithTheSameTimeIsMeasuredAgain)
{
    const auto file = writeWav (dir.getChildFile ("in/a.wav"), 1.0, 2, 48000.0, -20.0f, 16);
    const auto copy = writeWav (dir.getChildFile ("in/.a.wav.tmp"), 1.0, 2, 48000.0, -30.0f, 16);
    ASSERT_EQ (file.getSize(), copy.getSize());
    ASSERT_EQ (core->importFiles (file, false, false).getErrorCode(), 0);
    auto* job = jobFor (file);
    ASSERT_NE (job, nullptr);

    core->setDisableSavingCompliantsOnScan (true);
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    ASSERT_EQ (job->jobState.load(), JobState::scanned);
    EXPECT_NEAR (job->inputResults.il, -17.0, 0.2);

    const auto t = FileModTime::getModificationTimeMs (file);
    struct timespec times[2] { { (time_t) (t / 1000), (long) (t % 1000) * 1000000L }, { (time_t) (t / 1000), (long) (t % 1000) * 1000000L } };
    ASSERT_EQ (::utimensat (AT_FDCWD, copy.getFullPathName().toRawUTF8(), times, 0), 0);
    ASSERT_EQ (std::rename (copy.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (FileModTime::getModificationTimeMs (file), t);

    EXPECT_TRUE (pumpUntil ([&] { return (job->jobState.load() & JobState::inputChanged) != 0; }, 20000));
    EXPECT_TRUE (job->inputAvailable.load());

    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (job->jobState.load(), JobState::scanned);
    EXPECT_NEAR (job->inputResults.il, -27.0, 0.2);
}
} // namespace
