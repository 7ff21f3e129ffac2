// Profiles from exchange files, run through the real engine and workers in "Scan & Normalize"
// mode: whatever the import takes in runs, and its output reaches the profile's own target as
// an independent meter (libebur128) reads the written file; whatever the import refuses, a
// run refuses too, in the same words, when such a profile reaches it another way.
#include "tests/core/CoreTestSupport.h"
#include "tests/core/CraftedProfiles.h"

#include "core/settings/ProfileExchangeFile.h"

#include <ebur128.h>

#include <limits>

using namespace coretest;

namespace
{
/** libebur128's integrated loudness of a WAV file; NaN when there is none to read. */
double integratedLoudnessOf (const juce::File& file)
{
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return none;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return none;
    const auto channels = reader->numChannels;
    juce::AudioBuffer<float> audio ((int) channels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    auto* st = ebur128_init (channels, (unsigned long) reader->sampleRate, EBUR128_MODE_I);
    if (st == nullptr)
        return none;
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * channels);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[(size_t) i * channels + c] = audio.getSample ((int) c, i);
    ebur128_add_frames_float (st, interleaved.data(), (size_t) audio.getNumSamples());
    double loudness = 0.0;
    ebur128_loudness_global (st, &loudness);
    ebur128_destroy (&st);
    return loudness;
}

struct RunOutcome
{
    int jobState = -1;
    juce::String failure;
    juce::Array<juce::File> outputs;
};

struct ImportedProfileRun : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("imported-profile-run"));
        // A 997 Hz sine at -30 dBFS RMS in both channels reads -27 LUFS: well below the
        // crafted profiles' target, so each run that can normalises.
        input = writeWav (dir.getChildFile ("in").getChildFile ("sine.wav"), 3.0, 2, 48000.0, -30.0f, 24);
    }

    void TearDown() override { IOProvider::resetToDefaults(); }

    /** A fresh engine whose current profile is `profile`; one user run in "Scan & Normalize"
        mode over the input. */
    RunOutcome normaliseWith (std::unique_ptr<ProcessingProfile> profile, const juce::String& tag)
    {
        RunOutcome outcome;
        KelvaneEngine engine (KelvaneEngine::Options { dir.getChildFile ("config-" + tag), {} });
        engine.startUp();
        auto& core = engine.getCore();
        engine.getIOProvider().setOutputDir (dir.getChildFile ("out-" + tag));
        core.setReportWriter (nullptr);
        core.setProcessingWithNormalizing (true);

        const auto name = profile->name;
        EXPECT_TRUE (core.getDSPSettings().addProfile (profile, false, false));
        core.getDSPSettings().setCurrentProfileName (name);
        EXPECT_TRUE (flushMessages());
        EXPECT_EQ (core.importFiles (input, false, false).getErrorCode(), 0);

        core.startProcessing (true);
        EXPECT_TRUE (pumpUntil ([&core] { return (core.getRunFlags() & 6) == 0; }, 120000)) << "the run did not end";

        for (auto* job : core.getJobList().getJobsSnapshot())
        {
            const juce::ScopedLock sl (job->lock);
            outcome.jobState = job->jobState.load();
            outcome.failure = getJobFailureReason (*job);
            outcome.outputs = getOutputFilePaths (job->fileLocations);
        }
        engine.shutdown();
        return outcome;
    }

    juce::File dir, input;
};
} // namespace

TEST_F (ImportedProfileRun, WhatTheImportTakesInRunsAndWhatItRefusesNoRunCouldUse)
{
    int tag = 0;
    for (const auto& c : crafted::cases())
    {
        SCOPED_TRACE (c.what.toStdString());
        ++tag;
        const auto file = dir.getChildFile ("Crafted " + juce::String (tag) + ".kelvaneProfile");
        ASSERT_TRUE (writeProfileFile (*crafted::make (c, "Crafted"), file));

        ProfileExchangeFile::ReadError error {};
        juce::String whyNot;
        auto imported = readProfileFile (file, "Imported", &error, &whyNot);

        // Whatever the import gives runs, and reaches the profile's own target.
        if (imported != nullptr)
        {
            const auto outcome = normaliseWith (std::move (imported), juce::String (tag) + "-imported");
            EXPECT_EQ (outcome.jobState, JobState::scanned | JobState::normalised) << outcome.failure;
            EXPECT_EQ (outcome.outputs.size(), 1);
            for (const auto& out : outcome.outputs)
                EXPECT_NEAR (integratedLoudnessOf (out), crafted::targetLoudness, 0.1);
        }

        if (c.whyNot.isEmpty())
        {
            EXPECT_EQ (error, ProfileExchangeFile::ReadError::none) << "refused: " << whyNot;
            continue;
        }

        // Refused, naming what it lacks; the same profile put straight into the list fails a
        // run in the same words: the import and the run check by one rule.
        EXPECT_EQ (error, ProfileExchangeFile::ReadError::cannotRun);
        EXPECT_EQ (whyNot, c.whyNot);
        const auto outcome = normaliseWith (crafted::make (c, "Crafted"), juce::String (tag));
        EXPECT_EQ (outcome.jobState & JobState::aborted, JobState::aborted);
        EXPECT_EQ (outcome.failure, "The processing profile \"Crafted\" " + c.whyNot);
        for (const auto& out : outcome.outputs)
            EXPECT_FALSE (out.exists()) << out.getFullPathName();
    }
}
