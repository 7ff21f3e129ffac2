// Normalised outputs measured the way an outside tool would: a 32x-oversampled true peak made
// here (a long windowed-sinc interpolation, nothing of the product's detectors) must hold the
// profile's maximum within 0.02 dB for the limiter's hard cases, while the results keep the
// standard's 4x reading.
#include "tests/workers/WorkerTestSupport.h"

#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/ResultFields.h"
#include "workers/NormaliseJobPreparation.h"

#include <deque>

using namespace kelvane::test;

namespace
{
/** True peak on a 32x grid: every position i + p/32 interpolated from 128 samples with a
    Kaiser-windowed sinc (beta 9; flat to about 0.48 of the sample rate). Intervals whose
    samples cannot reach `floorDb` (the interpolation's exact bound) are skipped, so only the
    loud parts cost time. */
class OversampledPeak32
{
public:
    OversampledPeak32()
        : weights ((size_t) (factor * taps))
    {
        const double beta = 9.0, pi = juce::MathConstants<double>::pi;
        auto i0 = [] (double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 80; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        for (int p = 0; p < factor; ++p)
        {
            double absSum = 0.0;
            for (int j = 0; j < taps; ++j)
            {
                const double u = (double) p / factor - (double) (j - (half - 1));
                const double r = u / half;
                const double w = std::abs (r) < 1.0 ? i0 (beta * std::sqrt (1.0 - r * r)) / i0 (beta) : 0.0;
                const double v = (u == 0.0 ? 1.0 : std::sin (pi * u) / (pi * u)) * w;
                weights[(size_t) (p * taps + j)] = v;
                absSum += std::abs (v);
            }
            bound = std::max (bound, absSum);
        }
    }

    double peakDb (const juce::AudioBuffer<float>& audio, double floorDb) const
    {
        const double floorLinear = std::pow (10.0, floorDb / 20.0);
        double peak = 0.0;
        const int n = audio.getNumSamples();
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* x = audio.getReadPointer (c);
            auto at = [&] (int i) { return i >= 0 && i < n ? (double) x[i] : 0.0; };

            // Largest |x| over [i - half + 1, i + half] by a monotonic queue.
            std::deque<int> q;
            auto push = [&] (int k) {
                while (! q.empty() && std::abs (at (q.back())) <= std::abs (at (k)))
                    q.pop_back();
                q.push_back (k);
            };
            int next = -half;
            for (int i = -1; i < n; ++i)
            {
                while (next <= i + half)
                    push (next++);
                while (q.front() < i - half + 1)
                    q.pop_front();
                if (std::abs (at (q.front())) * bound < floorLinear)
                    continue;

                for (int p = 0; p < factor; ++p)
                {
                    const double* w = weights.data() + p * taps;
                    double y = 0.0;
                    for (int j = 0; j < taps; ++j)
                        y += w[j] * at (i - half + 1 + j);
                    peak = std::max (peak, std::abs (y));
                }
            }
        }
        return peak > floorLinear ? 20.0 * std::log10 (peak) : floorDb;
    }

private:
    static constexpr int half = 64, taps = 2 * half, factor = 32;
    std::vector<double> weights;
    double bound = 0.0;
};

const OversampledPeak32& reference32()
{
    static const OversampledPeak32 r;
    return r;
}

float roundToTenth (float x) { return (float) (std::nearbyint ((double) x * 10.0) / 10.0); }

enum class Burst
{
    nearQuarterRate,
    clippedNoise,
    square,
    fullScaleSquare
};

/** The largest 4x reading of the channels other than `skip`. */
float peakWithout (const Reference& r, int skip)
{
    float p = 0.0f;
    for (int c = 0; c < (int) r.peaks.size(); ++c)
        if (c != skip)
            p = std::max (p, r.peaks[(size_t) c]);
    return 20.0f * std::log10 (p);
}

/** A quiet programme (noise 11.8 dB below the target loudness) with short loud bursts once
    a second on the first two channels, scaled so that the gain to the target lifts
    their 4x true peak to `predictedDb`. An LFE channel carries a 60 Hz tone that stays 2 dB
    under the maximum after that gain. */
juce::AudioBuffer<float> programme (double rate, int mask, Burst kind, float targetLufs, float maxTruePeak,
                                    float predictedDb)
{
    const int channels = StreamInfo::numChannelsForMask (mask);
    const int frames = (int) rate * 2;
    const int lfe = (mask & 8) != 0 ? juce::jmin (channels - 1, 3) : -1;
    const auto bed = makeNoise (channels, frames, 0.1f, 3);

    if (kind == Burst::fullScaleSquare)
    {
        juce::AudioBuffer<float> square (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                square.setSample (c, i, ((i / (int) (rate / 2000.0)) % 2) == 0 ? 1.0f : -1.0f);
        return square;
    }

    juce::AudioBuffer<float> bursts (channels, frames), low (channels, frames);
    bursts.clear();
    low.clear();
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> dist (-4.0f, 4.0f);
    const int length = (int) (rate * 0.001);
    for (int start = (int) (rate / 2); start + length < frames; start += (int) rate)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length && c < 2; ++i)
            {
                float v = 0.0f;
                if (kind == Burst::nearQuarterRate) // 0.29 of the rate, phased so that 4x reads it 0.2 dB low
                    v = (float) std::sin (juce::MathConstants<double>::twoPi * 0.29166 * i + 2.0);
                else if (kind == Burst::clippedNoise)
                    v = juce::jlimit (-1.0f, 1.0f, dist (rng));
                else if (kind == Burst::square)
                    v = ((i / (int) (rate / 4000.0)) % 2) == 0 ? 1.0f : -1.0f;
                bursts.setSample (c, start + i, v);
            }
    if (lfe >= 0)
        for (int i = 0; i < frames; ++i)
            low.setSample (lfe, i, (float) std::sin (juce::MathConstants<double>::twoPi * 60.0 * i / rate));

    // The bed sets the loudness (the bursts add little to it); then the bursts are scaled
    // to their predicted peak, the LFE tone to its own.
    const auto bedLoudness = measureWithLibrary (bed, rate, mask & ~8, 100.0f, -70.0f, -10.0f, -20.0f).il;
    const float bedGain = juce::Decibels::decibelsToGain (targetLufs - 11.8f - bedLoudness);
    float burstGain = 0.1f, lowGain = 0.1f;
    juce::AudioBuffer<float> mix (channels, frames);
    for (int round = 0; round < 5; ++round)
    {
        mix.clear();
        for (int c = 0; c < channels; ++c)
        {
            mix.addFrom (c, 0, bed, c, 0, frames, c == lfe ? 0.0f : bedGain);
            mix.addFrom (c, 0, bursts, c, 0, frames, burstGain);
            if (c == lfe)
                mix.addFrom (c, 0, low, c, 0, frames, lowGain);
        }
        const auto r = measureWithLibrary (mix, rate, mask, 100.0f, -70.0f, -10.0f, -20.0f);
        const float gainDb = targetLufs - r.il;
        burstGain *= juce::Decibels::decibelsToGain (predictedDb - (peakWithout (r, lfe) + gainDb));
        if (lfe >= 0)
            lowGain *= juce::Decibels::decibelsToGain (maxTruePeak - 2.0f - (20.0f * std::log10 (r.peaks[(size_t) lfe]) + gainDb));
    }
    return mix;
}

struct OutputLimits : public ::testing::Test
{
    juce::File dir { juce::String (makeFreshTempDir ("output-limits")) };
    juce::File outDir { dir.getChildFile ("out") };
    IOProvider io;
    Worker worker;
    RecordingListener listener;

    void SetUp() override
    {
        IOProvider::resetToDefaults();
        io.setOutputDir (outDir);
    }
};
} // namespace

// The reference itself: sines of known amplitude at any phase read within 0.01 dB.
TEST (OversampledPeak32, ReadsSinesToTheirAmplitude)
{
    for (double freq : { 997.0, 11987.0, 19531.0 })
        for (double phase : { 0.1, 0.77, 2.3 })
        {
            SCOPED_TRACE (testing::Message() << freq << " Hz, phase " << phase);
            auto sine = makeSine (1, 9600, 48000.0, freq, juce::Decibels::decibelsToGain (-1.0f), phase);
            sine.applyGainRamp (0, 480, 0.0f, 1.0f); // no edges outside the band
            sine.applyGainRamp (9600 - 480, 480, 1.0f, 0.0f);
            EXPECT_NEAR (reference32().peakDb (sine, -3.0), -1.0, 0.01);
        }
}

// The hard cases of the limiter under the profiles with a true-peak maximum: peaks between
// the 4x points, broadband clipped and square bursts, 32 and 96 kHz, 5.1 with a loud LFE,
// and a full-scale square (every sample an overshoot). Each output holds the maximum at 32x
// within 0.02 dB, its 4x reading in the results is compliant, and its loudness is on target.
TEST_F (OutputLimits, NormalisedOutputsHoldTheMaximumAt32x)
{
    struct Case
    {
        const char* what;
        std::unique_ptr<ProcessingProfile> (*profile)();
        double rate;
        int mask;
        Burst burst;
        float predictedDb; // 4x peak the gain to the target would give the bursts
    };
    const Case cases[] = {
        { "EBU, 4x reads just under the maximum", createProfileEbuR128_2011, 48000.0, 0x3, Burst::nearQuarterRate, -1.05f },
        { "EBU, limited by 3 dB", createProfileEbuR128_2011, 48000.0, 0x3, Burst::nearQuarterRate, 2.0f },
        { "ATSC, limited by 3 dB", createProfileAtsc85, 48000.0, 0x3, Burst::nearQuarterRate, 1.0f },
        { "OP-59, headroom within the window", createProfileFreeTvOp59, 48000.0, 0x3, Burst::nearQuarterRate, -1.5f },
        { "EBU 2014, 32 kHz", createProfileEbuR128_2014, 32000.0, 0x3, Burst::nearQuarterRate, 2.0f },
        { "EBU 2014, 96 kHz", createProfileEbuR128_2014, 96000.0, 0x3, Burst::nearQuarterRate, 2.0f },
        { "EBU, clipped noise bursts", createProfileEbuR128_2011, 48000.0, 0x3, Burst::clippedNoise, 3.0f },
        { "EBU, square bursts", createProfileEbuR128_2011, 48000.0, 0x3, Burst::square, 3.0f },
        { "EBU 2020, 5.1 with a loud LFE", createProfileEbuR128_2020, 48000.0, 0x60F, Burst::nearQuarterRate, 2.0f },
        { "EBU, a full-scale square throughout", createProfileEbuR128_2011, 48000.0, 0x3, Burst::fullScaleSquare, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto profile = c.profile();
        const float target = profile->findValue ("Integrated Loudness")->getValue().value;
        const float maxTp = profile->findValue ("Max. True Peak")->getValue().value;

        auto audio = programme (c.rate, c.mask, c.burst, target, maxTp, c.predictedDb);
        quantise (audio, 24);
        const auto input = dir.getChildFile ("Take.wav");
        writeWav (input, audio, c.rate, 24, c.mask);

        auto job = makeJob (input, c.mask, std::move (profile));
        job->normalise = true;
        generateOutputFilePath (*job);
        ASSERT_TRUE (prepareNormaliseJob (*job).wasOk());
        runJob (worker, *job, listener);

        ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
        EXPECT_EQ (getResultFieldAsInt1012 (*job), 0);
        ASSERT_TRUE (job->hasSuccessfullyBeenNormalized.load());
        const auto out = outDir.getChildFile ("Take_Compliant.wav");
        ASSERT_TRUE (out.existsAsFile());

        const auto written = readWav (out);
        const double peak32 = reference32().peakDb (written, maxTp - 1.0);
        EXPECT_LE (peak32, maxTp + 0.02);
        // The limited outputs are loud ones: the check above looked at their peaks.
        if (c.burst != Burst::fullScaleSquare)
        {
            EXPECT_GT (peak32, maxTp - 1.0);
        }

        float peak4x = 0.0f;
        {
            const juce::ScopedLock sl (job->lock);
            for (auto& p : job->outputResults.maxTruePeakPerChannel)
                peak4x = std::max (peak4x, p.val);
        }
        EXPECT_LE (roundToTenth (20.0f * std::log10 (peak4x)), maxTp);

        const auto [il, tp] = measureFile (out, c.mask);
        const float tolerance = job->profile->findValue ("Integrated Loudness")->getTolerance().value;
        EXPECT_GE (il, target - tolerance);
        EXPECT_LT (il, target + tolerance);

        job->sink.reset();
        out.deleteFile();
    }
}
