#include "dsp/DspAllocation.h"
#include "dsp/FastResample.h"
#include "dsp/ResultCodes.h"
#include "tests/dsp/CountingAllocationHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
// Runs `input` (one channel) through `r` in blocks of `block` frames; returns every output.
std::vector<float> resample (CFastResample& r, const std::vector<float>& input, int block, float step)
{
    std::vector<float> result;
    std::vector<float> out (size_t (block / step) + 8);
    for (size_t pos = 0; pos < input.size(); pos += size_t (block))
    {
        const int n = int (std::min (input.size() - pos, size_t (block)));
        const float* in[] = { input.data() + pos };
        float* o[] = { out.data() };
        const int k = r.process (in, n, o, step);
        EXPECT_LE (k, int (n / step) + 2);
        result.insert (result.end(), out.begin(), out.begin() + k);
    }
    return result;
}

std::vector<float> ramp (int n)
{
    std::vector<float> x (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        x[size_t (i)] = float (i);
    return x;
}
} // namespace

// Step 1 in Hermite mode is a pure two-sample delay.
TEST (FastResample, UnitStepHermiteDelaysByTwo)
{
    CFastResample r (1, 64, 1);
    ASSERT_EQ (r.init(), dspResult::success);
    std::vector<float> x (200);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (float (i) * 0.37f) + 0.25f;
    const auto y = resample (r, x, 64, 1.0f);
    ASSERT_EQ (y.size(), x.size());
    EXPECT_EQ (y[0], 0.0f);
    EXPECT_EQ (y[1], 0.0f);
    for (size_t k = 2; k < y.size(); ++k)
        ASSERT_EQ (y[k], x[k - 2]) << k;
}

// Four outputs per input at step 0.25, and block boundaries leave no trace: the same
// input in blocks of 100 and of 7 gives the same output stream as one block of 200.
TEST (FastResample, BlocksContinueWithoutAGap)
{
    for (int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode);
        std::vector<float> x (200);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::cos (float (i) * 0.21f);
        CFastResample whole (1, 200, mode), halves (1, 100, mode), odd (1, 7, mode);
        ASSERT_EQ (whole.init(), 0);
        ASSERT_EQ (halves.init(), 0);
        ASSERT_EQ (odd.init(), 0);

        std::vector<float> out (410);
        const float* in[] = { x.data() };
        float* o[] = { out.data() };
        CFastResample first (1, 100, mode);
        ASSERT_EQ (first.init(), 0);
        EXPECT_EQ (first.process (in, 100, o, 0.25f), 400);

        const auto a = resample (whole, x, 200, 0.25f);
        const auto b = resample (halves, x, 100, 0.25f);
        const auto c = resample (odd, x, 7, 0.25f);
        ASSERT_EQ (a.size(), 800u);
        EXPECT_EQ (a, b);
        EXPECT_EQ (a, c);
    }
}

// The resampler's real use: 4.13 outputs per input, block after block, never more than
// the documented bound, and the count over a long stream matches the rate.
TEST (FastResample, NonIntegralRatioKeepsItsRate)
{
    const float step = 1.0f / 4.13f;
    CFastResample r (2, 512, 1);
    ASSERT_EQ (r.init(), 0);
    std::vector<std::vector<float>> x (2, std::vector<float> (512, 0.5f)), out (2, std::vector<float> (size_t (512 / step) + 2));
    const float* in[] = { x[0].data(), x[1].data() };
    float* o[] = { out[0].data(), out[1].data() };
    long long total = 0;
    for (int block = 0; block < 200; ++block)
    {
        const int n = 512 - (block % 5) * 100;
        const int k = r.process (in, n, o, step);
        EXPECT_LE (k, int (n / step) + 2);
        EXPECT_GE (k, int (n / step) - 2);
        total += k;
    }
    long long frames = 0;
    for (int block = 0; block < 200; ++block)
        frames += 512 - (block % 5) * 100;
    EXPECT_NEAR (double (total), double (frames) / double (step), 2.0);
}

TEST (FastResample, ConstantsAndRampsAtKnownFractions)
{
    // A constant comes out unchanged once the read position is 3 or more.
    for (int mode : { 0, 1 })
    {
        CFastResample r (1, 64, mode);
        ASSERT_EQ (r.init(), 0);
        const auto y = resample (r, std::vector<float> (64, 0.8f), 64, 0.25f);
        for (size_t k = 12; k < y.size(); ++k)
            ASSERT_NEAR (y[k], 0.8f, 1e-6f) << "mode " << mode << " k " << k;
    }
    // Hermite reproduces a ramp: output at read position t is t - 2 (quarter steps are
    // exact in float).
    {
        CFastResample r (1, 64, 1);
        ASSERT_EQ (r.init(), 0);
        const auto y = resample (r, ramp (64), 16, 0.25f);
        for (size_t k = 12; k < y.size(); ++k)
            ASSERT_EQ (y[k], float (k) * 0.25f - 2.0f) << k;
    }
    // The cubic polynomial does not: ramp 0, 1, 2, 3 at fraction 0.25 gives 1.34375.
    {
        CFastResample r (1, 64, 0);
        ASSERT_EQ (r.init(), 0);
        const auto y = resample (r, ramp (64), 64, 0.25f);
        ASSERT_GT (y.size(), 13u);
        EXPECT_EQ (y[13], 1.34375f); // position 3, fraction 0.25: x[0..3] = 0, 1, 2, 3
    }
}

TEST (FastResample, ShortBlocksCarryTheirSamples)
{
    CFastResample r (1, 8, 1);
    ASSERT_EQ (r.init(), 0);
    std::vector<float> out (16);
    float* o[] = { out.data() };
    const float a[] = { 7.0f, 8.0f, 9.0f };
    const float* inA[] = { a };
    ASSERT_EQ (r.process (inA, 3, o, 1.0f), 3);
    EXPECT_EQ (out[2], 7.0f);
    const float b[] = { 1.0f, 2.0f, 3.0f, 4.0f };
    const float* inB[] = { b };
    ASSERT_EQ (r.process (inB, 4, o, 1.0f), 4);
    EXPECT_EQ (out[0], 8.0f);
    EXPECT_EQ (out[1], 9.0f);
    EXPECT_EQ (out[2], 1.0f);
    // Blocks of one and of none shift the carried samples correctly.
    const float c[] = { 5.0f };
    const float* inC[] = { c };
    ASSERT_EQ (r.process (inC, 1, o, 1.0f), 1);
    EXPECT_EQ (out[0], 3.0f);
    ASSERT_EQ (r.process (inC, 0, o, 1.0f), 0);
    ASSERT_EQ (r.process (inC, 1, o, 1.0f), 1);
    EXPECT_EQ (out[0], 4.0f);
}

TEST (FastResample, BadArgumentsAreRefused)
{
    EXPECT_EQ (CFastResample (0, 64, 1).init(), dspResult::invalidChannelCount);
    EXPECT_EQ (CFastResample (2, 0, 1).init(), dspResult::invalidArgument);

    std::vector<float> x (65, 1.0f), out (1024, -5.0f);
    const float* in[] = { x.data() };
    float* o[] = { out.data() };
    CFastResample notReady (1, 64, 1);
    EXPECT_EQ (notReady.process (in, 8, o, 0.5f), 0);

    CFastResample r (1, 64, 1);
    ASSERT_EQ (r.init(), 0);
    for (float step : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        EXPECT_EQ (r.process (in, 8, o, step), 0) << step; // never an endless loop
    EXPECT_EQ (r.process (in, 65, o, 0.5f), 0);
    EXPECT_EQ (r.process (in, -1, o, 0.5f), 0);
    for (float v : out)
        ASSERT_EQ (v, -5.0f);
    EXPECT_EQ (r.getPhase(), 0.0);
    EXPECT_EQ (r.process (in, 64, o, 0.5f), 128);

    // NaN samples pass through without harm and leave with the history.
    x[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (r.process (in, 64, o, 0.5f), 128);
    x[3] = 1.0f;
    EXPECT_EQ (r.process (in, 64, o, 0.5f), 128);
    EXPECT_EQ (out[127], 1.0f);
}

TEST (FastResample, ProcessAllocatesNothing)
{
    CountingAllocationHook allocations;
    {
        CFastResample r (2, 256, 1);
        ASSERT_EQ (r.init(), 0);
        const int afterInit = allocations.calls();
        EXPECT_GT (afterInit, 0);
        std::vector<float> x (256, 0.1f), out (2 * 1100);
        const float* in[] = { x.data(), x.data() };
        float* o[] = { out.data(), out.data() + 1100 };
        for (int i = 0; i < 10; ++i)
            r.process (in, 256 - i, o, 1.0f / 4.13f);
        EXPECT_EQ (allocations.calls(), afterInit);
    }
}
