// The output side of a normalised job describes the file as written: a loudness-only
// profile that raises a quiet file past full scale gets a clipped file, and its results,
// compliance and report are those of the clipped samples, as an independent meter
// (libebur128) reads the written file.
#include "tests/workers/WorkerTestSupport.h"

#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/ResultFields.h"
#include "workers/NormaliseJobPreparation.h"
#include "reports/ReportManager.h"

#include <ebur128.h>

using namespace kelvane::test;

namespace
{
constexpr double rate = 48000.0;

struct IndependentReading
{
    double integrated = 0.0, truePeakDb = 0.0, samplePeakDb = 0.0;
};

/** libebur128's integrated loudness, true peak and sample peak of a WAV file. */
IndependentReading readWithLibebur128 (const juce::File& file)
{
    double fileRate = 0.0;
    const auto audio = readWav (file, &fileRate);
    const auto channels = (unsigned) audio.getNumChannels();
    IndependentReading r;
    auto* st = ebur128_init (channels, (unsigned long) fileRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
    if (st == nullptr)
        return r;
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * channels);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[(size_t) i * channels + c] = audio.getSample ((int) c, i);
    ebur128_add_frames_float (st, interleaved.data(), (size_t) audio.getNumSamples());
    ebur128_loudness_global (st, &r.integrated);
    double tp = 0.0, sp = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        double v = 0.0;
        ebur128_true_peak (st, c, &v);
        tp = std::max (tp, v);
        ebur128_sample_peak (st, c, &v);
        sp = std::max (sp, v);
    }
    r.truePeakDb = 20.0 * std::log10 (tp);
    r.samplePeakDb = 20.0 * std::log10 (sp);
    ebur128_destroy (&st);
    return r;
}

/** Quiet noise with a one-cycle burst every second whose samples reach `burstDb` dBFS,
    near -36 LUFS in all: the gain to -23 LUFS drives the bursts well past full scale. */
juce::AudioBuffer<float> quietWithBursts (int frames, float burstDb)
{
    auto audio = makeNoise (2, frames, 0.01f, 11);
    const float a = juce::Decibels::decibelsToGain (burstDb);
    for (int start = 12000; start + 48 < frames; start += 48000)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 48; ++i)
                audio.setSample (c, start + i, a * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));
    return audio;
}
} // namespace

TEST (OutputReadings, ClippedOutputIsReportedAsWritten)
{
    const juce::File dir (juce::String (makeFreshTempDir ("output-readings")));
    const auto outDir = dir.getChildFile ("out");
    IOProvider::resetToDefaults();
    IOProvider io;
    io.setOutputDir (outDir);

    auto audio = quietWithBursts ((int) (rate * 8.0), -6.0f);
    quantise (audio, 24);
    const auto input = dir.getChildFile ("Quiet.wav");
    writeWav (input, audio, rate, 24, 0x3);

    auto job = makeJob (input, 0x3, createProfileItuBs1770_3());
    job->normalise = true;
    generateOutputFilePath (*job);
    ASSERT_TRUE (prepareNormaliseJob (*job).wasOk());

    Worker worker;
    RecordingListener listener;
    runJob (worker, *job, listener);
    ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
    ASSERT_TRUE (job->hasSuccessfullyBeenNormalized.load());

    juce::File out;
    {
        const juce::ScopedLock sl (job->lock);
        out = getOutputFilePaths (job->fileLocations)[0];
    }
    ASSERT_TRUE (out.existsAsFile());
    const auto written = readWithLibebur128 (out);
    // The fixture does what it is meant to: the file holds clipped samples.
    ASSERT_GT (written.samplePeakDb, -0.001) << "the output is not clipped";

    float shownPeak = 0.0f, shownLoudness = 0.0f;
    {
        const juce::ScopedLock sl (job->lock);
        for (auto& p : job->outputResults.maxTruePeakPerChannel)
            shownPeak = std::max (shownPeak, p.val);
        shownLoudness = job->outputResults.il;
    }
    // Both meters oversample by 4 with different filters: a clipped burst's peaks between
    // samples read a little differently; the unclipped reading lies several dB higher.
    EXPECT_NEAR (20.0 * std::log10 (shownPeak), written.truePeakDb, 0.3);
    EXPECT_NEAR (shownLoudness, written.integrated, 0.1);

    const double fieldPeak = ResultField::get (*job, ResultField::outputTruePeakDb);
    EXPECT_NEAR (fieldPeak, written.truePeakDb, 0.35);
    const double fieldLoudness = ResultField::get (*job, ResultField::outputIntegrated);
    EXPECT_NEAR (fieldLoudness, written.integrated, 0.15);
    // Compliance follows the written loudness (the profile asks for -23 +/- 1 LUFS).
    EXPECT_EQ ((bool) ResultField::get (*job, ResultField::outputIntegratedCompliant),
               written.integrated >= -24.0 && written.integrated < -22.0);

    ReportManager reports;
    const auto text = reports.writeReportBody (makeJobSnapshot (*job), false);
    const auto peakLine = text.fromFirstOccurrenceOf ("Max True Peak", false, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_NEAR (peakLine.fromFirstOccurrenceOf (":", false, false).getDoubleValue(), written.truePeakDb, 0.35) << peakLine;
}
