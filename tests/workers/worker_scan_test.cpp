// The worker's scan pass and gain decision, run headless: a worker on its own thread, a job
// built as the import builds it, and a listener standing in for the core.
#include "tests/workers/WorkerTestSupport.h"

#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/ResultFields.h"
#include "workers/NormaliseJobPreparation.h"

using namespace kelvane::test;

namespace
{
constexpr double rate48k = 48000.0;

struct WorkerScan : public ::testing::Test
{
    juce::File dir { juce::String (makeFreshTempDir ("worker-scan")) };
    Worker worker;
    RecordingListener listener;

    juce::File fixture (const juce::String& name, juce::AudioBuffer<float> audio, double rate, int bits, int mask)
    {
        quantise (audio, bits);
        auto f = dir.getChildFile (name);
        writeWav (f, audio, rate, bits, mask);
        return f;
    }

    void scan (Job& job) { runJob (worker, job, listener); }
};

/** Noise with a louder passage, a burst above -1 dBTP, and a near full-scale last sample:
    the last sample only reaches the true-peak detector through the flush on release. */
juce::AudioBuffer<float> programme (int channels, int frames, double rate)
{
    auto audio = makeNoise (channels, frames, 0.1f);
    auto loud = makeSine (channels, frames / 4, rate, 997.0, 0.3f);
    for (int c = 0; c < channels; ++c)
        audio.addFrom (c, frames / 2, loud, c, 0, loud.getNumSamples());
    auto burst = makeSine (channels, 2000, rate, rate / 4.0, 0.95f, juce::MathConstants<double>::pi / 4.0);
    for (int c = 0; c < channels; ++c)
        audio.addFrom (c, frames / 3, burst, c, 0, burst.getNumSamples());
    audio.setSample (0, frames - 1, 0.97f);
    return audio;
}
} // namespace

// The scan gives exactly what the library gives for the same samples: loudness values, peaks
// (the flushed last samples included) and every overshoot with its position.
TEST_F (WorkerScan, GivesExactlyTheLibraryValues)
{
    struct Case
    {
        const char* name;
        int mask;
        double rate;
        int bits;
    };
    const Case cases[] = {
        { "stereo_48k_24.wav", 0x3, 48000.0, 24 },
        { "surround_44k_16.wav", 0x60F, 44100.0, 16 },
        { "quad_lfe_32k_24.wav", 0x0F, 32000.0, 24 }, // below 44.1 kHz: 6x upsampling, latency 8
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int channels = StreamInfo::numChannelsForMask (c.mask);
        auto audio = programme (channels, (int) (c.rate * 5.5), c.rate);
        const auto file = fixture (c.name, audio, c.rate, c.bits, c.mask);
        auto job = makeJob (file, c.mask);
        scan (*job);

        audio = readWav (file); // the samples as stored
        const auto ref = measureWithLibrary (audio, c.rate, c.mask, -1.0f, -70.0f, -10.0f, -20.0f);

        EXPECT_EQ (job->jobState.load(), JobState::scanned);
        EXPECT_FALSE (job->errorsOccured.load());
        EXPECT_EQ (listener.stateChanges.load(), listener.finished.load());
        EXPECT_FLOAT_EQ (job->inputProgress.load(), 1.0f);

        const juce::ScopedLock sl (job->lock);
        const auto& r = job->inputResults;
        EXPECT_EQ (r.il, ref.il);
        EXPECT_EQ (r.msl, ref.msl);
        EXPECT_EQ (r.mml, ref.mml);
        EXPECT_EQ (r.lr, ref.lr);
        ASSERT_EQ (r.maxTruePeakPerChannel.size(), channels);
        ASSERT_EQ (r.overShotsPerChannel.size(), channels);
        for (int ch = 0; ch < channels; ++ch)
        {
            EXPECT_EQ (r.maxTruePeakPerChannel[ch].val, ref.peaks[(size_t) ch]) << "channel " << ch;
            const auto& list = *r.overShotsPerChannel[ch];
            const auto& expected = ref.overshoots[(size_t) ch];
            ASSERT_EQ ((size_t) list.size(), expected.size()) << "channel " << ch;
            for (int i = 0; i < list.size(); ++i)
            {
                EXPECT_EQ (list[i]->val, expected[(size_t) i].first);
                EXPECT_EQ (list[i]->pos, expected[(size_t) i].second);
            }
        }
        // The last sample was seen (0.97 lies above the -1 dBTP threshold).
        EXPECT_GE (r.maxTruePeakPerChannel[0].val, 0.97f);
        ASSERT_FALSE (r.overShotsPerChannel[0]->isEmpty());
        EXPECT_GE (r.overShotsPerChannel[0]->getLast()->pos, (double) audio.getNumSamples());
    }
}

// The gain decision on the window edges and the true-peak headroom rule, with the profile
// moved around one measured file.
TEST_F (WorkerScan, DecidesTheGainFromLoudnessAndTruePeak)
{
    auto audio = makeNoise (2, (int) (rate48k * 5), 0.2f, 7);
    const auto file = fixture ("decision.wav", audio, rate48k, 24, 0x3);
    audio = readWav (file);
    const auto m = measureWithLibrary (audio, rate48k, 0x3, -1.0f, -70.0f, -10.0f, -20.0f);
    const float ilm = m.il;
    const float tpm = 20.0f * std::log10 (std::max (m.peaks[0], m.peaks[1]));
    const float at = std::nearbyint (ilm * 10.0f) / 10.0f; // ILm rounded to 0.1

    struct Case
    {
        const char* what;
        float target, tolerance, maxTruePeak;
        bool truePeakActive;
        float expectedTarget; // 0: gain 1.0, else the gain for this target loudness
    };
    const Case cases[] = {
        // Edges by exact float arithmetic: the tolerance is the difference itself (exact, as
        // the two values are within a factor of two), so target -/+ tolerance is ilm whatever
        // its last bit.
        { "lower edge (target - tol) inside", ilm + 1.0f, (ilm + 1.0f) - ilm, 10.0f, true, 0.0f },
        { "upper edge (target + tol) outside", ilm - 1.0f, ilm - (ilm - 1.0f), 10.0f, true, ilm - 1.0f },
        { "true peak inactive: loudness alone", ilm, 1.0f, tpm - 3.0f, false, 0.0f },
        { "inactive, outside", ilm + 5.0f, 1.0f, tpm - 3.0f, false, ilm + 5.0f },
        { "true peak limits, headroom keeps it in the window", ilm, 1.0f, tpm - 0.5f, true, ilm + (tpm - 0.5f - tpm) },
        { "true peak limits, headroom leaves the window", ilm, 1.0f, tpm - 2.0f, true, ilm },
        { "louder target, true peak allows less", ilm + 3.0f, 1.0f, tpm + 2.5f, true, ilm + ((tpm + 2.5f) - tpm) },
        { "tolerance 0: rounded value on target is inside", at, 0.0f, 10.0f, true, 0.0f },
        { "tolerance 0: off target", at + 0.2f, 0.0f, 10.0f, true, at + 0.2f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto job = makeJob (file, 0x3);
        auto* il = value (*job, "Integrated Loudness");
        il->getValue().value = c.target;
        il->getTolerance().value = c.tolerance;
        auto* tp = value (*job, "Max. True Peak");
        tp->getValue().value = c.maxTruePeak;
        tp->setActivOnNormalizing (c.truePeakActive);

        if (c.tolerance > 0 && c.expectedTarget == 0.0f && c.truePeakActive)
        {
            ASSERT_EQ (c.target - c.tolerance, ilm); // really on the edge
        }
        if (std::string (c.what).find ("upper edge") == 0)
        {
            ASSERT_EQ (c.target + c.tolerance, ilm);
        }

        scan (*job);
        ASSERT_EQ (job->jobState.load(), JobState::scanned);

        if (c.expectedTarget == 0.0f)
        {
            EXPECT_EQ (job->normalizeGain.load(), 1.0f);
        }
        else
        {
            const auto g = measureWithLibrary (audio, rate48k, 0x3, -1.0f, -70.0f, -10.0f, -20.0f, { c.expectedTarget });
            EXPECT_EQ (job->normalizeGain.load(), g.gains[0]);
        }
    }
}

// The maximum true peak that the decision uses leaves out the LFE channel, also when the
// LFE bit is the highest one of the mask.
TEST_F (WorkerScan, IgnoresTheLfeChannelForTruePeak)
{
    for (int mask : { 0x0F, 0x60F })
    {
        SCOPED_TRACE (mask);
        const int channels = StreamInfo::numChannelsForMask (mask);
        auto audio = makeNoise (channels, (int) (rate48k * 4), 0.1f, 3);
        const int lfe = 3; // L R C LFE ... : the LFE is the fourth channel in both layouts
        auto sine = makeSine (1, audio.getNumSamples(), rate48k, 50.0, 0.99f);
        audio.copyFrom (lfe, 0, sine, 0, 0, audio.getNumSamples());
        const auto file = fixture ("lfe_" + juce::String::toHexString (mask) + ".wav", audio, rate48k, 24, mask);
        audio = readWav (file);
        const auto m = measureWithLibrary (audio, rate48k, mask, -1.0f, -70.0f, -10.0f, -20.0f);

        auto job = makeJob (file, mask);
        value (*job, "Integrated Loudness")->getValue().value = m.il; // inside the window
        value (*job, "Max. True Peak")->getValue().value = -6.0f;     // above the others, far below the LFE
        scan (*job);

        ASSERT_EQ (job->jobState.load(), JobState::scanned);
        EXPECT_EQ (job->normalizeGain.load(), 1.0f);
        const juce::ScopedLock sl (job->lock);
        EXPECT_GT (job->inputResults.maxTruePeakPerChannel[lfe].val, 0.9f); // measured, just not judged
        EXPECT_EQ (job->inputResults.il, m.il);
    }
}

TEST_F (WorkerScan, ScannedJobIsNotScannedAgain)
{
    const auto file = fixture ("scanned.wav", makeNoise (2, 48000, 0.3f), rate48k, 24, 0x3);
    auto job = makeJob (file, 0x3);
    {
        const juce::ScopedLock sl (job->lock);
        job->inputResults.resize (2);
        job->inputResults.il = -42.0f;
    }
    job->normalizeGain = 0.5f;
    job->jobState = JobState::scanned;

    scan (*job);

    EXPECT_EQ (job->jobState.load(), JobState::scanned);
    EXPECT_EQ (job->normalizeGain.load(), 0.5f);
    EXPECT_EQ (job->inputProgress.load(), 0.0f);
    const juce::ScopedLock sl (job->lock);
    EXPECT_EQ (job->inputResults.il, -42.0f);
    EXPECT_EQ (listener.stateChanges.load(), 1);
    EXPECT_EQ (listener.finished.load(), 1);
}

// A stop during the scan ends with state 3, for a normalise job too: it is not normalised
// on an unfinished measurement (13 would send it back as scanned). Nothing is written or copied.
TEST_F (WorkerScan, StopDuringScanMarksTheJobAborted)
{
    const auto file = fixture ("stop.wav", makeNoise (2, (int) (rate48k * 10), 0.3f), rate48k, 24, 0x3);
    IOProvider io;
    io.setOutputDir (dir.getChildFile ("out"));

    for (bool normalise : { false, true })
    {
        SCOPED_TRACE (normalise ? "normalise" : "scan");
        auto job = makeJob (file, 0x3);
        job->normalise = normalise;
        generateOutputFilePath (*job);
        if (normalise)
        {
            ASSERT_TRUE (prepareNormaliseJob (*job).wasOk());
        }
        int blocks = 0;
        hookSource (*job)->hook = [&] { if (++blocks == 5) worker.signalThreadShouldExit(); };

        scan (*job);

        EXPECT_EQ (job->jobState.load(), JobState::scanning | JobState::aborted);
        EXPECT_FALSE (job->errorsOccured.load());
        EXPECT_LT (job->inputProgress.load(), 0.5f);
        EXPECT_GT (job->inputProgress.load(), 0.0f);
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_FALSE (dir.getChildFile ("out").exists() && dir.getChildFile ("out").getNumberOfChildFiles (juce::File::findFiles) > 0);
    }
}

// A job that cannot be processed fails with a reason, and the worker goes on with the next.
TEST_F (WorkerScan, UnprocessableJobsFailWithAReason)
{
    const auto good = fixture ("good.wav", makeNoise (2, 48000, 0.3f), rate48k, 24, 0x3);

    struct Case
    {
        const char* what;
        std::function<void (Job&)> spoil;
        const char* reasonPart;
    };
    const Case cases[] = {
        { "missing profile value", [] (Job& j) { j.profile->values.removeObject (j.profile->findValue ("RelativeLRAThreshold")); }, "RelativeLRAThreshold" },
        { "input vanished", [this] (Job& j) { juce::File (j.fileLocations.inputFile).moveFileTo (dir.getChildFile ("moved.wav")); }, "missing" },
        { "input could not be opened", [] (Job& j) { j.source.reset(); }, "opened" },
        { "speaker mask 0", [] (Job& j) { j.streamInfo.wavMultiChannelMask = 0; }, "mask" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = dir.getChildFile (juce::String ("bad_") + juce::String (&c - cases) + ".wav");
        ASSERT_TRUE (good.copyFileTo (file));
        auto job = makeJob (file, 0x3);
        c.spoil (*job);

        scan (*job);

        EXPECT_TRUE (job->errorsOccured.load());
        EXPECT_TRUE (listener.error.contains (c.reasonPart)) << listener.error;
        EXPECT_NE (job->jobState.load() & JobState::aborted, 0);
        EXPECT_EQ (job->jobState.load() & JobState::scanned, 0);

        auto next = makeJob (good, 0x3);
        scan (*next);
        EXPECT_EQ (next->jobState.load(), JobState::scanned);
        EXPECT_FALSE (next->errorsOccured.load());
        EXPECT_TRUE (listener.error.isEmpty());
    }
}
