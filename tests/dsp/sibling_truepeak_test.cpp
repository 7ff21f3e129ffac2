/*
 * Tests the upsamplers and true-peak detectors that sit beside the main scan path. CSimpleUpsample
 * holds back its latency, and its output is checked bit for bit against
 * CSimpleUpsampleWithFixedLatency shifted by that latency, under any blocking.
 * CAlignedTruePeakDetector is checked for refusing bad arguments, for lining an impulse up with
 * input frame 0, and for reading test sines within tolerance. CFastTruePeakDetector, running at
 * 4.13 times the input rate, is checked for refusing bad arguments, for in-place envelope
 * estimates and for ignoring oversized blocks. A final test confirms that neither detector
 * allocates during process once init has run.
 */
#include "dsp/AlignedTruePeakDetector.h"
#include "dsp/DspAllocation.h"
#include "dsp/FastTruePeakDetector.h"
#include "dsp/ResultCodes.h"
#include "dsp/SimpleUpsample.h"
#include "dsp/SimpleUpsampleWithFixedLatency.h"
#include "tests/dsp/CountingAllocationHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Makes a sine of the given amplitude and phase in degrees, faded in over rate/50 frames (960
// frames at 48 kHz).
std::vector<float> sine (double rate, double frequency, double phaseDegrees, double amplitude, int frames)
{
    std::vector<float> x (static_cast<size_t> (frames));
    const int fade = int (rate / 50); // no onset ringing: these cases measure the steady state
    for (int n = 0; n < frames; ++n)
    {
        // The gain rises from 0 to 1 along a half cosine over the fade, then stays at 1.
        const double g = n < fade ? 0.5 - 0.5 * std::cos (kPi * n / fade) : 1.0;
        x[size_t (n)] = float (g * amplitude * std::sin (2.0 * kPi * frequency * n / rate + phaseDegrees * kPi / 180.0));
    }
    return x;
}
} // namespace

// ---------------------------------------------------------------------------------------
// CSimpleUpsample

TEST (SimpleUpsample, HoldsBackTheLatencyThenAnswersEveryFrame)
{
    // Each factor is paired with the latency init must report: 12 frames for factor 4 and 8 for
    // factor 6.
    struct Case
    {
        int factor, latency;
    };
    for (const Case c : { Case { 4, 12 }, Case { 6, 8 } })
    {
        SCOPED_TRACE (c.factor);
        CSimpleUpsample up;
        ASSERT_EQ (up.init (1, 64, c.factor), 0);
        EXPECT_EQ (up.getLatency(), c.latency);
        std::vector<float> in (64, 0.1f), out (64 * 6);
        const float* ip[] = { in.data() };
        float* op[] = { out.data() };
        // With 10 frames in: factor 4 holds all of them back (latency 12), giving 0 outputs;
        // factor 6 releases 10 - 8 = 2 frames, giving 12 samples.
        EXPECT_EQ (up.process (ip, 10, op), c.latency > 10 ? 0 : (10 - c.latency) * c.factor);
        if (c.factor == 4)
        {
            // In the factor-4 case, the second call has 20 frames available: 12 stay held and 8
            // are released, giving 8 × 4 = 32 samples. In the factor-6 case, 18 are available: 8
            // stay held and 10 are released, giving 60.
            EXPECT_EQ (up.getBuffered(), 10);
            EXPECT_EQ (up.process (ip, 10, op), 32); // 20 taken, 12 held back
        }
        else
        {
            EXPECT_EQ (up.process (ip, 10, op), 60);
        }
        EXPECT_EQ (up.getBuffered(), c.latency);
        // Once the latency is filled, every call answers factor × n samples, including n = 0 and a
        // full 64-frame block.
        for (int n : { 1, 64, 0, 17 })
            EXPECT_EQ (up.process (ip, n, op), c.factor * n);
    }
}

// The compensated stream is the fixed-latency stream without its first latency*F samples,
// bit for bit, whatever the blocking (including blocks shorter than the latency).
TEST (SimpleUpsample, EqualsTheFixedLatencyStreamShiftedByTheLatency)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int factor : { 4, 6 })
    {
        SCOPED_TRACE (factor);
        std::vector<float> x (900);
        for (auto& v : x)
            v = dist (rng);
        CSimpleUpsample aligned;
        CSimpleUpsampleWithFixedLatency fixed;
        ASSERT_EQ (aligned.init (1, 100, factor), 0);
        ASSERT_EQ (fixed.init (1, 100, factor), 0);
        std::vector<float> a, b, out (size_t (100 * factor));
        float* op[] = { out.data() };
        // The size cycle includes 0 and several sizes shorter than either latency, so the
        // compensation must carry held frames across calls.
        const int sizes[] = { 3, 1, 5, 100, 0, 2, 99, 37, 64 };
        size_t pos = 0;
        for (int i = 0; pos < x.size(); ++i)
        {
            const int n = int (std::min<size_t> (size_t (sizes[i % 9]), x.size() - pos));
            const float* ip[] = { x.data() + pos };
            const int k = aligned.process (ip, n, op);
            a.insert (a.end(), out.begin(), out.begin() + k);
            ASSERT_EQ (fixed.process (ip, n, op), n * factor);
            b.insert (b.end(), out.begin(), out.begin() + n * factor);
            pos += size_t (n);
        }
        // The shift is 48 samples for both factors (12 × 4 and 8 × 6).
        const size_t shift = size_t (aligned.getLatency() * factor);
        // The aligned stream ends exactly `shift` samples short, because it still holds the
        // latency's frames when input stops.
        ASSERT_EQ (a.size(), b.size() - shift);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ (a[i], b[i + shift]) << i;
    }
}

TEST (SimpleUpsample, RefusesBadArguments)
{
    CSimpleUpsample up;
    // Factor 3 is refused. Afterwards, process on the uninitialised object returns 0 and writes
    // nothing, which the -2 fill checks at the end.
    EXPECT_EQ (up.init (1, 16, 3), -1);
    std::vector<float> in (32, 1.0f), out (32 * 6, -2.0f);
    const float* ip[] = { in.data() };
    float* op[] = { out.data() };
    EXPECT_EQ (up.process (ip, 16, op), 0);
    EXPECT_EQ (up.init (0, 16, 4), dspResult::invalidChannelCount);
    EXPECT_EQ (up.init (1, 0, 4), dspResult::invalidArgument);
    ASSERT_EQ (up.init (1, 16, 4), 0);
    // A block of 17 frames exceeds maxFrames 16, so it is refused without buffering anything or
    // touching the output.
    EXPECT_EQ (up.process (ip, 17, op), 0);
    EXPECT_EQ (up.getBuffered(), 0);
    for (float v : out)
        ASSERT_EQ (v, -2.0f);
}

// ---------------------------------------------------------------------------------------
// CAlignedTruePeakDetector

TEST (AlignedTruePeakDetector, InitRefusesWhatTheOtherDetectorRefuses)
{
    struct Case
    {
        float rate, second;
        int channels, maxFrames;
        int32_t expected;
    };
    // Both the input rate and the second rate must be positive; 0 and 65 channels and a zero
    // maxFrames are each refused with their own code.
    const Case cases[] = {
        { 0.0f, 192000.0f, 2, 64, dspResult::invalidSampleRate },
        { -1.0f, 192000.0f, 2, 64, dspResult::invalidSampleRate },
        { 48000.0f, 0.0f, 2, 64, dspResult::invalidSampleRate },
        { 48000.0f, 192000.0f, 0, 64, dspResult::invalidChannelCount },
        { 48000.0f, 192000.0f, 65, 64, dspResult::invalidChannelCount },
        { 48000.0f, 192000.0f, 2, 0, dspResult::invalidArgument },
        { 48000.0f, 192000.0f, 2, 64, dspResult::success },
    };
    std::vector<float> x (64, 0.5f);
    const float* in[] = { x.data(), x.data() };
    for (const auto& c : cases)
    {
        CAlignedTruePeakDetector d;
        EXPECT_EQ (d.init (c.rate, c.second, c.channels, c.maxFrames), c.expected);
        // process answers all 64 frames only after a successful init, and 0 frames after any
        // refused one.
        EXPECT_EQ (d.process (in, 64, nullptr), c.expected == 0 ? 64 : 0);
    }
}

// No latency: an impulse at input frame 0 puts the centre tap at upsampled index 0 of the
// first answered block, and the envelope peaks at input frame 0.
TEST (AlignedTruePeakDetector, ImpulseLinesUpWithTheInput)
{
    for (float rate : { 48000.0f, 32000.0f })
    {
        SCOPED_TRACE (rate);
        CAlignedTruePeakDetector d;
        ASSERT_EQ (d.init (rate, 192000.0f, 1, 64), 0);
        // init picks the factor from the input rate, and the factor selects which tap table holds
        // the expected centre value.
        const int factor = d.getFactor();
        std::vector<float> x (64, 0.0f), env (64, -1.0f);
        x[0] = 1.0f;
        const float* in[] = { x.data() };
        float* out[] = { env.data() };
        ASSERT_EQ (d.process (in, 64, out), 64);
        const float centre = float ((factor == 4 ? upsamplingFilters::kTapsFactor4 : upsamplingFilters::kTapsFactor6)[48]);
        EXPECT_EQ (d.getPeak (0), centre);
        EXPECT_EQ (d.getBlockMaxIndex (0), 0);
        EXPECT_EQ (env[0], centre);
        // Every later envelope value is below the centre tap, so frame 0 is the unique peak.
        for (int k = 1; k < 64; ++k)
            EXPECT_LT (env[size_t (k)], centre);
    }
}

TEST (AlignedTruePeakDetector, ReadsEbuTech3341SinesInTolerance)
{
    for (double rate : { 32000.0, 48000.0 })
        for (double amplitude : { 0.5, 1.0 })
        {
            // A rate/4 sine at 45° has samples at ±0.7071 × amplitude while its true peak is the
            // full amplitude. A quarter second is fed in 1000-frame blocks: 8 blocks at 32 kHz, 12
            // at 48 kHz.
            const auto x = sine (rate, rate / 4, 45.0, amplitude, int (rate / 4));
            CAlignedTruePeakDetector d;
            ASSERT_EQ (d.init (float (rate), 192000.0f, 1, 1000), 0);
            for (size_t pos = 0; pos < x.size(); pos += 1000)
            {
                const float* in[] = { x.data() + pos };
                d.process (in, int (std::min<size_t> (1000, x.size() - pos)), nullptr);
            }
            // In dB, the reading may exceed the amplitude by at most 0.2 and fall short by at most
            // 0.4.
            const double reading = 20.0 * std::log10 (d.getPeak (0)), expected = 20.0 * std::log10 (amplitude);
            EXPECT_LE (reading, expected + 0.2) << rate;
            EXPECT_GE (reading, expected - 0.4) << rate;
        }
}

// ---------------------------------------------------------------------------------------
// CFastTruePeakDetector

TEST (FastTruePeakDetector, InitRefusesBadArguments)
{
    struct Case
    {
        float rate, target;
        int channels, maxFrames;
        int32_t expected;
    };
    // 198240 is 4.13 × 48000. A NaN target is refused as a rate, and a 1 Hz input with a 3e38
    // target is refused as an argument.
    const Case cases[] = {
        { 0.0f, 198240.0f, 2, 64, dspResult::invalidSampleRate },
        { 48000.0f, 0.0f, 2, 64, dspResult::invalidSampleRate },
        { 48000.0f, std::numeric_limits<float>::quiet_NaN(), 2, 64, dspResult::invalidSampleRate },
        { 48000.0f, 198240.0f, 0, 64, dspResult::invalidChannelCount },
        { 48000.0f, 198240.0f, 65, 64, dspResult::invalidChannelCount },
        { 48000.0f, 198240.0f, 2, 0, dspResult::invalidArgument },
        { 1.0f, 3e38f, 2, 64, dspResult::invalidArgument }, // buffers beyond any size
        { 48000.0f, 198240.0f, 2, 64, dspResult::success },
    };
    for (const auto& c : cases)
    {
        CFastTruePeakDetector d;
        EXPECT_EQ (d.init (c.rate, c.target, c.channels, c.maxFrames), c.expected) << c.rate << " " << c.target;
    }
}

// At 4.13 times the rate with Hermite interpolation: close for low frequencies, within the
// interpolation's known shortfall at fs/4 (about 0.884 of the true peak at worst, far
// above the 0.7071 of the samples).
TEST (FastTruePeakDetector, EstimatesTruePeakInPlace)
{
    struct Case
    {
        double frequency, phase, low, high;
    };
    const double rate = 48000.0;
    // Each case gives the frequency, the sine phase, and the lower and upper bounds the largest
    // envelope sample must fall between.
    for (const Case c : { Case { 997.0, 0.0, 0.995, 1.005 }, Case { rate / 4, 45.0, 0.88, 1.0 }, Case { rate / 8, 67.5, 0.95, 1.01 } })
    {
        SCOPED_TRACE (c.frequency);
        // 9600 frames is 20 blocks of 480, with the first 960 frames faded in.
        auto x = sine (rate, c.frequency, c.phase, 1.0, 9600);
        CFastTruePeakDetector d;
        ASSERT_EQ (d.init (float (rate), float (4.13 * rate), 1, 512), 0);
        float largest = 0.0f;
        for (size_t pos = 0; pos < x.size(); pos += 480)
        {
            float* block[] = { x.data() + pos };
            // The envelope overwrites the input block, so `largest` reads envelope values, not the
            // sine.
            d.process (block, 480, block); // in place, as the meters run it
            for (int k = 0; k < 480; ++k)
                largest = std::max (largest, block[0][k]);
            // getBlockMax must equal the largest envelope value written into that block.
            EXPECT_EQ (*std::max_element (block[0], block[0] + 480), d.getBlockMax (0));
        }
        EXPECT_GE (largest, c.low);
        EXPECT_LE (largest, c.high);
    }
}

// With maxFrames 32, a 33-frame block must leave the envelope untouched and leave no block maximum
// index (-1); an exact 32-frame block is still accepted afterwards.
TEST (FastTruePeakDetector, OversizedBlocksAreIgnored)
{
    CFastTruePeakDetector d;
    ASSERT_EQ (d.init (44100.0f, 4.13f * 44100.0f, 1, 32), 0);
    std::vector<float> x (64, 0.9f), env (64, -1.0f);
    const float* in[] = { x.data() };
    float* out[] = { env.data() };
    d.process (in, 33, out);
    for (float e : env)
        ASSERT_EQ (e, -1.0f);
    EXPECT_EQ (d.getBlockMaxIndex (0), -1);
    d.process (in, 32, out);
    EXPECT_GT (d.getBlockMax (0), 0.0f);
}

// ---------------------------------------------------------------------------------------

TEST (SiblingTruePeakDetectors, ProcessAllocatesNothing)
{
    // The hook counts allocation calls. init must allocate, and in-place process calls with
    // shrinking blocks (512 - i and 512 - 2i frames) must add none.
    CountingAllocationHook allocations;
    {
        CAlignedTruePeakDetector aligned;
        CFastTruePeakDetector fast;
        ASSERT_EQ (aligned.init (48000.0f, 192000.0f, 2, 512), 0);
        ASSERT_EQ (fast.init (48000.0f, 4.13f * 48000.0f, 2, 512), 0);
        const int afterInit = allocations.calls();
        EXPECT_GT (afterInit, 0);
        std::vector<float> a (512, 0.2f), b (512, -0.3f);
        float* block[] = { a.data(), b.data() };
        for (int i = 0; i < 10; ++i)
        {
            aligned.process (block, 512 - i, block);
            fast.process (block, 512 - 2 * i, block);
        }
        EXPECT_EQ (allocations.calls(), afterInit);
    }
}
