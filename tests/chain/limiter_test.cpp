// The look-ahead true-peak limiter: latency figures, exact pass-through below the
// threshold, limiting measured by an independent detector, flushing, bypass, bad settings.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "dsp/TruePeakDetector.h"
#include "chain/devices/LatencyCompensatorSource.h"
#include "chain/devices/Limiter.h"
#include "chain/devices/LoudnessMeterAndNormalizerSource.h"
#include "chain/devices/MixerChannelSource.h"
#include "chain/devices/PushToConsumerSource.h"
#include "chain/ResultHolder.h"
#include "chain/devices/SplitChannelSource.h"
#include "chain/devices/TruePeakLimiterSource.h"
#include "chain/devices/TruePeakMeterSink.h"
#include "tests/chain/MeasuringTestSources.h"

using kelvane::test::BufferSource;
using kelvane::test::makeNoise;
using kelvane::test::makeSine;
using kelvane::test::makeStream;
using kelvane::test::pullAll;

namespace
{
// Sets the lowest n bits, one per channel: 2 gives 0x3 and 6 gives 0x3F.
int maskForChannels (int n) { return (1 << n) - 1; }

/** True peak of a whole buffer by our detector, its latency flushed with silence. */
float measureTruePeak (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Feeds the buffer to the detector in blocks of 1024, then feeds getLatencyInSamples zero
    // frames so the detector also registers the last real samples. It returns the largest
    // per-channel peak as a linear value.
    const int numChannels = audio.getNumChannels();
    const int block = 1024;
    CTruePeakDetector detector;
    // The detector's init is expected to return 0 for the setup used here.
    EXPECT_EQ (0, detector.init ((float) sampleRate, 192000.0f, numChannels, block));

    std::vector<const float*> ptrs ((size_t) numChannels);
    for (int pos = 0; pos < audio.getNumSamples(); pos += block)
    {
        const int n = std::min (block, audio.getNumSamples() - pos);
        for (int c = 0; c < numChannels; ++c)
            ptrs[(size_t) c] = audio.getReadPointer (c, pos);
        detector.process (ptrs.data(), n, nullptr);
    }
    // The flush reuses one 1024-sample zero buffer for every channel, so it assumes the detector's
    // latency is no more than one block.
    std::vector<float> zeros ((size_t) block, 0.0f);
    for (auto& p : ptrs)
        p = zeros.data();
    detector.process (ptrs.data(), (int) detector.getLatencyInSamples(), nullptr);

    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        peak = std::max (peak, detector.getPeak (c));
    return peak;
}

// A peak of 1.0 gives 0 dB and 0.5 gives about -6.02 dB.
float toDb (float linear) { return 20.0f * std::log10 (linear); }

// Measures the true peak, then applies the gain that moves it to targetDb. For -3 dB the factor is
// 10^(-0.15) ≈ 0.708, divided by the measured peak.
juce::AudioBuffer<float> scaledToTruePeakDb (juce::AudioBuffer<float> audio, double sampleRate, float targetDb)
{
    const float tp = measureTruePeak (audio, sampleRate);
    audio.applyGain (std::pow (10.0f, targetDb / 20.0f) / tp);
    return audio;
}

// Builds a BufferSource feeding a TruePeakLimiterSource and sets its parameters before prepare, so
// they take effect for the run. It reads the latency once prepared, pulls everything in blocks of
// blockSize (recording the frame count of each pull when counts is given), then releases the
// limiter.
juce::AudioBuffer<float> runLimiter (const juce::AudioBuffer<float>& input, double sampleRate, float thresholdDb,
                                     float attackMs, float releaseMs, int blockSize = 4096,
                                     std::vector<int>* counts = nullptr, int* latency = nullptr)
{
    BufferSource source (input);
    TruePeakLimiterSource limiter;
    limiter.setSource (&source);
    limiter.thresholdDb = thresholdDb;
    limiter.attackMs = attackMs;
    limiter.releaseMs = releaseMs;
    // The stream carries the input's channel mask and its exact length in samples, so the limiter
    // knows where the source ends.
    limiter.prepare (makeStream (sampleRate, maskForChannels (input.getNumChannels()), blockSize, input.getNumSamples()));
    if (latency != nullptr)
        *latency = limiter.getLatency();
    auto out = pullAll (limiter, input.getNumChannels(), blockSize, counts);
    limiter.release();
    return out;
}
} // namespace

// The limiter's latency is the look-ahead plus a fixed 69-sample peak delay. The look-ahead is the
// attack time in samples, rounded up: 44.1 × 1 ms gives 45, 96 × 0.5 ms gives 48, and 48 × 10 ms
// gives 480, so 480 + 69 = 549.
TEST (TruePeakLimiter, LatencyFollowsAttackAndDetector)
{
    // Every sample's finer peak is known 69 samples after it (the interpolation's reach),
    // later than the detector's reading: that sets the delay before the look-ahead.
    constexpr int peakDelay = 69;
    struct Case
    {
        double rate;
        float attackMs;
        int lookahead;
        int detectorLatency;
    };
    const Case cases[] = {
        { 48000.0, 1.0f, 48, 12 },
        { 44100.0, 1.0f, 45, 12 },     // 44.1 rounded up
        { 32000.0, 1.0f, 32, 8 },      // below 44.1 kHz the detector upsamples by 6
        { 48000.0, 10.0f, 480, 12 },   // the profiles' default: 549 in all
        { 48000.0, 2000.0f, 480, 12 }, // above 1000 ms the 10 ms default stays
        { 96000.0, 0.5f, 48, 12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.attackMs << " ms");
        TruePeakLimiterSource limiter;
        limiter.attackMs = c.attackMs;
        // No source is attached; the figures come from the stream description alone.
        limiter.prepare (makeStream (c.rate, 0x3));
        EXPECT_EQ (c.lookahead, limiter.getLimiter().getLookahead());
        EXPECT_EQ (c.detectorLatency, limiter.getLimiter().getDetectorLatency());
        EXPECT_EQ (peakDelay, limiter.getLimiter().getPeakDelay());
        EXPECT_EQ (c.lookahead + peakDelay, limiter.getLatency());
        EXPECT_EQ (c.lookahead + peakDelay, limiter.getTotalLatency()); // no source
        // Straight after prepare, the number of held (pending) samples already equals the full
        // latency.
        EXPECT_EQ (c.lookahead + peakDelay, limiter.getPending());
    }
}

// A 2000 ms attack must give the same look-ahead and attack coefficient as 10 ms, while the 2000
// ms release is used as it is.
TEST (TruePeakLimiter, OverlongAttackKeepsDefaultsAndLongReleaseIsUsed)
{
    TruePeakLimiterSource tenMs, overlong;
    tenMs.attackMs = 10.0f;
    overlong.attackMs = 2000.0f;
    overlong.releaseMs = 2000.0f;
    tenMs.prepare (makeStream (48000.0, 0x3));
    overlong.prepare (makeStream (48000.0, 0x3));

    // Equal look-ahead and equal attack coefficient show that the overlong attack fell back to the
    // 10 ms setting.
    EXPECT_EQ (tenMs.getLimiter().getLookahead(), overlong.getLimiter().getLookahead());
    EXPECT_EQ (tenMs.getLimiter().getAttackCoeff(), overlong.getLimiter().getAttackCoeff());
    EXPECT_EQ (2000.0f, overlong.getLimiter().getEffectiveReleaseMs());
    // After the release time the envelope has covered 95 % of a step.
    EXPECT_NEAR (0.05, std::pow (overlong.getLimiter().getReleaseCoeff(), 48000.0 * 2.0), 1e-9);
}

// Under the threshold the limiter must copy the input exactly, delayed by its latency. This must
// hold for a block size that divides nothing evenly (37) as well as for large blocks.
TEST (TruePeakLimiter, BelowThresholdOutputIsInputDelayedExactly)
{
    const double rate = 48000.0;
    // True peak -3 dBTP against a -1 dBTP threshold; odd block sizes on the way.
    auto input = scaledToTruePeakDb (makeNoise (2, 30011, 1.0f, 7), rate, -3.0f);

    for (int blockSize : { 4096, 1000, 37 })
    {
        SCOPED_TRACE (blockSize);
        int latency = 0;
        auto out = runLimiter (input, rate, -1.0f, 1.0f, 150.0f, blockSize, nullptr, &latency);
        // At 48 kHz with a 1 ms attack the latency is 48 look-ahead plus 69 peak-delay samples,
        // 117 in all.
        ASSERT_EQ (48 + 69, latency);
        // The output runs longer than the input by the latency: it starts with that many zeros and
        // then holds every input sample, bit for bit.
        ASSERT_EQ (input.getNumSamples() + latency, out.getNumSamples());
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < latency; ++i)
                ASSERT_EQ (0.0f, out.getSample (c, i)) << i;
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (input.getSample (c, i), out.getSample (c, i + latency)) << c << ":" << i;
        }
    }
}

TEST (TruePeakLimiter, LoudSignalsAreLimitedToTheThreshold)
{
    struct Case
    {
        const char* name;
        double rate;
        float attackMs;
        std::function<juce::AudioBuffer<float> (double)> make;
    };
    // Noise plus five sines, each with a phase of f × 0.01 radians, summed into both channels.
    // This gives a dense signal with peaks at varied positions.
    const auto mix = [] (double rate) {
        auto b = makeNoise (2, 96000, 0.3f, 3);
        for (double f : { 97.0, 440.0, 1234.5, 5000.0, 11025.0 })
        {
            auto s = makeSine (2, b.getNumSamples(), rate, f, 0.2f, f * 0.01);
            for (int c = 0; c < 2; ++c)
                b.addFrom (c, 0, s, c, 0, b.getNumSamples());
        }
        return b;
    };
    // Samples at +-0.707 of the crest: the overshoot lies between the samples only.
    const auto interSample = [] (double rate) { return makeSine (2, 48000, rate, rate / 4.0, 1.0f, M_PI / 4.0); };
    // Switches between 9000 samples of silence and 9000 of sine, starting with silence. The gain
    // has to drop from 1 at each onset, which tests the attack.
    const auto bursts = [] (double rate) {
        auto b = makeSine (2, 96000, rate, 3000.0, 1.0f);
        for (int i = 0; i < b.getNumSamples(); ++i)
            if ((i / 9000) % 2 == 0)
                for (int c = 0; c < 2; ++c)
                    b.setSample (c, i, 0.0f);
        return b;
    };
    // A ±0.9 square wave built from the sign of a 1 kHz sine. It is rescaled to +2 dBTP below, so
    // its flat tops stay over the threshold.
    const auto square = [] (double rate) {
        auto b = makeSine (2, 48000, rate, 1000.0, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, b.getSample (c, i) >= 0.0f ? 0.9f : -0.9f);
        return b;
    };

    const Case cases[] = {
        { "mix 48k 1ms", 48000.0, 1.0f, mix },
        { "mix 44.1k 10ms", 44100.0, 10.0f, mix },
        { "mix 32k 1ms", 32000.0, 1.0f, mix },
        { "inter-sample 48k 1ms", 48000.0, 1.0f, interSample },
        { "bursts 48k 1ms", 48000.0, 1.0f, bursts },
        { "bursts 96k 5ms", 96000.0, 5.0f, bursts },
        { "square 48k 1ms", 48000.0, 1.0f, square },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case starts at +2 dBTP, 3 dB over the -1 dBTP threshold, and the scaling is
        // checked to within 0.01 dB.
        const auto input = scaledToTruePeakDb (c.make (c.rate), c.rate, 2.0f);
        ASSERT_NEAR (2.0f, toDb (measureTruePeak (input, c.rate)), 0.01f);

        const auto out = runLimiter (input, c.rate, -1.0f, c.attackMs, 150.0f);
        const float outDb = toDb (measureTruePeak (out, c.rate));
        // The output's true peak may exceed -1 dBTP by at most 0.1 dB.
        EXPECT_LE (outDb, -1.0f + 0.1f);
        EXPECT_GT (outDb, -1.0f - 1.0f); // limited, not crushed
    }
}

// A single full-scale impulse shows the gain curve: it falls during the look-ahead window before
// the impulse leaves the limiter, and it recovers at the rate set by the release time.
TEST (TruePeakLimiter, ImpulseIsAnticipatedAndGainRecoversWithRelease)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> input (1, 48000);
    input.clear();
    const int at = 10000;
    input.setSample (0, at, 1.0f);

    TruePeakLimiterSource limiter;
    BufferSource source (input);
    limiter.setSource (&source);
    limiter.thresholdDb = -6.0f;
    limiter.attackMs = 1.0f;
    limiter.releaseMs = 50.0f;
    // Mask 0x4 has one bit set, so the stream has one channel. One 48000-frame process call covers
    // the whole input, so getGains covers the whole output.
    limiter.prepare (makeStream (rate, 0x4, 48000));

    juce::AudioBuffer<float> block (1, 48000);
    juce::AudioSourceChannelInfo info (&block, 0, 48000);
    limiter.process (info);
    ASSERT_EQ (48000, info.numSamples);

    const float* gain = limiter.getLimiter().getGains();
    // The impulse enters at sample 10000 and leaves at 10000 + 117 = 10117.
    const int outAt = at + limiter.getLatency();
    const int lookahead = limiter.getLimiter().getLookahead();
    // Two samples before the look-ahead window opens, the gain is still exactly 1.
    EXPECT_EQ (1.0f, gain[outAt - lookahead - 2]); // before the look-ahead window: untouched
    EXPECT_LT (gain[outAt - lookahead / 2], 1.0f); // already falling ahead of the impulse
    EXPECT_LT (gain[outAt - 1], gain[outAt - lookahead / 2]);
    EXPECT_LE (toDb (measureTruePeak (block, rate)), -6.0f + 0.1f);
    // Recovery with the release time: still down after 100 samples, rising, back at 1.
    EXPECT_LT (gain[outAt + 100], 1.0f);
    EXPECT_LT (gain[outAt + 100], gain[outAt + 1000]);
    // 4 × 2400 samples is 200 ms at 48 kHz, four times the 50 ms release. By then the gain must be
    // back at exactly 1.
    EXPECT_EQ (1.0f, gain[outAt + 4 * 2400]);
}

// A loud channel at +3 dBTP next to a quiet one at -20 dBTP. If the gain is shared, the quiet
// channel is pulled down along with the loud one.
TEST (TruePeakLimiter, ChannelsShareOneGain)
{
    // A loud channel pulls a quiet one down with it; a separate limiter (the LFE's) does not.
    const double rate = 48000.0;
    auto loud = scaledToTruePeakDb (makeNoise (1, 20000, 1.0f, 11), rate, 3.0f);
    auto quiet = scaledToTruePeakDb (makeNoise (1, 20000, 1.0f, 12), rate, -20.0f);
    juce::AudioBuffer<float> both (2, 20000);
    both.copyFrom (0, 0, loud, 0, 0, 20000);
    both.copyFrom (1, 0, quiet, 0, 0, 20000);

    const auto linked = runLimiter (both, rate, -1.0f, 1.0f, 150.0f);
    const auto alone = runLimiter (quiet, rate, -1.0f, 1.0f, 150.0f);

    float linkedPeak = 0.0f, alonePeak = 0.0f;
    for (int i = 0; i < linked.getNumSamples(); ++i)
    {
        linkedPeak = std::max (linkedPeak, std::abs (linked.getSample (1, i)));
        alonePeak = std::max (alonePeak, std::abs (alone.getSample (0, i)));
    }
    // In the stereo run the quiet channel must peak more than 10 % lower than when it is limited
    // alone.
    EXPECT_LT (linkedPeak, alonePeak * 0.9f);
    // On its own, the quiet channel is under the threshold and passes unchanged, so its peak
    // equals the input's magnitude.
    EXPECT_EQ (alonePeak, quiet.getMagnitude (0, 0, 20000));
}

// 77.046875 ms × 64 samples per ms gives exactly 4931 look-ahead samples; adding the 69-sample
// peak delay gives 5000. The output is 12288 + 5000 = 17288 frames, pulled as four blocks of 4096
// and one of 904.
TEST (TruePeakLimiter, HeldSamplesFlushInBlocksAfterTheSourceEnds)
{
    // P + L = 5000 with 4096-frame blocks: two more pulls (4096, then 904) after the end.
    const double rate = 64000.0; // 77.046875 ms is exact in float: L = 4931, P = 69
    auto input = makeNoise (2, 3 * 4096, 0.1f, 5);

    std::vector<int> counts;
    int latency = 0;
    const auto out = runLimiter (input, rate, -1.0f, 77.046875f, 150.0f, 4096, &counts, &latency);
    ASSERT_EQ (5000, latency);
    // Three pulls take in the source. The flush then needs one full block of 4096 and a last block
    // of 904.
    ASSERT_EQ ((std::vector<int> { 4096, 4096, 4096, 4096, 904 }), counts);
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (input.getSample (1, i), out.getSample (1, i + 5000));
}

// With bypass set, even a -20 dB threshold changes nothing. The latency is 0, and the output has
// exactly the input's length and samples.
TEST (TruePeakLimiter, BypassPassesTheSourceThrough)
{
    auto input = makeNoise (2, 10000, 1.0f, 9);
    BufferSource source (input);
    TruePeakLimiterSource limiter;
    limiter.setSource (&source);
    limiter.bypass = true;
    limiter.thresholdDb = -20.0f;
    limiter.prepare (makeStream (48000.0, 0x3));

    EXPECT_EQ (0, limiter.getLatency());
    EXPECT_EQ (0, limiter.getTotalLatency());
    EXPECT_TRUE (limiter.hasMoreData());
    const auto out = pullAll (limiter, 2, 4096);
    EXPECT_FALSE (limiter.hasMoreData()); // the source's answer, although samples would be held
    ASSERT_EQ (input.getNumSamples(), out.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (input.getSample (c, i), out.getSample (c, i));
}

// Negative, huge, NaN, zero and infinite attack and release times must still give a usable latency
// and finite output. The output must also stay under the threshold.
TEST (TruePeakLimiter, DamagedTimesNeverSizeNegativelyOrDiverge)
{
    struct Case
    {
        float attackMs;
        float releaseMs;
    };
    const Case cases[] = {
        { -5.0f, 150.0f },
        { 1.0f, -150.0f },
        { -1e30f, -1e30f },
        { std::nanf (""), std::nanf ("") },
        { 0.0f, 0.0f },
        { -INFINITY, INFINITY },
    };
    const double rate = 48000.0;
    const auto input = scaledToTruePeakDb (makeNoise (2, 20000, 1.0f, 21), rate, 4.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.attackMs << " / " << c.releaseMs);
        int latency = -1;
        const auto out = runLimiter (input, rate, -1.0f, c.attackMs, c.releaseMs, 4096, nullptr, &latency);
        // 12 is the detector latency at 48 kHz. The test requires the total latency to be at least
        // that, whatever the attack time.
        EXPECT_GE (latency, 12);
        ASSERT_EQ (input.getNumSamples() + latency, out.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
        // Even without look-ahead the envelope reacts at once: no sample above the threshold.
        EXPECT_LE (out.getMagnitude (0, out.getNumSamples()), std::pow (10.0f, -1.0f / 20.0f) * 1.0001f);
    }
}

// NaN and ±infinity thresholds must give output bit-identical to the -1 dBTP run. This shows a
// non-finite threshold is ignored and the default acts as -1 dBTP.
TEST (TruePeakLimiter, NonFiniteThresholdKeepsTheDefault)
{
    const double rate = 48000.0;
    const auto input = scaledToTruePeakDb (makeNoise (2, 20000, 1.0f, 23), rate, 4.0f);
    const auto reference = runLimiter (input, rate, -1.0f, 1.0f, 150.0f);
    for (float bad : { std::nanf (""), INFINITY, -INFINITY })
    {
        const auto out = runLimiter (input, rate, bad, 1.0f, 150.0f);
        ASSERT_EQ (reference.getNumSamples(), out.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (reference.getSample (c, i), out.getSample (c, i)) << bad;
    }
}

// Compares the fast window-maximum kernel with the reference one, over look-ahead lengths from 0
// to 4988 and block counts from 1 to 4096.
TEST (LimiterKernels, FastWindowMaximumMatchesReference)
{
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> dist (0.0f, 2.0f);
    for (int lookahead : { 0, 1, 2, 7, 45, 48, 480, 4988 })
        for (int count : { 1, 3, 64, 1000, 4096 })
        {
            // The raw input holds lookahead + count values, and about one value in five is set to
            // 0.0 to add plateaus and ties. Only the first count outputs are compared.
            std::vector<float> raw ((size_t) (lookahead + count));
            for (auto& v : raw)
                v = (rng() % 5 == 0) ? 0.0f : dist (rng);
            std::vector<float> a (raw.size()), b (raw.size()), sa (raw.size()), sb (raw.size());
            // Both kernels are given the same scratch buffers sa and sb, one after the other.
            LimiterKernels::reference().windowMax (a.data(), raw.data(), lookahead, count, sa.data(), sb.data());
            LimiterKernels::fast().windowMax (b.data(), raw.data(), lookahead, count, sa.data(), sb.data());
            for (int k = 0; k < count; ++k)
                ASSERT_EQ (a[(size_t) k], b[(size_t) k]) << lookahead << "/" << count << " at " << k;
        }
}

// The fast midpoint interpolation and interval peak must match the reference bit for bit. Shifting
// the start by round moves the read window along the same 400 random samples.
TEST (LimiterKernels, FastInterpolationMatchesReference)
{
    using Table = IntersamplePeakTable;
    const auto& table = Table::get();
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.5f, 1.5f);
    std::vector<float> x (400);
    for (int round = 0; round < 20; ++round)
    {
        for (auto& v : x)
            v = dist (rng);
        for (int count : { 1, 5, 8, 13, 64 })
        {
            std::vector<float> a ((size_t) count), b ((size_t) count);
            LimiterKernels::reference().midpoints (x.data() + round, count, a.data(), table);
            LimiterKernels::fast().midpoints (x.data() + round, count, b.data(), table);
            for (int k = 0; k < count; ++k)
                ASSERT_EQ (a[(size_t) k], b[(size_t) k]) << count << " at " << k;
        }
        ASSERT_EQ (LimiterKernels::reference().intervalPeak (x.data() + round, table),
                   LimiterKernels::fast().intervalPeak (x.data() + round, table));
    }
}

// The finer measure on known signals: sines up to 0.45 of the sample rate read within
// 0.01 dB of their amplitude at any phase, and no interval exceeds the screening bound
// (a sample pattern that follows the signs of the weights reaches it).
TEST (LimiterKernels, IntervalPeaksReadSinesAndKeepTheirBound)
{
    using Table = IntersamplePeakTable;
    const auto& table = Table::get();
    const auto& k = LimiterKernels::fast();

    // The largest of the 32 positions of the intervals i0 .. i0 + 63 of x.
    auto peakOver = [&] (const std::vector<float>& x, int i0) {
        std::vector<float> mid (64 + 8);
        k.midpoints (x.data() + i0 - Table::midpointsBefore - Table::midpointLead, (int) mid.size(), mid.data(), table);
        float peak = 0.0f;
        for (int t = 0; t < 64; ++t)
        {
            float z[Table::zCount];
            for (int e = 0; e < Table::zCount; ++e)
            {
                const int rel = e - Table::fineLead;
                // For even rel the value is sample i0 + t + rel/2. For odd rel it is the midpoint
                // just after sample i0 + t + (rel-1)/2; the array index is shifted by
                // midpointsBefore.
                z[e] = (rel & 1) == 0 ? x[(size_t) (i0 + t + rel / 2)] : mid[(size_t) (t + (rel - 1) / 2 + Table::midpointsBefore)];
            }
            peak = std::max (peak, k.intervalPeak (z, table));
        }
        return peak;
    };

    // Sines of amplitude 0.5, from 0.02 to 0.45 of the sample rate, at four phases. Dividing by
    // 0.5 must read 0 dB to within 0.01 dB.
    for (double relative : { 0.02, 0.25, 0.29, 0.33, 0.4, 0.45 })
        for (double phase : { 0.0, 0.4, 1.3, 2.2 })
        {
            std::vector<float> x (400);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * relative * (double) i + phase);
            EXPECT_NEAR (toDb (peakOver (x, 150) / 0.5f), 0.0f, 0.01f) << relative << " / " << phase;
        }

    // Samples of +-1 that follow the weights of one position give that position the sum of
    // the weights' magnitudes; no position may exceed the bound.
    std::mt19937 rng (3);
    std::vector<float> x (400);
    float largest = 0.0f;
    // Fifty random ±1 patterns. None of them may give a position above boundFactor, allowing 0.01
    // % for rounding.
    for (int round = 0; round < 50; ++round)
    {
        for (auto& v : x)
            v = (rng() & 1) != 0 ? 1.0f : -1.0f;
        largest = std::max (largest, peakOver (x, 150));
    }
    EXPECT_LE (largest, (float) table.boundFactor * 1.0001f);
    EXPECT_GT (table.boundFactor, 1.0);
}

// Three channels at +6 dBTP are limited once per kernel set, in 1024-frame blocks. The two outputs
// must be bit-identical.
TEST (LimiterKernels, BothKernelsLimitIdentically)
{
    const double rate = 44100.0;
    auto input = scaledToTruePeakDb (makeNoise (3, 50000, 1.0f, 31), rate, 6.0f);
    juce::AudioBuffer<float> a (input), b (input);

    for (auto* kernels : { &LimiterKernels::reference(), &LimiterKernels::fast() })
    {
        Limiter limiter;
        limiter.setKernels (*kernels);
        // prepare takes the rate, the channel count and the largest block size, and must report
        // success.
        ASSERT_TRUE (limiter.prepare (rate, 3, 1024));
        limiter.setThresholdDb (-2.0f);
        limiter.setAttackMs (5.0f);
        limiter.setReleaseMs (80.0f);
        // The reference kernels write into a and the fast ones into b. Both buffers start as
        // copies of the input.
        auto& target = kernels == &LimiterKernels::reference() ? a : b;
        for (int pos = 0; pos < target.getNumSamples(); pos += 1024)
        {
            float* ch[3];
            for (int c = 0; c < 3; ++c)
                ch[c] = target.getWritePointer (c, pos);
            limiter.process (ch, std::min (1024, target.getNumSamples() - pos));
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i));
}

namespace
{
/** The normalise chain's shape: split into a limiter for every channel but the LFE (then the
    loudness device) and one for the LFE, mix, push to the true-peak meter, compensate. */
struct NormaliseChain
{
    // Wires source → splitter → main limiter → loudness → mixer for every channel except the LFE.
    // If the mask has bit 0x8, the LFE gets its own limiter into the mixer. Then mixer → push
    // (feeding the true-peak meter) → compensator.
    NormaliseChain (const juce::AudioBuffer<float>& input, int channelMask)
        : source (input)
        , mask (channelMask)
    {
        splitter.setSource (&source);
        const auto withoutLfe = channelIndicesWithoutLfe (channelMask);
        splitter.createClient (&mainLimiter, withoutLfe);
        loudness.setSource (&mainLimiter);
        // The main branch joins the mixer under the mask with the LFE bit cleared.
        mixer.addInput (&loudness, withoutLfe, channelMask & ~0x8);
        if ((channelMask & 0x8) != 0)
        {
            // The LFE's channel index is the number of mask bits below 0x8: for 0x3F, bits 0–2 are
            // set, so the LFE is channel 3.
            const juce::Array<int> lfe { juce::countNumberOfBits ((juce::uint32) channelMask & 0x7u) };
            splitter.createClient (&lfeLimiter, lfe);
            mixer.addInput (&lfeLimiter, lfe, 0x8);
        }
        push.setSource (&mixer);
        push.addConsumer (&peaks);
        compensator.setSource (&push);

        for (auto* l : { &mainLimiter, &lfeLimiter })
        {
            l->thresholdDb = -1.0f;
            l->attackMs = 1.0f;
            l->releaseMs = 150.0f;
        }
        loudness.absoluteGate = -70.0f;
        loudness.relativeGate = -10.0f;
        loudness.lraRelativeGate = -20.0f;
        // The meter threshold is -1 dB as a linear value, about 0.891.
        peaks.threshold = std::pow (10.0f, -1.0f / 20.0f);
    }

    // Preparing the compensator at the tail prepares the whole chain through its sources. All
    // channels of the mask are pulled in blocks of 4096.
    juce::AudioBuffer<float> run (double rate, std::vector<int>* counts = nullptr)
    {
        compensator.prepare (makeStream (rate, mask));
        auto out = pullAll (compensator, StreamInfo::numChannelsForMask (mask), 4096, counts);
        compensator.release();
        return out;
    }

    BufferSource source;
    int mask;
    SplitChannelSource splitter;
    TruePeakLimiterSource mainLimiter, lfeLimiter;
    LoudnessMeterAndNormalizerSource loudness;
    MixerChannelSource mixer;
    PushToConsumerSource push;
    TruePeakMeterSink peaks;
    LatencyCompensatorSource compensator;
};
} // namespace

TEST (TruePeakLimiterInChain, LfeIsLimitedSeparatelyAndTheChainIsAligned)
{
    // 5.1: the mains stay under the threshold and must come out bit-identical and aligned;
    // the LFE is 3 dB over and is limited on its own.
    const double rate = 48000.0;
    // All six channels are scaled to -4 dBTP together. Channel 3 is then replaced by a 60 Hz sine
    // at +3 dBTP, so the LFE is the only channel over the threshold.
    auto input = scaledToTruePeakDb (makeNoise (6, 40000, 1.0f, 41), rate, -4.0f);
    const auto lfe = scaledToTruePeakDb (makeSine (1, 40000, rate, 60.0, 1.0f), rate, 3.0f);
    input.copyFrom (3, 0, lfe, 0, 0, 40000);

    NormaliseChain chain (input, 0x3F);
    const auto out = chain.run (rate);
    // The mixer reports the limiters' 117 samples, and the compensator hides them from the chain's
    // total.
    EXPECT_EQ (48 + 69, chain.mixer.getLatency());
    EXPECT_EQ (0, chain.compensator.getTotalLatency());

    // The compensator removes the delay, so the output has exactly the input's length, and the
    // mains line up sample for sample.
    ASSERT_EQ (input.getNumSamples(), out.getNumSamples());
    for (int c : { 0, 1, 2, 4, 5 })
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (input.getSample (c, i), out.getSample (c, i)) << c << ":" << i;

    juce::AudioBuffer<float> lfeOut (1, out.getNumSamples());
    lfeOut.copyFrom (0, 0, out, 3, 0, out.getNumSamples());
    // The LFE's true peak has to land between -2 and -0.9 dBTP: it is limited, but not crushed.
    EXPECT_LE (toDb (measureTruePeak (lfeOut, rate)), -1.0f + 0.1f);
    EXPECT_GT (toDb (measureTruePeak (lfeOut, rate)), -2.0f);

    // The true-peak meter behind the mixer saw the limited LFE and the untouched mains.
    EXPECT_LE (toDb (chain.peaks.getPeak (3)), -1.0f + 0.1f);
    // The meter's loudest main channel must read the input's -4 dBTP, which shows the mains passed
    // through untouched.
    EXPECT_NEAR (-4.0f, toDb (std::max ({ chain.peaks.getPeak (0), chain.peaks.getPeak (1), chain.peaks.getPeak (2), chain.peaks.getPeak (4), chain.peaks.getPeak (5) })), 0.01f);
}

// Raising only the main limiter's attack to 77.046875 ms at 64 kHz gives a 5000-sample latency.
// The compensator has to drop those 5000 samples, while the flush still delivers the whole input.
TEST (TruePeakLimiterInChain, LongLatencyIsCompensatedAndFlushed)
{
    // P + L = 5000 with 4096-frame blocks: the compensator drops the first 4096 and 904
    // samples; after the source ends the limiter flushes 4096 + 904 through the mixer.
    const double rate = 64000.0;
    const auto input = makeNoise (2, 3 * 4096, 0.2f, 43);
    NormaliseChain chain (input, 0x3);
    chain.mainLimiter.attackMs = 77.046875f;

    std::vector<int> counts;
    const auto out = chain.run (rate, &counts);
    EXPECT_EQ (5000, chain.mainLimiter.getLatency());
    // The compensator drops 5000 = 4096 + 904 samples, so the first pull yields 0 and the second
    // yields 4096 - 904 = 3192. 0 + 3192 + 4096 + 4096 + 904 = 12288, the input's length.
    EXPECT_EQ ((std::vector<int> { 0, 3192, 4096, 4096, 904 }), counts);
    ASSERT_EQ (input.getNumSamples(), out.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (input.getSample (c, i), out.getSample (c, i));
    // After the full pull, the limiter holds no more samples.
    EXPECT_EQ (0, chain.mainLimiter.getPending());
}
