#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/SimpleUpsampleWithFixedLatency.h"
#include "dsp/TruePeakDetector.h"
#include "tests/dsp/CountingAllocationHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

std::vector<float*> pointersOf (std::vector<std::vector<float>>& channels)
{
    std::vector<float*> result;
    for (auto& c : channels)
        result.push_back (c.data());
    return result;
}

double toDb (double linear) { return 20.0 * std::log10 (linear); }

// Runs `signal` (one vector per channel) through a fresh detector in blocks of blockSize.
void runDetector (CTruePeakDetector& detector, const std::vector<std::vector<float>>& signal, int blockSize)
{
    const int total = int (signal[0].size());
    std::vector<const float*> in (signal.size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        for (size_t ch = 0; ch < signal.size(); ++ch)
            in[ch] = signal[ch].data() + start;
        ASSERT_EQ (detector.process (in.data(), n, nullptr), n);
    }
}

const double* tapsOf (int factor)
{
    return factor == 4 ? upsamplingFilters::kTapsFactor4 : upsamplingFilters::kTapsFactor6;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Filter sets: the fixed properties both tables must have.

TEST (UpsamplingFilters, SymmetricWithTheFixedValuesAndUnityPhaseGains)
{
    struct Expected
    {
        int factor;
        double c0, c44, c45, c46, c47, sum;
        std::vector<double> phaseSums;
    };
    const Expected table[] = {
        { 4, -0.0005372123129, 0.1380935848, 0.4685942538, 0.7830521488, 0.974334973, 3.9973041, { 0.9995933, 0.9990588, 0.9990588, 0.9995933 } },
        { 6, 0.002922994305, 0.5229334869, 0.7305450129, 0.8911527824, 0.9787025045, 6.0252301, { 1.0019050, 1.0045702, 1.0061398, 1.0061398, 1.0045702, 1.0019050 } },
    };
    for (const auto& e : table)
    {
        SCOPED_TRACE (e.factor);
        const double* c = tapsOf (e.factor);
        for (int n = 0; n < 96; ++n)
            EXPECT_EQ (c[n], c[95 - n]) << n;
        EXPECT_NEAR (c[0], e.c0, 1e-12);
        EXPECT_NEAR (c[44], e.c44, 1e-9);
        EXPECT_NEAR (c[45], e.c45, 1e-9);
        EXPECT_NEAR (c[46], e.c46, 1e-9);
        EXPECT_NEAR (c[47], e.c47, 1e-9);
        double sum = 0.0;
        for (int n = 0; n < 96; ++n)
            sum += c[n];
        EXPECT_NEAR (sum, e.sum, 1e-6);
        for (int p = 0; p < e.factor; ++p)
        {
            double phaseSum = 0.0;
            for (int n = p; n < 96; n += e.factor)
                phaseSum += c[n];
            EXPECT_NEAR (phaseSum, e.phaseSums[size_t (p)], 1e-6) << "phase " << p;
        }
        // The largest tap is the centre pair.
        for (int n = 0; n < 96; ++n)
            EXPECT_LE (std::abs (c[n]), c[47]);
    }
    // The x6 set is equiripple-like: its end taps stand above their inner neighbours.
    EXPECT_NEAR (upsamplingFilters::kTapsFactor6[5], 0.0001039421565, 1e-12);
    EXPECT_GT (std::abs (upsamplingFilters::kTapsFactor6[0]), std::abs (upsamplingFilters::kTapsFactor6[1]));
}

// The response of each set at a few frequencies of the input rate: flat where music lives,
// well down above the input's Nyquist frequency (where the images are).
TEST (UpsamplingFilters, PassbandFlatAndImagesSuppressed)
{
    for (int factor : { 4, 6 })
    {
        SCOPED_TRACE (factor);
        const double* c = tapsOf (factor);
        auto gainDb = [&] (double fractionOfInputRate) {
            const double w = 2.0 * kPi * fractionOfInputRate / factor;
            double re = 0.0, im = 0.0;
            for (int n = 0; n < 96; ++n)
            {
                re += c[n] * std::cos (w * n);
                im -= c[n] * std::sin (w * n);
            }
            return toDb (std::hypot (re, im) / factor);
        };
        for (double f : { 0.0, 0.05, 0.125, 1.0 / 6.0, 0.25, 0.3, 0.35, 0.4 })
            EXPECT_NEAR (gainDb (f), 0.0, 0.1) << "f = " << f;
        for (double f = 0.62; f <= 0.5 * factor; f += 0.01)
            EXPECT_LT (gainDb (f), -40.0) << "f = " << f;
    }
}

TEST (UpsamplingFilters, PhaseSplitPutsTapKIntoPhaseKModF)
{
    for (int factor : { 4, 6 })
    {
        std::vector<std::vector<float>> phases (6, std::vector<float> (48, 0.0f));
        auto ptrs = pointersOf (phases);
        ASSERT_TRUE (upsamplingFilters::splitIntoPhases (factor, ptrs.data()));
        const int taps = upsamplingFilters::tapsPerPhaseFor (factor);
        EXPECT_EQ (taps * factor, 96);
        for (int k = 0; k < 96; ++k)
            EXPECT_EQ (phases[size_t (k % factor)][size_t (k / factor)], float (tapsOf (factor)[k]));
        for (int q = 0; q < 6; ++q)
            for (int i = (q < factor ? taps : 0); i < 48; ++i)
                EXPECT_EQ (phases[size_t (q)][size_t (i)], 0.0f);
    }
    std::vector<std::vector<float>> phases (6, std::vector<float> (48, 0.0f));
    auto ptrs = pointersOf (phases);
    EXPECT_FALSE (upsamplingFilters::splitIntoPhases (5, ptrs.data()));
    EXPECT_EQ (upsamplingFilters::tapsPerPhaseFor (5), 0);
}

// The vectorised kernel sums in the reference kernel's order, so the two agree to the bit,
// for every length around the eight-frame stride and with odd values in the input.
TEST (UpsamplingFilters, VectorisedKernelMatchesReferenceBitForBit)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int factor : { 4, 6 })
    {
        std::vector<std::vector<float>> phases (6, std::vector<float> (48, 0.0f));
        auto ptrs = pointersOf (phases);
        upsamplingFilters::splitIntoPhases (factor, ptrs.data());
        std::vector<float> lanes (upsamplingFilters::kLaneTableSize);
        upsamplingFilters::makeLaneTable (factor, ptrs.data(), lanes.data());
        const auto reference = upsamplingFilters::getReferenceKernel (factor);
        const auto vectorised = upsamplingFilters::getVectorisedKernel (factor);
        ASSERT_NE (reference, nullptr);
        ASSERT_NE (vectorised, nullptr);
        for (int frames : { 0, 1, 7, 8, 9, 15, 16, 17, 63, 100, 1001 })
        {
            std::vector<float> history (size_t (frames + 48));
            for (auto& v : history)
                v = dist (rng);
            history[3] = 1e-40f; // a denormal
            history[5] = 3e38f;
            std::vector<float> a (size_t (frames * factor + 1), -7.0f), b (a);
            reference (history.data(), frames, ptrs.data(), lanes.data(), a.data());
            vectorised (history.data(), frames, ptrs.data(), lanes.data(), b.data());
            EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0) << factor << " " << frames;
            EXPECT_EQ (b.back(), -7.0f); // nothing written past F * frames
            // The rectifying twin writes exactly the magnitudes.
            upsamplingFilters::getRectifyingKernel (factor) (history.data(), frames, ptrs.data(), lanes.data(), b.data());
            for (int i = 0; i < frames * factor; ++i)
                ASSERT_EQ (b[size_t (i)], std::abs (a[size_t (i)])) << i;
            EXPECT_EQ (b.back(), -7.0f);
        }
    }
}

// ---------------------------------------------------------------------------------------
// CSimpleUpsampleWithFixedLatency

// Against direct convolution in double, y[jF + p] = sum_k c[p + F k] x[j - k], with the
// input cut into irregular blocks: the carried history must make block size irrelevant.
TEST (SimpleUpsampleWithFixedLatency, MatchesDirectConvolutionAcrossBlockBoundaries)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int factor : { 4, 6 })
    {
        SCOPED_TRACE (factor);
        const int channels = 3, total = 700, maxFrames = 128;
        std::vector<std::vector<float>> x (channels, std::vector<float> (total));
        for (auto& c : x)
            for (auto& v : c)
                v = dist (rng);

        CSimpleUpsampleWithFixedLatency up;
        ASSERT_EQ (up.init (channels, maxFrames, factor), 0);
        EXPECT_EQ (up.getTapsPerPhase(), 96 / factor);
        EXPECT_EQ (up.getHalfLength(), 48);
        EXPECT_EQ (up.getLatency(), 48 / factor);

        std::vector<std::vector<float>> y (channels, std::vector<float> (size_t (total * factor)));
        const int sizes[] = { 1, 128, 7, 0, 64, 33, 2, 100, 128, 5 };
        int start = 0;
        for (int i = 0; start < total; ++i)
        {
            const int n = std::min (sizes[i % 10], total - start);
            std::vector<const float*> in;
            std::vector<float*> out;
            for (int ch = 0; ch < channels; ++ch)
            {
                in.push_back (x[size_t (ch)].data() + start);
                out.push_back (y[size_t (ch)].data() + start * factor);
            }
            ASSERT_EQ (up.process (in.data(), n, out.data()), n * factor);
            start += n;
        }
        const double* c = tapsOf (factor);
        const int taps = 96 / factor;
        for (int ch = 0; ch < channels; ++ch)
            for (int j = 0; j < total; ++j)
                for (int p = 0; p < factor; ++p)
                {
                    double expected = 0.0;
                    for (int k = 0; k < taps && k <= j; ++k)
                        expected += c[p + factor * k] * x[size_t (ch)][size_t (j - k)];
                    // float products summed in float: a few ulps of the sum of |terms| (<= 4)
                    ASSERT_NEAR (y[size_t (ch)][size_t (j * factor + p)], expected, 2e-6)
                        << "ch " << ch << " j " << j << " p " << p;
                }
    }
}

TEST (SimpleUpsampleWithFixedLatency, RefusesUnknownFactorsAndOversizedBlocks)
{
    CSimpleUpsampleWithFixedLatency up;
    EXPECT_EQ (up.init (1, 16, 5), -1);
    std::vector<float> in (64, 0.5f), out (64 * 6 + 8, -3.0f);
    const float* ip[] = { in.data() };
    float* op[] = { out.data() };
    EXPECT_EQ (up.process (ip, 8, op), 0);

    EXPECT_EQ (up.init (0, 16, 4), -1);
    EXPECT_EQ (up.init (1, 0x7fffffff, 4), -1); // would wrap the 32-bit byte count
    EXPECT_EQ (up.process (ip, 8, op), 0);

    ASSERT_EQ (up.init (1, 16, 4), 0);
    EXPECT_EQ (up.process (ip, 17, op), 0);
    EXPECT_EQ (up.process (ip, -1, op), 0);
    for (float v : out)
        ASSERT_EQ (v, -3.0f); // nothing written
    EXPECT_EQ (up.process (ip, 16, op), 64);
}

// ---------------------------------------------------------------------------------------
// CTruePeakDetector: set-up

TEST (TruePeakDetector, FactorAndLatencyFollowTheSampleRate)
{
    struct Case
    {
        float rate;
        int factor;
        float latency;
    };
    for (const Case& c : { Case { 8000.0f, 6, 8.0f }, Case { 32000.0f, 6, 8.0f }, Case { 44099.0f, 6, 8.0f },
                           Case { 44100.0f, 4, 12.0f }, Case { 48000.0f, 4, 12.0f }, Case { 192000.0f, 4, 12.0f } })
    {
        CTruePeakDetector d;
        ASSERT_EQ (d.init (c.rate, 192000.0f, 2, 512), dspResult::success) << c.rate;
        EXPECT_EQ (d.getFactor(), c.factor) << c.rate;
        EXPECT_EQ (d.getLatencyInSamples(), c.latency) << c.rate;
        EXPECT_FLOAT_EQ (d.getLatencyInSeconds(), c.latency / c.rate);
        EXPECT_FLOAT_EQ (d.getUpsampledRate(), float (c.factor) * c.rate);
    }
    CTruePeakDetector d;
    ASSERT_EQ (d.init (48000.0f, 192000.0f, 1, 4096), dspResult::success);
    EXPECT_FLOAT_EQ (d.getLatencyInSeconds(), 0.00025f);
    EXPECT_EQ (d.getUpsampled().numFrames, 16388); // 4 * 4096 + 1, rounded up to four
    EXPECT_EQ (d.getBlockMaxIndex (0), -1);
    EXPECT_EQ (d.getPeak (0), 0.0f);
}

TEST (TruePeakDetector, BadArgumentsAreRefusedAndLeaveTheDetectorInert)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float rate, maxRate;
        int channels, maxFrames;
        int32_t expected;
    };
    const Case cases[] = {
        { 0.0f, 192000.0f, 0, 0, dspResult::invalidSampleRate }, // the rate is checked first
        { -48000.0f, 192000.0f, 2, 64, dspResult::invalidSampleRate },
        { nan, 192000.0f, 2, 64, dspResult::invalidSampleRate },
        { inf, 192000.0f, 2, 64, dspResult::invalidSampleRate },
        { 48000.0f, 0.0f, 2, 64, dspResult::invalidSampleRate },
        { 48000.0f, 192000.0f, 0, 64, dspResult::invalidChannelCount },
        { 48000.0f, 192000.0f, -1, 64, dspResult::invalidChannelCount },
        { 48000.0f, 192000.0f, 65, 64, dspResult::invalidChannelCount },
        { 48000.0f, 192000.0f, 2, 0, dspResult::invalidArgument },
        { 48000.0f, 192000.0f, 2, -5, dspResult::invalidArgument },
        { 48000.0f, 192000.0f, 2, std::numeric_limits<int32_t>::max(), dspResult::invalidArgument },
    };
    std::vector<std::vector<float>> block (2, std::vector<float> (64, 0.5f));
    auto in = pointersOf (block);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " " << c.maxRate << " " << c.channels << " " << c.maxFrames);
        CTruePeakDetector d;
        // A good set-up first: a failed init must not leave the old stream usable.
        ASSERT_EQ (d.init (48000.0f, 192000.0f, 2, 64), dspResult::success);
        EXPECT_EQ (d.init (c.rate, c.maxRate, c.channels, c.maxFrames), c.expected);
        EXPECT_EQ (d.process (in.data(), 64, nullptr), 0);
        EXPECT_EQ (d.getPeak (0), 0.0f);
        float v = 1.0f, pos = 1.0f;
        EXPECT_EQ (d.getPeaksAboveThreshold (0, { &v, &pos }, 1, 0.0f), 0);
    }
    CTruePeakDetector d;
    EXPECT_EQ (d.init (48000.0f, 192000.0f, 64, 64), dspResult::success);
}

// ---------------------------------------------------------------------------------------
// CTruePeakDetector: measurement

// EBU Tech 3341 true-peak cases (sine at fs/4, fs/6, fs/8 with the document's phases and
// levels), synthesised at every rate that matters, including 32 kHz on the x6 path.
// Expected reading 20 log10(amplitude) dBTP within +0.2 / -0.4 dB.
TEST (TruePeakDetector, MeetsEbuTech3341TruePeakTolerance)
{
    struct Case
    {
        double divisor, phaseDegrees, amplitude;
    };
    const Case cases[] = {
        { 4.0, 0.0, 0.5 },   // -6 dBTP, peaks on the samples
        { 4.0, 45.0, 0.5 },  // -6 dBTP, samples at -9 dBFS
        { 6.0, 60.0, 0.5 },  // -6 dBTP
        { 8.0, 67.5, 0.5 },  // -6 dBTP
        { 4.0, 45.0, 1.41 }, // +3 dBTP from samples at 0 dBFS
        { 4.0, 45.0, 1.0 },  // full scale, samples at 0.7071
    };
    for (double rate : { 32000.0, 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, fs/" << c.divisor << " at " << c.phaseDegrees
                                             << " deg, amplitude " << c.amplitude);
            const int total = int (rate / 2);
            const int fadeLength = int (rate / 50);
            std::vector<std::vector<float>> x (2, std::vector<float> (size_t (total)));
            double samplePeak = 0.0;
            for (int n = 0; n < total; ++n)
            {
                // A 20 ms raised-cosine fade-in: an abrupt start would make the filter ring
                // above the steady-state level, which is not what these cases measure.
                const double fade = n < fadeLength ? 0.5 - 0.5 * std::cos (kPi * n / fadeLength) : 1.0;
                const double v =
                    fade * c.amplitude * std::sin (2.0 * kPi * n / c.divisor + c.phaseDegrees * kPi / 180.0);
                x[0][size_t (n)] = float (v);
                x[1][size_t (n)] = float (-v);
                if (n >= fadeLength)
                    samplePeak = std::max (samplePeak, std::abs (double (float (v))));
            }
            CTruePeakDetector d;
            ASSERT_EQ (d.init (float (rate), 192000.0f, 2, 4096), dspResult::success);
            runDetector (d, x, 4096);
            const double expected = toDb (c.amplitude);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double reading = toDb (d.getPeak (ch));
                EXPECT_LE (reading, expected + 0.2) << "ch " << ch;
                EXPECT_GE (reading, expected - 0.4) << "ch " << ch;
            }
            if (c.divisor == 4.0 && c.phaseDegrees == 45.0)
            {
                EXPECT_NEAR (samplePeak, c.amplitude * std::sqrt (0.5), 1e-6); // the sample peak misses it
            }
        }
}

// An impulse after silence comes out as the filter's taps: the centre pair, 12 input
// frames (x4) or 8 (x6) later, is the block's and the running maximum.
TEST (TruePeakDetector, ImpulseShowsTheCentreTapOneLatencyLater)
{
    for (float rate : { 48000.0f, 32000.0f })
    {
        SCOPED_TRACE (rate);
        CTruePeakDetector d;
        ASSERT_EQ (d.init (rate, 192000.0f, 1, 64), dspResult::success);
        const int factor = d.getFactor();
        std::vector<std::vector<float>> silence (1, std::vector<float> (64, 0.0f)), impulse (silence);
        impulse[0][0] = 1.0f;
        std::vector<std::vector<float>> envelope (1, std::vector<float> (64, -1.0f));
        auto env = pointersOf (envelope);
        auto in0 = pointersOf (silence);
        auto in1 = pointersOf (impulse);
        ASSERT_EQ (d.process (in0.data(), 64, env.data()), 64);
        EXPECT_EQ (d.getPeak (0), 0.0f);
        ASSERT_EQ (d.process (in1.data(), 64, env.data()), 64);
        EXPECT_EQ (d.getLastUpsampledFrames(), 64 * factor);

        const float centre = float (tapsOf (factor)[47]);
        EXPECT_EQ (d.getPeak (0), centre);
        EXPECT_EQ (d.getBlockMax (0), centre);
        // Taps 47 and 48 are equal: the maximum sits at one of them.
        const int index = d.getBlockMaxIndex (0);
        EXPECT_TRUE (index == 47 || index == 48) << index;
        EXPECT_NEAR (float (index) / float (factor), d.getLatencyInSamples(), 0.5f);

        // The magnitudes of the block are the rectified taps, the envelope their maxima
        // per input period.
        const float* u = d.getUpsampled().channels[0];
        for (int i = 0; i < 64 * factor; ++i)
            ASSERT_EQ (u[i], i < 96 ? std::abs (float (tapsOf (factor)[i])) : 0.0f) << i;
        for (int k = 0; k < 64; ++k)
        {
            float m = 0.0f;
            for (int i = k * factor; i < (k + 1) * factor; ++i)
                m = std::max (m, i < 96 ? std::abs (float (tapsOf (factor)[i])) : 0.0f);
            ASSERT_EQ (envelope[0][size_t (k)], m) << k;
        }
    }
}

// Overshoot lists on the impulse response at x4, whose magnitudes are the known taps
// |c[i]| at upsampled index i (c[46] = c[49] = 0.783, c[47] = c[48] = 0.974).
TEST (TruePeakDetector, OvershootsAreGroupedPerInputPeriod)
{
    CTruePeakDetector d;
    ASSERT_EQ (d.init (48000.0f, 192000.0f, 2, 64), dspResult::success);
    std::vector<std::vector<float>> impulse (2, std::vector<float> (64, 0.0f));
    impulse[0][0] = 1.0f;
    auto in = pointersOf (impulse);
    ASSERT_EQ (d.process (in.data(), 64, nullptr), 64);

    const float* c4 = nullptr;
    std::vector<float> taps (96);
    for (int i = 0; i < 96; ++i)
        taps[size_t (i)] = std::abs (float (upsamplingFilters::kTapsFactor4[i]));
    c4 = taps.data();

    struct Case
    {
        float threshold;
        int maxEntries;
        std::vector<float> values, positions;
    };
    const Case cases[] = {
        // nothing at or above: 0 entries, the first slot holds the "none" marker
        { 1.5f, 8, { -120.0f }, { 0.0f } },
        // 47 and 48 lie in different input periods: two entries
        { 0.9f, 8, { c4[47], c4[48] }, { 11.75f, 12.0f } },
        // a value equal to the threshold counts
        { c4[47], 8, { c4[47], c4[48] }, { 11.75f, 12.0f } },
        // 46, 47 | 48, 49: the larger value, the position of the last counted sample
        { 0.7f, 8, { c4[47], c4[48] }, { 11.75f, 12.25f } },
        // maxEntries 1 stops at the first counted sample
        { 0.7f, 1, { c4[46] }, { 11.5f } },
        // maxEntries 2 stops as soon as the second entry opens (index 48 only)
        { 0.7f, 2, { c4[47], c4[48] }, { 11.75f, 12.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "threshold " << c.threshold << " max " << c.maxEntries);
        std::vector<float> values (10, 99.0f), positions (10, 99.0f);
        const int count = d.getPeaksAboveThreshold (0, { values.data(), positions.data() }, c.maxEntries, c.threshold);
        const int expectedCount = c.values[0] == -120.0f ? 0 : int (c.values.size());
        ASSERT_EQ (count, expectedCount);
        for (size_t i = 0; i < c.values.size(); ++i)
        {
            EXPECT_EQ (values[i], c.values[i]) << i;
            EXPECT_EQ (positions[i], c.positions[i]) << i;
        }
        EXPECT_EQ (values[size_t (std::max (count, 1))], 99.0f); // nothing written past the entries
    }
    // The silent channel has nothing; bad channels and maxEntries write nothing at all.
    float v = 5.0f, p = 5.0f;
    EXPECT_EQ (d.getPeaksAboveThreshold (1, { &v, &p }, 4, 0.001f), 0);
    EXPECT_EQ (v, -120.0f);
    v = 5.0f;
    EXPECT_EQ (d.getPeaksAboveThreshold (2, { &v, &p }, 4, 0.0f), 0);
    EXPECT_EQ (d.getPeaksAboveThreshold (-1, { &v, &p }, 4, 0.0f), 0);
    EXPECT_EQ (d.getPeaksAboveThreshold (0, { &v, &p }, 0, 0.0f), 0);
    EXPECT_EQ (v, 5.0f);
}

// The running peak only grows; the envelope and the block maximum describe the last block.
TEST (TruePeakDetector, RunningPeakHoldsWhileBlockReadingsFollowTheLastBlock)
{
    CTruePeakDetector d;
    ASSERT_EQ (d.init (48000.0f, 192000.0f, 1, 256), dspResult::success);
    // Blocks of whole periods (1 kHz at 48 kHz: 48 frames), so the level change meets a
    // zero crossing and the filter does not ring at the seam.
    std::vector<std::vector<float>> loud (1, std::vector<float> (240)), quiet (1, std::vector<float> (240));
    for (int n = 0; n < 240; ++n)
    {
        loud[0][size_t (n)] = float (0.9 * std::sin (2.0 * kPi * 1000.0 * n / 48000.0));
        quiet[0][size_t (n)] = float (0.1 * std::sin (2.0 * kPi * 1000.0 * n / 48000.0));
    }
    std::vector<std::vector<float>> envelope (1, std::vector<float> (240));
    auto env = pointersOf (envelope);
    auto inLoud = pointersOf (loud);
    auto inQuiet = pointersOf (quiet);
    d.process (inLoud.data(), 240, env.data());
    d.process (inQuiet.data(), 240, env.data());
    d.process (inQuiet.data(), 240, env.data());
    EXPECT_NEAR (d.getPeak (0), 0.9f, 0.01f);
    EXPECT_NEAR (d.getBlockMax (0), 0.1f, 0.002f);
    float envMax = 0.0f;
    for (float e : envelope[0])
        envMax = std::max (envMax, e);
    EXPECT_EQ (envMax, d.getBlockMax (0));

    // A new init starts from zero again.
    ASSERT_EQ (d.init (48000.0f, 192000.0f, 1, 256), dspResult::success);
    EXPECT_EQ (d.getPeak (0), 0.0f);
    d.process (inQuiet.data(), 240, nullptr);
    EXPECT_NEAR (d.getPeak (0), 0.1f, 0.002f);
}

// Block size must not change any reading: the history carries across blocks.
TEST (TruePeakDetector, ReadingsDoNotDependOnBlockSize)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<std::vector<float>> x (2, std::vector<float> (5000));
    for (auto& c : x)
        for (auto& v : c)
            v = dist (rng);
    float reference[2] = {};
    for (int block : { 4096, 1, 3, 17, 1024 })
    {
        CTruePeakDetector d;
        ASSERT_EQ (d.init (44100.0f, 192000.0f, 2, 4096), dspResult::success);
        runDetector (d, x, block);
        for (int ch = 0; ch < 2; ++ch)
        {
            if (block == 4096)
            {
                reference[ch] = d.getPeak (ch);
            }
            else
            {
                EXPECT_EQ (d.getPeak (ch), reference[ch]) << "block " << block;
            }
        }
    }
}

TEST (TruePeakDetector, OversizedBlocksAreRefusedWithoutWriting)
{
    CTruePeakDetector d;
    ASSERT_EQ (d.init (48000.0f, 192000.0f, 1, 32), dspResult::success);
    std::vector<std::vector<float>> x (1, std::vector<float> (64, 0.8f));
    std::vector<std::vector<float>> envelope (1, std::vector<float> (64, -2.0f));
    auto in = pointersOf (x);
    auto env = pointersOf (envelope);
    EXPECT_EQ (d.process (in.data(), 33, env.data()), 0);
    EXPECT_EQ (d.process (in.data(), -1, env.data()), 0);
    for (float e : envelope[0])
        ASSERT_EQ (e, -2.0f);
    EXPECT_EQ (d.getPeak (0), 0.0f);
    EXPECT_EQ (d.getLastFrames(), 0);
    EXPECT_EQ (d.process (in.data(), 32, env.data()), 32);
    EXPECT_EQ (d.getLastFrames(), 32);
    EXPECT_EQ (d.process (in.data(), 0, env.data()), 0); // an empty block is processed, not refused
    EXPECT_EQ (d.getLastUpsampledFrames(), 0);
}

// NaN and infinite samples must not crash anything. An infinite sample reads as an infinite
// peak; NaN is never taken as a maximum; both leave the filter after T samples.
TEST (TruePeakDetector, NonFiniteSamplesPassWithoutHarm)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    CTruePeakDetector d;
    ASSERT_EQ (d.init (48000.0f, 192000.0f, 3, 64), dspResult::success);
    std::vector<std::vector<float>> x (3, std::vector<float> (64, 0.25f));
    x[0][10] = nan;
    x[1][10] = inf;
    x[2][10] = -inf;
    std::vector<std::vector<float>> envelope (3, std::vector<float> (64));
    auto in = pointersOf (x);
    auto env = pointersOf (envelope);
    ASSERT_EQ (d.process (in.data(), 64, env.data()), 64);
    EXPECT_FALSE (std::isnan (d.getPeak (0)));
    EXPECT_EQ (d.getPeak (1), inf);
    EXPECT_EQ (d.getPeak (2), inf);
    std::vector<float> values (64), positions (64);
    d.getPeaksAboveThreshold (0, { values.data(), positions.data() }, 64, 0.5f);
    d.getPeaksAboveThreshold (1, { values.data(), positions.data() }, 64, 0.5f);

    // Clean blocks afterwards read clean again once the bad samples left the filter.
    std::vector<std::vector<float>> clean (3, std::vector<float> (64, 0.25f));
    auto inClean = pointersOf (clean);
    ASSERT_EQ (d.process (inClean.data(), 64, env.data()), 64);
    ASSERT_EQ (d.process (inClean.data(), 64, env.data()), 64);
    for (int ch = 0; ch < 3; ++ch)
    {
        EXPECT_NEAR (d.getBlockMax (ch), 0.25f, 0.01f) << ch;
        for (float e : envelope[size_t (ch)])
            EXPECT_TRUE (std::isfinite (e));
    }
}

// ---------------------------------------------------------------------------------------
// No allocation while processing: count every call of the library's allocation hook.

TEST (TruePeakDetector, ProcessAllocatesNothing)
{
    CountingAllocationHook allocations;
    {
        CTruePeakDetector d;
        ASSERT_EQ (d.init (44100.0f, 192000.0f, 2, 1024), dspResult::success);
        const int afterInit = allocations.calls();
        EXPECT_GT (afterInit, 0); // the hook is really in use

        std::vector<std::vector<float>> x (2, std::vector<float> (1024, 0.3f)), envelope (x);
        auto in = pointersOf (x);
        auto env = pointersOf (envelope);
        std::vector<float> values (1024), positions (1024);
        for (int i = 0; i < 20; ++i)
        {
            d.process (in.data(), 1024 - i * 37, i % 2 ? env.data() : nullptr);
            d.getPeak (0);
            d.getPeaksAboveThreshold (1, { values.data(), positions.data() }, 1024, 0.1f);
        }
        EXPECT_EQ (allocations.calls(), afterInit);
    }
}
