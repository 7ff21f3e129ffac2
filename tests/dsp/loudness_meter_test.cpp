// K-weighted loudness meters: integrator, windowed meter, block-gated meter.
#include "dsp/DspAllocation.h"
#include "dsp/LoudnessMeters.h"
#include "dsp/MovingWindowIntegrator.h"
#include "dsp/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

using namespace qMetering;

namespace
{
// Counts every allocation of the process while armed (operator new and the library hook).
std::atomic<bool> countAllocations { false };
// Stays zero unless `countAllocations` is set; the allocation test expects it to still be zero
// after its armed section.
std::atomic<int> allocationCount { 0 };
} // namespace

// Replaces the global operator new for the whole test binary, so every allocation of the process
// is seen. A zero-size request is rounded up to one byte so that `malloc` gives a distinct
// pointer, and a failure throws `bad_alloc` as the standard requires.
void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocationCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Both delete forms must release with `free`, because the replaced `new` takes its memory from
// `malloc`.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Counts the `onReset` calls, so a test can tell when a requested reset has really been carried
// out rather than only asked for.
class TestMeter : public CIntegratedLoudnessMeter
{
public:
    int resets = 0;

protected:
    void onReset() override { ++resets; }
};

// Owns one buffer per channel plus an array of read pointers. The vectors must never be resized
// after construction, or the stored pointers dangle.
struct Planar
{
    std::vector<std::vector<float>> data;
    std::vector<const float*> pointers;

    Planar (int channels, int frames)
        : data (size_t (channels), std::vector<float> (size_t (frames), 0.0f))
    {
        for (auto& ch : data)
            pointers.push_back (ch.data());
    }
    // Reads channel 0, so a `Planar` needs at least one channel.
    int frames() const { return int (data[0].size()); }
    // Rewrites the shared pointer array in place, so the returned array is only valid until the
    // next call to `at`.
    const float* const* at (int offset)
    {
        for (size_t ch = 0; ch < data.size(); ++ch)
            pointers[ch] = data[ch].data() + offset;
        return pointers.data();
    }
};

// Adds to what is already there, so tones can be mixed. The phase is counted from `start`, and
// `start + length` must not exceed the buffer length.
void addSine (Planar& p, int channel, double freq, double amplitude, int sampleRate, int start, int length, double phase = 0.0)
{
    for (int i = 0; i < length; ++i)
        p.data[size_t (channel)][size_t (start + i)] += float (amplitude * std::sin (2.0 * kPi * freq * i / sampleRate + phase));
}

// Feeds the whole buffer in blocks of at most `block` frames.
void feed (CIntegratedLoudnessMeter& meter, Planar& p, int block = 4096, int from = 0, int to = -1)
{
    // A negative `to` means the end of the buffer.
    if (to < 0)
        to = p.frames();
    // The last block is shortened to fit. For example, feeding frames 0 to 4799 in blocks of 1000
    // gives four blocks of 1000 and then one of 799.
    for (int pos = from; pos < to; pos += block)
        meter.process (p.at (pos), std::min (block, to - pos));
}

// `k` must be below `getNumBlocks()`; the stored value is a power and is converted to loudness
// here.
float blockLoudness (const CIntegratedLoudnessMeter& m, int k)
{
    return powerToLoudness (m.getBlockStore()[k]);
}

// Equal to both `kLoudnessSilence` and `powerToLoudness(0)`, which the first test checks.
const float kSilence = -379.98883f;
} // namespace

TEST (LoudnessFormula, SilenceValueAndConversions)
{
    EXPECT_FLOAT_EQ (kLoudnessSilence, kSilence);
    EXPECT_FLOAT_EQ (powerToLoudness (0.0f), kSilence);
    // 10 log10(1) - 0.691 and the inverse.
    EXPECT_NEAR (powerToLoudness (1.0f), -0.691f, 1e-6f);
    EXPECT_NEAR (loudnessToPower (-0.691f), 1.0f, 1e-6f);
    // The inverse is 10^((L + 0.691) / 10). For -23 that is 10^-2.2309, about 0.005875.
    EXPECT_NEAR (loudnessToPower (-23.0f), std::pow (10.0, (-23.0 + 0.691) / 10.0), 1e-8);
}

TEST (MovingWindowIntegrator, MeanSquareOverTheLastWindow)
{
    // Mean-square mode with a 4-sample window over 2 channels.
    CMovingWindowIntegrator integrator (CMovingWindowIntegrator::modeMeanSquare, 4, 2);
    // With nothing stored, the mean reads 0 instead of dividing by zero.
    EXPECT_EQ (integrator.getMean (0), 0.0f);
    const float a[] = { 1, 2, 3 };
    const float b[] = { -1, -1, -1 };
    const float* in[] = { a, b };
    integrator.process (in, 3);
    EXPECT_EQ (integrator.getNumFilled(), 3);
    // Only 3 of the 4 slots are filled, so the sum is divided by the filled count, 3, not by the
    // window length.
    EXPECT_FLOAT_EQ (integrator.getMean (0), (1 + 4 + 9) / 3.0f);
    integrator.process (in, 3); // window now holds 3, 1, 2, 3
    EXPECT_EQ (integrator.getNumFilled(), 4);
    EXPECT_FLOAT_EQ (integrator.getMean (0), (9 + 1 + 4 + 9) / 4.0f);
    // Every sample of channel 1 is -1, which squares to 1.
    EXPECT_FLOAT_EQ (integrator.getMean (1), 1.0f);
    // A block longer than the window keeps only its last window of samples.
    const float c[] = { 5, 5, 5, 5, 0, 0, 0, 0, 2 };
    const float* in2[] = { c, c };
    integrator.process (in2, 9);
    // The last four samples are 0, 0, 0, 2, so the mean is (0 + 0 + 0 + 4) / 4 = 1.
    EXPECT_FLOAT_EQ (integrator.getMean (0), 1.0f);
    integrator.reset();
    EXPECT_EQ (integrator.getNumFilled(), 0);
    EXPECT_EQ (integrator.getMean (0), 0.0f);
}

TEST (MovingWindowIntegrator, PairedAndSingleChannelPathsAgreeBitForBit)
{
    // Channels 0 and 1 run through the two-channel loop, channel 2 through the single one.
    const int window = 1000;
    CMovingWindowIntegrator integrator (CMovingWindowIntegrator::modeMeanSquare, window, 3);
    std::vector<float> a (7777), b (7777);
    uint32_t seed = 1;
    for (size_t i = 0; i < a.size(); ++i)
    {
        // A fixed-seed linear congruential generator, so every run sees the same samples.
        seed = seed * 1664525u + 1013904223u;
        // The scale factor steps from 1 to 7 every 500 samples, so the level changes while the
        // window slides.
        a[i] = float (int32_t (seed)) * 1e-9f * float (1 + (i / 500) % 7);
        b[i] = -a[i] * 0.5f;
    }
    // Block lengths run 1, 4, 13, 40, 121, 364, 80 and so on. They stay between 1 and 1013, so
    // some blocks are longer than the 1000-frame window.
    for (int pos = 0, len = 1; pos < int (a.size()); pos += len, len = len * 3 % 1013 + 1)
    {
        // Clips the last block to the samples that remain.
        len = std::min (len, int (a.size()) - pos);
        const float* in[] = { a.data() + pos, b.data() + pos, a.data() + pos };
        integrator.process (in, len);
        // Channels 0 and 2 read the same input, so their means must be exactly equal, not merely
        // close.
        ASSERT_EQ (integrator.getMean (0), integrator.getMean (2)) << "at " << pos;
    }
    EXPECT_GT (integrator.getMean (1), 0.0f);
}

TEST (IntegratedLoudnessMeter, InitResultCodes)
{
    struct Case
    {
        int rate, channels, block;
        float windowMs, overlap;
        uint64_t maxSamples;
        int32_t expected;
    };
    // Covers the channel limit (64 accepted, 65 rejected), zero and negative rates and channel
    // counts, a block size of 0, and a sample rate of INT32_MAX. At 1 Hz a 0.4 ms window is 0
    // samples, and an overlap of 1.0 leaves a hop of 0 samples.
    const Case cases[] = {
        { 48000, 2, 4096, 400, 0.75f, 48000 * 60, dspResult::success },
        { 48000, 64, 4096, 400, 0.75f, 48000 * 60, dspResult::success },
        { 48000, 65, 4096, 400, 0.75f, 48000 * 60, dspResult::invalidChannelCount },
        { 48000, 0, 4096, 400, 0.75f, 48000 * 60, dspResult::invalidChannelCount },
        { 48000, -3, 4096, 400, 0.75f, 48000 * 60, dspResult::invalidChannelCount },
        { 0, 2, 4096, 400, 0.75f, 48000 * 60, dspResult::invalidArgument },
        { -48000, 2, 4096, 400, 0.75f, 48000 * 60, dspResult::invalidArgument },
        { 1, 2, 4096, 0.4f, 0.75f, 48000 * 60, dspResult::invalidArgument },   // window of 0 samples
        { 48000, 2, 4096, 400, 1.0f, 48000 * 60, dspResult::invalidArgument }, // hop of 0 samples
        { 48000, 2, 0, 400, 0.75f, 48000 * 60, dspResult::invalidArgument },
        { INT32_MAX, 2, 4096, 3000, 0.75f, 48000 * 60, dspResult::invalidSampleRate },
    };
    for (const auto& c : cases)
    {
        TestMeter meter;
        // Each case gets a fresh meter, so a failed `init` cannot affect the next case. The
        // arguments are rate, channels, maximum samples, block size, window in ms and overlap.
        EXPECT_EQ (meter.init (c.rate, c.channels, c.maxSamples, c.block, c.windowMs, c.overlap), c.expected)
            << c.rate << " Hz, " << c.channels << " channels, block " << c.block;
    }
}

TEST (IntegratedLoudnessMeter, NothingMeasuredReadsSilence)
{
    TestMeter meter;
    ASSERT_EQ (meter.init (48000, 2, 48000 * 10, 4096, 400.0f, 0.75f), 0);
    EXPECT_FLOAT_EQ (meter.getWindowedLoudness(), kSilence);
    EXPECT_FLOAT_EQ (meter.getMaxBlockLoudness(), kSilence);
    // Reads are taken before any `process` call, with no blocks stored.
    EXPECT_FLOAT_EQ (meter.integratedLoudnessByScan (-70.0f, -10.0f), kSilence);
}

TEST (IntegratedLoudnessMeter, BlockTimingAtTheStandardRates)
{
    struct Case
    {
        int rate;
        float windowMs, overlap;
        int window, hop;
    };
    // The window is rate × ms / 1000, and the hop is window × (1 − overlap). For example, 48000 ×
    // 0.4 = 19200 and 19200 × 0.25 = 4800; for the 3000 ms window, 144000 / 30 = 4800.
    const Case cases[] = {
        { 48000, 400.0f, 0.75f, 19200, 4800 },
        { 48000, 3000.0f, 1.0f - 100.0f / 3000.0f, 144000, 4800 },
        { 44100, 400.0f, 0.75f, 17640, 4410 },
        { 44100, 3000.0f, 1.0f - 100.0f / 3000.0f, 132300, 4410 },
    };
    for (const auto& c : cases)
    {
        TestMeter meter;
        ASSERT_EQ (meter.init (c.rate, 2, uint64_t (c.rate) * 20, 8192, c.windowMs, c.overlap), 0);
        EXPECT_EQ (meter.getWindowLength(), c.window);
        EXPECT_EQ (meter.getHop(), c.hop);
        Planar p (2, c.window + 2 * c.hop);
        addSine (p, 0, 1000.0, 0.1, c.rate, 0, p.frames());
        // No block exists until a whole window has arrived. After window − 1 frames the count is
        // 0, and the window-th frame completes block 1. Each later block needs one more full hop.
        feed (meter, p, 1000, 0, c.window - 1);
        EXPECT_EQ (meter.getNumBlocks(), 0);
        feed (meter, p, 1000, c.window - 1, c.window);
        EXPECT_EQ (meter.getNumBlocks(), 1);
        feed (meter, p, 1000, c.window, c.window + c.hop - 1);
        EXPECT_EQ (meter.getNumBlocks(), 1);
        feed (meter, p, 1000, c.window + c.hop - 1, c.window + c.hop);
        EXPECT_EQ (meter.getNumBlocks(), 2);
    }
}

TEST (IntegratedLoudnessMeter, ChannelWeightsByTypeAndByIndex)
{
    // 997 Hz full scale on one channel: the K-filter's gain there balances the -0.691, so the
    // block reads the sine's mean square, -3.01 dB.
    struct Case
    {
        int channels;
        int sineChannel;
        std::vector<int32_t> types;
        float expected;
    };
    // A reading of -1.51 is -3.01 plus 1.5 dB, a power weight of about 1.41. With no explicit
    // types, 6 channels give index 3 a weight of zero and index 4 that boost, 5 channels boost
    // index 3, and 3 channels weigh index 2 at 1.
    const Case cases[] = {
        { 2, 0, {}, -3.01f },
        { 2, 1, { 0, 1 }, -1.51f },
        { 2, 1, { 0, 2 }, kSilence },
        { 2, 1, { 0, 7 }, -3.01f }, // unknown types weigh 1.0
        { 6, 3, {}, kSilence },     // the LFE position of 5.1
        { 6, 4, {}, -1.51f },
        { 5, 3, {}, -1.51f },
        { 3, 2, {}, -3.01f },
    };
    for (const auto& c : cases)
    {
        TestMeter meter;
        ASSERT_EQ (meter.init (48000, c.channels, 48000 * 5, 4096, 400.0f, 0.75f), 0);
        if (! c.types.empty())
            meter.setChannelTypes (c.types.data());
        Planar p (c.channels, 48000);
        addSine (p, c.sineChannel, 997.0, 1.0, 48000, 0, 48000);
        feed (meter, p);
        ASSERT_GE (meter.getNumBlocks(), 2);
        // Reads the last block of the second, well after the start of the tone.
        const float measured = blockLoudness (meter, meter.getNumBlocks() - 1);
        // A zero weight is checked as anything below -250 rather than as exact equality.
        if (c.expected == kSilence)
            EXPECT_LT (measured, -250.0f) << c.channels << " channels, sine on " << c.sineChannel;
        else
            EXPECT_NEAR (measured, c.expected, 0.02f) << c.channels << " channels, sine on " << c.sineChannel;
    }
}

TEST (IntegratedLoudnessMeter, GatesAreStrict)
{
    TestMeter meter;
    ASSERT_EQ (meter.init (48000, 1, 48000 * 5, 4096, 400.0f, 0.75f), 0);
    // One silent channel of 19200 + 3 × 4800 frames gives exactly 4 blocks, whose contents are
    // then overwritten.
    Planar p (1, 19200 + 3 * 4800);
    feed (meter, p);
    ASSERT_EQ (meter.getNumBlocks(), 4);

    // Known powers written into the store: one exactly at the gate's power.
    const float gate = -30.0f;
    const float atGate = loudnessToPower (gate);
    // Writes known powers straight into the store through `const_cast`, without feeding any audio.
    auto* store = const_cast<float*> (meter.getBlockStore());
    store[0] = atGate;
    store[1] = loudnessToPower (-20.0f);
    // The value just above the gate power passes, while `store[0]`, exactly at it, fails.
    store[2] = std::nextafter (atGate, 1.0f);
    store[3] = loudnessToPower (-80.0f);

    int blocks = 4, passed = -1;
    // `passed` is an output, preset to -1 so that a missing write would show. The return value is
    // the loudness of the mean power of the blocks that pass.
    const float loudness = meter.gatedLoudness (blocks, passed, gate, -70.0f);
    EXPECT_EQ (passed, 2);
    EXPECT_EQ (loudness, powerToLoudness ((store[1] + store[2]) / 2.0f));
    // Both gates must be passed.
    meter.gatedLoudness (blocks, passed, -70.0f, gate);
    EXPECT_EQ (passed, 2);
    // Nothing above the gates: gateA comes back unchanged; the two-pass reading is -120.
    EXPECT_FLOAT_EQ (meter.gatedLoudness (blocks, passed, 10.0f, -70.0f), 10.0f);
    EXPECT_EQ (passed, 0);
    EXPECT_FLOAT_EQ (meter.integratedLoudnessByScan (20.0f, -10.0f), -120.0f);
    // Two passes: the -80 block fails the absolute gate; the relative one (-10 LU under the
    // mean of the rest) keeps the other three.
    const float first = powerToLoudness ((store[0] + store[1] + store[2]) / 3.0f);
    // Makes sure the relative gate (first − 10) lies below -30, so `store[0]`, at -30, passes the
    // second pass as well.
    ASSERT_LT (first - 10.0f, -30.0f);
    EXPECT_EQ (meter.integratedLoudnessByScan (-70.0f, -10.0f), first);
}

TEST (IntegratedLoudnessMeter, DisableStopsStoringButNotTheWindowedReading)
{
    TestMeter meter;
    ASSERT_EQ (meter.init (48000, 2, 48000 * 10, 4096, 400.0f, 0.75f), 0);
    Planar p (2, 96000);
    addSine (p, 0, 1000.0, 0.1, 48000, 0, 48000);
    // The second half is 5 times louder, so the windowed reading should rise by 20 log10(5), about
    // 13.98 dB, while the stored blocks stay frozen.
    addSine (p, 0, 1000.0, 0.5, 48000, 48000, 48000);
    feed (meter, p, 4096, 0, 48000);
    const int blocks = meter.getNumBlocks();
    const float maxBefore = meter.getMaxBlockLoudness();
    const float before = meter.getWindowedLoudness();
    meter.setEnabled (false);
    feed (meter, p, 4096, 48000, 96000);
    EXPECT_EQ (meter.getNumBlocks(), blocks);
    EXPECT_EQ (meter.getMaxBlockLoudness(), maxBefore);
    EXPECT_NEAR (meter.getWindowedLoudness(), before + 20.0f * std::log10 (5.0f), 0.05f);
}

TEST (IntegratedLoudnessMeter, CapacityBelowOneWindowStoresNothing)
{
    TestMeter meter;
    // 19199 samples is one short of a single 19200-sample window, so the capacity is 0.
    ASSERT_EQ (meter.init (48000, 2, 19199, 4096, 400.0f, 0.75f), 0);
    EXPECT_EQ (meter.getCapacity(), 0);
    Planar p (2, 48000);
    addSine (p, 0, 1000.0, 0.5, 48000, 0, 48000);
    feed (meter, p);
    EXPECT_EQ (meter.getNumBlocks(), 0);
    EXPECT_FLOAT_EQ (meter.getMaxBlockLoudness(), kSilence);
    EXPECT_FLOAT_EQ (meter.integratedLoudnessByScan (-70.0f, -10.0f), kSilence);

    // Capacity: (maxNumSamples - window) / hop + 1; later blocks are dropped.
    TestMeter small;
    // (28800 − 19200) / 4800 + 1 = 3 blocks.
    ASSERT_EQ (small.init (48000, 2, 19200 + 2 * 4800, 4096, 400.0f, 0.75f), 0);
    EXPECT_EQ (small.getCapacity(), 3);
    feed (small, p);
    EXPECT_EQ (small.getNumBlocks(), 3);

    // A second init with a smaller store starts a new measurement.
    TestMeter again;
    ASSERT_EQ (again.init (48000, 2, 48000 * 10, 4096, 400.0f, 0.75f), 0);
    feed (again, p);
    ASSERT_GT (again.getNumBlocks(), 3);
    // Re-initialising discards the blocks already measured.
    ASSERT_EQ (again.init (48000, 2, 19200 + 4800, 4096, 400.0f, 0.75f), 0);
    EXPECT_EQ (again.getNumBlocks(), 0);
    EXPECT_FLOAT_EQ (again.integratedLoudnessByScan (-70.0f, -10.0f), kSilence);
}

TEST (IntegratedLoudnessMeter, RequestedResetStartsANewMeasurementAtTheNextProcess)
{
    TestMeter meter;
    ASSERT_EQ (meter.init (48000, 2, 48000 * 10, 4096, 400.0f, 0.75f), 0);
    Planar p (2, 48000);
    addSine (p, 0, 1000.0, 0.5, 48000, 0, 48000);
    feed (meter, p);
    ASSERT_GT (meter.getNumBlocks(), 0);
    // `requestReset` only marks the reset; it is carried out at the start of the next `process`
    // call.
    meter.requestReset();
    EXPECT_GT (meter.getNumBlocks(), 0); // deferred
    meter.process (p.at (0), 0);         // an empty call still carries it out
    EXPECT_EQ (meter.getNumBlocks(), 0);
    EXPECT_EQ (meter.resets, 1);
    EXPECT_FLOAT_EQ (meter.getMaxBlockLoudness(), kSilence);
    // After the reset, 4799 frames are still too few for a block.
    feed (meter, p, 1000, 0, 4799);
    EXPECT_EQ (meter.getNumBlocks(), 0);
    feed (meter, p, 1000, 4799, 4800);
    EXPECT_EQ (meter.getNumBlocks(), 1); // after one hop, covering 100 ms

    meter.setEnabled (false);
    // `resetNow` acts at once, turns the meter back on and calls `onReset`, which is the second
    // count checked below.
    meter.resetNow();
    EXPECT_TRUE (meter.isEnabled());
    feed (meter, p, 1000, 0, 4800);
    EXPECT_EQ (meter.getNumBlocks(), 1);
    EXPECT_EQ (meter.resets, 2);
}

TEST (IntegratedLoudnessMeter, MaximumCatchesBurstsBetweenBlockBoundaries)
{
    // A 1 kHz stereo burst at -23 dBFS per channel reads -23 LUFS; the maximum must find it
    // at any offset, not only where a block happens to cover it whole.
    const double amplitude = std::pow (10.0, -23.0 / 20.0);
    struct Case
    {
        int rate;
        float windowMs, overlap;
        int burst;
    };
    const Case cases[] = { { 48000, 400.0f, 0.75f, 19200 }, { 48000, 3000.0f, 1.0f - 100.0f / 3000.0f, 144000 }, { 44100, 400.0f, 0.75f, 17640 } };
    float worstStored = 0.0f;
    for (const auto& c : cases)
        for (int k = 0; k < 20; ++k)
        {
            TestMeter meter;
            ASSERT_EQ (meter.init (c.rate, 2, uint64_t (c.rate) * 30, 4096, c.windowMs, c.overlap), 0);
            // The maximum is checked on a grid of at most rate / 200 samples, which is 240 at 48
            // kHz.
            EXPECT_LE (meter.getMaximumGridStep(), c.rate / 200);
            // Moves the burst in steps of rate / 200 samples, 20 offsets in all. A trailing second
            // of silence follows it.
            const int lead = k * (c.rate / 200);
            Planar p (2, lead + c.burst + c.rate);
            for (int ch = 0; ch < 2; ++ch)
                addSine (p, ch, 1000.0, amplitude, c.rate, lead, c.burst);
            feed (meter, p);
            EXPECT_NEAR (meter.getMaxBlockLoudness(), -23.0f, 0.1f) << c.rate << " Hz, " << c.windowMs << " ms window, offset " << lead;

            float storedMax = kSilence;
            for (int b = 0; b < meter.getNumBlocks(); ++b)
                storedMax = std::max (storedMax, blockLoudness (meter, b));
            // Keeps the lowest of the per-run stored maxima over every case and offset.
            worstStored = std::min (worstStored, storedMax);
        }
    // The stored blocks alone (hop grid) miss the burst by far more than the tolerance.
    EXPECT_LT (worstStored, -23.3f);
}

TEST (IntegratedLoudnessMeter, ProcessAllocatesNothingAndRefusesOversizedBlocks)
{
    // Static, so the capture-free lambda can reach it.
    static std::atomic<int> hookCalls { 0 };
    // The old hook is saved and put back, so later tests see the usual allocator.
    const auto oldHook = allocationHook;
    allocationHook = [] (int32_t size, int32_t) -> void* {
        if (countAllocations)
            ++hookCalls;
        return std::malloc (size_t (size));
    };

    TestMeter meter;
    ASSERT_EQ (meter.init (48000, 6, 48000 * 60, 4096, 3000.0f, 1.0f - 100.0f / 3000.0f), 0);
    Planar p (6, 48000 * 5);
    for (int ch = 0; ch < 6; ++ch)
        addSine (p, ch, 200.0 * (ch + 1), 0.3, 48000, 0, p.frames());
    // Counting covers only `process` and `requestReset`. The allocations made by `init` and
    // `Planar` happen before the counter is armed.
    countAllocations = true;
    feed (meter, p, 4096, 0, 48000 * 4);
    meter.requestReset();
    feed (meter, p, 4096, 48000 * 4, 48000 * 5);
    countAllocations = false;
    allocationHook = oldHook;
    EXPECT_EQ (allocationCount.load(), 0);
    EXPECT_EQ (hookCalls.load(), 0);

    const int blocks = meter.getNumBlocks();
    const float windowedBefore = meter.getWindowedLoudness();
    Planar big (6, 4097);
    // 4097 frames is one more than the block size given to `init`, so the call must be refused
    // without changing any state.
    meter.process (big.at (0), 4097);
    EXPECT_EQ (meter.getNumBlocks(), blocks);
    EXPECT_EQ (meter.getWindowedLoudness(), windowedBefore);
    // A negative frame count and a null input must both leave the readings untouched.
    meter.process (big.at (0), -5);
    meter.process (nullptr, 100);
    EXPECT_EQ (meter.getWindowedLoudness(), windowedBefore);
}

TEST (IntegratedLoudnessMeter, NonFiniteSamplesDoNotBreakTheReadings)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        TestMeter meter;
        ASSERT_EQ (meter.init (48000, 2, 48000 * 10, 4096, 400.0f, 0.75f), 0);
        Planar p (2, 96000);
        addSine (p, 0, 1000.0, 0.1, 48000, 0, p.frames());
        feed (meter, p, 4096, 0, 48000);
        const float before = meter.integratedLoudnessByScan (-70.0f, -10.0f);
        // Frame 50000 falls in the second feed, 2000 frames after it starts.
        p.data[0][50000] = bad;
        feed (meter, p, 4096, 48000, 96000);
        const float after = meter.integratedLoudnessByScan (-70.0f, -10.0f);
        EXPECT_FALSE (std::isnan (after));
        EXPECT_FALSE (std::isnan (meter.getMaxBlockLoudness()));
        // 96000 frames give (96000 − 19200) / 4800 + 1 = 17 blocks, so the meter must keep storing
        // blocks after the bad sample.
        EXPECT_GE (meter.getNumBlocks(), 10);
        (void) before;
    }
}
