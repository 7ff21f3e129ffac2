/*
 * Tests the metering factory and engine. `CMeteringIf::CreateInstance` is checked for how it
 * validates sample rate, channel count and type, and for how it behaves when allocation fails
 * partway. `DestroyInstance` is checked for nulling the caller's pointer. `CMetering` itself is
 * checked for the noise table it builds, its ballistic coefficients and its readings. Allocation
 * failures are forced by swapping the global `allocationHook` for a counting hook and restoring it
 * before anything else allocates. The `BaseEngine` fixture sets an immediate attack and turns the
 * noise off, so its readings can be compared exactly with the input.
 */
#include "dsp/DspAllocation.h"
#include "dsp/Leq1770.h"
#include "dsp/Metering.h"
#include "dsp/MeteringIf.h"
#include "dsp/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
// A non-null sentinel, so the checks can show that a refused call still writes nullptr into the
// caller's pointer.
CMeteringIf* const notTouched = reinterpret_cast<CMeteringIf*> (0x10);

TEST (MeteringFactory, RefusesUnknownTypesAndBadArguments)
{
    struct Case
    {
        int32_t sampleRate, numChannels, type, expected;
    };
    // Each row fails on one argument only. Rows with `INT32_MAX` channels pass validation for
    // types 0 and 3–6 and reach allocation, while types 7 and 8 reject 65 channels before that.
    const Case cases[] = {
        { 48000, 2, 9, dspResult::invalidArgument },
        { 48000, 2, -1, dspResult::invalidArgument },
        { 48000, 2, 1000, dspResult::invalidArgument },
        { 48000, 65, 7, dspResult::invalidChannelCount },
        { 48000, 65, 8, dspResult::invalidChannelCount },
        { 0, 2, 6, dspResult::invalidSampleRate },
        { -48000, 2, 6, dspResult::invalidSampleRate },
        { 48000, 0, 6, dspResult::invalidChannelCount },
        { 48000, -3, 6, dspResult::invalidChannelCount },
        // Channel arrays too large to size fail as allocations, whatever the meter class.
        { 48000, INT32_MAX, 0, dspResult::creationFailed },
        { 48000, INT32_MAX, 3, dspResult::creationFailed },
        { 48000, INT32_MAX, 4, dspResult::creationFailed },
        { 48000, INT32_MAX, 5, dspResult::creationFailed },
        { 48000, INT32_MAX, 6, dspResult::creationFailed },
    };
    for (const auto& c : cases)
    {
        CMeteringIf* meter = notTouched;
        EXPECT_EQ (CMeteringIf::CreateInstance (&meter, c.sampleRate, c.numChannels, c.type), c.expected)
            << c.sampleRate << " Hz, " << c.numChannels << " ch, type " << c.type;
        EXPECT_EQ (meter, nullptr);
    }
    // A null out-pointer is refused before any other argument is looked at.
    EXPECT_EQ (CMeteringIf::CreateInstance (nullptr, 48000, 2, 6), dspResult::invalidArgument);
}

TEST (MeteringFactory, CreatesTypeSixAndDestroyNullsThePointer)
{
    CMeteringIf* meter = nullptr;
    ASSERT_EQ (CMeteringIf::CreateInstance (&meter, 44100, 6, 6), dspResult::success);
    auto* leq = dynamic_cast<qMetering::CLeq1770*> (meter);
    ASSERT_NE (leq, nullptr);
    EXPECT_EQ (leq->getType(), 6);
    EXPECT_EQ (leq->getParameter (0), 300.0f);
    EXPECT_EQ (leq->getParameter (1), 0.0f);
    EXPECT_EQ (leq->getReleaseCoeff(), 0.0f);
    // With 44100 Hz and the default of 300, the exponent is -2200 / 13,230,000 ≈ -1.663e-4, so the
    // attack coefficient is about 1.663e-4.
    EXPECT_FLOAT_EQ (leq->getAttackCoeff(), 1.0f - std::exp (-2200.0f / (44100.0f * 300.0f)));
    EXPECT_EQ (CMeteringIf::DestroyInstance (&meter), dspResult::success);
    EXPECT_EQ (meter, nullptr);
    // A second destroy sees the nulled pointer and reports `invalidArgument`, so a double destroy
    // never frees twice.
    EXPECT_EQ (CMeteringIf::DestroyInstance (&meter), dspResult::invalidArgument);
    EXPECT_EQ (CMeteringIf::DestroyInstance (nullptr), dspResult::invalidArgument);
}

// Fails the k-th allocation from now on: every stage of construction gets to fail once.
struct FailingHook
{
    static inline int remaining = 0;
    static void* allocate (int32_t size, int32_t)
    {
        // Post-decrement lets exactly `remaining` allocations through. With k = 0 the first
        // allocation fails, and with k = 2 the third one does.
        if (remaining-- <= 0)
            return nullptr;
        return std::malloc (size_t (size));
    }
};

TEST (MeteringFactory, AllocationFailureAtAnyStageGivesCreationFailedAndLeaksNothing)
{
    const DspAllocationHook saved = allocationHook;
    bool succeeded = false;
    // Each k moves the failure one allocation later. The loop stops at the first k large enough
    // for creation to finish, and 20 is only an upper bound on the allocations it needs.
    for (int k = 0; k < 20 && ! succeeded; ++k)
    {
        FailingHook::remaining = k;
        allocationHook = FailingHook::allocate;
        CMeteringIf* meter = notTouched;
        const int32_t result = CMeteringIf::CreateInstance (&meter, 48000, 3, 6);
        // The hook is restored straight after creation, so `DestroyInstance` and gtest's own
        // allocations use the normal allocator.
        allocationHook = saved;
        if (result == dspResult::success)
        {
            succeeded = true;
            EXPECT_EQ (CMeteringIf::DestroyInstance (&meter), dspResult::success);
        }
        else
        {
            EXPECT_EQ (result, dspResult::creationFailed) << k;
            EXPECT_EQ (meter, nullptr);
        }
    }
    EXPECT_TRUE (succeeded);
}

// The values the first meter of a process drew when each meter drew its own from the C
// library's rand() (a process that never seeds it starts from seed 1): every meter adds
// them, whatever the process-wide generator holds, and making one draws nothing from it.
std::vector<float> firstValuesOfAnUnseededRand()
{
    // Seeding with 1 reproduces the sequence of a generator that was never seeded. The
    // process-wide generator stays seeded afterwards, which the next test overwrites.
    std::srand (1);
    std::vector<float> values;
    for (int i = 0; i < 512; ++i)
    {
        const uint32_t r1 = uint32_t (std::rand()), r2 = uint32_t (std::rand());
        // Each value sums two draws, then offsets and scales them. The test body checks the result
        // against the bound of 1e-16.
        values.push_back (float (int32_t (r1 + r2 - 1073741823u)) * 1e-16f * 4.656613e-10f);
    }
    return values;
}

TEST (MeteringEngine, NoiseTableIsTheFirstValuesOfAnUnseededRandAndStaysTiny)
{
    const auto expected = firstValuesOfAnUnseededRand();
    // Reseeding with 77 before and after reading one value shows that building the two meters
    // consumes no draws: the next `rand()` still matches.
    std::srand (77);
    const int nextAfterSeed = std::rand();
    std::srand (77);
    qMetering::CMetering a (48000, 1, 0);
    qMetering::CMetering b (44100, 3, 6);
    EXPECT_EQ (std::rand(), nextAfterSeed);
    bool anyNonZero = false;
    for (int i = 0; i < 512; ++i)
    {
        // Both meters, despite different rates, channel counts and types, must hold the same
        // table.
        ASSERT_EQ (a.getNoiseTable()[i], expected[size_t (i)]) << i;
        ASSERT_EQ (b.getNoiseTable()[i], expected[size_t (i)]) << i;
        ASSERT_LE (std::fabs (a.getNoiseTable()[i]), 1e-16f);
        anyNonZero |= a.getNoiseTable()[i] != 0.0f;
    }
    EXPECT_TRUE (anyNonZero);
}

// Workers make their meters at the same time: each gets the same values.
TEST (MeteringEngine, MetersMadeOnManyThreadsAtOnceAddTheSameNoise)
{
    const auto expected = firstValuesOfAnUnseededRand();
    constexpr int threads = 8, metersEach = 40;
    // A countdown barrier: every thread decrements it, then spins until it reaches zero, so meter
    // construction overlaps across all eight threads.
    std::atomic<int> waiting { threads };
    std::vector<std::vector<std::vector<float>>> tables (threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([&, t] {
            waiting.fetch_sub (1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            for (int m = 0; m < metersEach; ++m)
            {
                qMetering::CMetering meter (48000, 2, m % 2 == 0 ? 0 : 6);
                // Each thread writes only its own `tables[t]` slot, so the vectors need no lock.
                tables[size_t (t)].emplace_back (meter.getNoiseTable(), meter.getNoiseTable() + 512);
            }
        });
    for (auto& thread : pool)
        thread.join();
    for (int t = 0; t < threads; ++t)
        for (int m = 0; m < metersEach; ++m)
            ASSERT_EQ (tables[size_t (t)][size_t (m)], expected) << "thread " << t << ", meter " << m;
}

TEST (MeteringEngine, ParameterRulesPerType)
{
    qMetering::CMetering ppm (48000, 2, 0);
    // With 10 at 48 kHz the exponent is -2200 / 480,000 ≈ -0.00458, giving an attack coefficient
    // of about 0.00457.
    EXPECT_EQ (ppm.setParameter (0, 10.0f), dspResult::success);
    EXPECT_EQ (ppm.setParameter (1, 1500.0f), dspResult::success);
    EXPECT_FLOAT_EQ (ppm.getAttackCoeff(), 1.0f - std::exp (-2200.0f / (48000.0f * 10.0f)));
    EXPECT_FLOAT_EQ (ppm.getReleaseCoeff(), 1.0f - std::exp (-2200.0f / (48000.0f * 1500.0f)));
    EXPECT_EQ (ppm.setParameter (0, 0.005f), dspResult::success);
    EXPECT_EQ (ppm.getAttackCoeff(), 1.0f);
    EXPECT_EQ (ppm.setParameter (2, 1.0f), dspResult::invalidArgument);
    EXPECT_EQ (ppm.setParameter (0, -1.0f), dspResult::invalidArgument);
    EXPECT_EQ (ppm.getParameter (0), 0.005f); // the refused calls changed nothing
    EXPECT_EQ (ppm.getAttackCoeff(), 1.0f);

    qMetering::CMetering slow (48000, 1, 1);
    slow.setParameter (0, 5.0f);
    slow.setParameter (1, 2400.0f);
    EXPECT_FLOAT_EQ (slow.getAttackCoeff(), 1.0f - std::exp (-3951.0f / (48000.0f * 5.0f)));
    // The release factor lowers the reading by 24 dB over the release time (0.1 dB: the
    // factor is a float just below 1, so its rounding shows after 115200 steps).
    EXPECT_NEAR (20.0 * std::log10 (std::pow (double (slow.getReleaseCoeff()), 2.4 * 48000.0)), -24.0, 0.1);

    qMetering::CMetering rms (48000, 1, 3);
    rms.setParameter (1, 500.0f);
    // For type 3 the release coefficient stays 0 even after a release time is set.
    EXPECT_EQ (rms.getReleaseCoeff(), 0.0f);
}

// Base engine with an immediate attack: readings are the rectified input (to rounding:
// s + (x - s) need not be x exactly).
class BaseEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Attack 0 makes each reading follow the input at once. Disabling the anti-denormal noise
        // keeps it out of the exact comparisons.
        meter.setParameter (0, 0.0f);
        meter.setAntiDenormal (false);
    }
    qMetering::CMetering meter { 48000, 2, 0 };
};

TEST_F (BaseEngine, DecibelOutputCalibrationGainAndBlockMaxima)
{
    std::vector<float> block = { 1.0f, 0.0f, -0.5f, 0.0f, 0.25f, -1.0f }; // 3 stereo frames
    meter.processInterleaved (block.data(), block.data(), 3);             // in place: no copy
    EXPECT_FLOAT_EQ (block[0], 0.0f);
    // A zero sample reads -340 dB rather than minus infinity, while -0.5 reads 20·log10(0.5) ≈
    // -6.0206.
    EXPECT_FLOAT_EQ (block[1], -340.0f);
    EXPECT_NEAR (block[2], -6.0206, 1e-4);
    float current[2], held[2];
    // The current values are per-channel block maxima. Channel 0 peaks at 1.0 in frame one and
    // channel 1 at |-1.0| in frame three, so both read 0 dB.
    meter.getValues (0, current);
    EXPECT_FLOAT_EQ (current[0], 0.0f);
    EXPECT_FLOAT_EQ (current[1], 0.0f); // from the last frame
    meter.getValues (1, held);
    EXPECT_FLOAT_EQ (held[1], 0.0f);

    meter.setDecibelOutput (false);
    meter.setCalibrationGain (2.0f);
    const std::vector<float> in = { 0.1f, 0.0f, 0.2f, 0.0f, 0.3f, 0.4f };
    std::vector<float> out (6);
    meter.processInterleaved (in.data(), out.data(), 3);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_FLOAT_EQ (out[i], in[i] * 2.0f) << i; // the last sample of the last frame too
    meter.getValues (0, current);
    // In linear mode with gain 2, channel 0 peaks at 0.3·2 = 0.6 (`out[4]`) and channel 1 at 0.4·2
    // = 0.8 (`out[5]`).
    EXPECT_EQ (current[0], out[4]);
    EXPECT_EQ (current[1], out[5]);
    meter.getValues (1, held);
    EXPECT_EQ (held[0], out[4]); // larger than the 0 dB held before: held values only grow
}

TEST_F (BaseEngine, ResetsAndEmptyBlocks)
{
    meter.setDecibelOutput (false);
    meter.setCalibrationGain (3.0f);
    std::vector<float> block = { 0.5f, 0.5f };
    meter.processInterleaved (block.data(), block.data(), 1);
    // `reset(1)` clears only the held values and keeps the calibration gain. `reset(0)` also
    // returns the gain to 1.
    meter.reset (1);
    float held[2];
    meter.getValues (1, held);
    EXPECT_EQ (held[0], qMetering::CMetering::noReading);
    EXPECT_EQ (meter.getCalibrationGain(), 3.0f);
    meter.reset (0);
    EXPECT_EQ (meter.getCalibrationGain(), 1.0f);

    float current[2];
    // An empty block still overwrites the current readings. The interleaved and planar paths each
    // leave their own distinct value, as the two expectations show.
    meter.processInterleaved (block.data(), block.data(), 0);
    meter.getValues (0, current);
    EXPECT_EQ (current[0], -1e20f);
    float* none[2] = { block.data(), block.data() + 1 };
    meter.processPlanar (none, none, 0);
    meter.getValues (0, current);
    EXPECT_EQ (current[0], -1e37f);
}

TEST_F (BaseEngine, BallisticsSmoothPerChannelAcrossBlocks)
{
    meter.setParameter (0, 10.0f);
    const float c = meter.getAttackCoeff();
    std::vector<float> ones (8, 1.0f), out (8);
    // Planar input: each channel pointer covers four consecutive samples of one vector, and both
    // channels get all ones.
    const float* in[] = { ones.data(), ones.data() + 4 };
    float* outs[] = { out.data(), out.data() + 4 };
    meter.setDecibelOutput (false);
    meter.processPlanar (in, outs, 4);
    meter.processPlanar (in, outs, 4);
    // After 8 samples of 1.0 the one-pole state is 1 - (1 - c)^8.
    EXPECT_NEAR (out[3], 1.0 - std::pow (1.0 - c, 8), 1e-6);
    // Identical input on both channels must give identical per-channel state.
    EXPECT_EQ (out[3], out[7]);
}

} // namespace
