// The loudness normaliser: creation rules, readings, loudness range and the gain search.
#include "dsp/DspAllocation.h"
#include "dsp/LoudnessEBUR128Normalize.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "dsp/LoudnessRangeMeter.h"
#include "dsp/ResultCodes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

using namespace qMetering;

namespace
{
constexpr double kPi = 3.14159265358979323846;
const float kSilence = -379.98883f;

// Stereo 1 kHz sine segments (level in dBFS per channel, seconds), the EBU test signal form:
// a level of L dBFS on both channels reads L LUFS.
struct Segment
{
    double dbfs;
    double seconds;
};

std::vector<float> makeSine (const std::vector<Segment>& segments, int rate)
{
    std::vector<float> out;
    size_t n = 0;
    for (const auto& s : segments)
    {
        const double amplitude = std::pow (10.0, s.dbfs / 20.0);
        const auto count = size_t (std::llround (s.seconds * rate));
        for (size_t i = 0; i < count; ++i, ++n)
            out.push_back (float (amplitude * std::sin (2.0 * kPi * 1000.0 * double (n) / rate)));
    }
    return out;
}

struct Normaliser
{
    CLoudnessNormalizeIf* object = nullptr;
    explicit Normaliser (float absGate = -70.0f, float relGate = -10.0f, float lraGate = -20.0f, int channels = 2,
                         uint64_t maxSamples = 48000ull * 600)
    {
        EXPECT_EQ (CLoudnessNormalizeIf::CreateInstance (&object, 48000, channels, maxSamples, 4096, absGate, relGate, lraGate), 0);
    }
    ~Normaliser() { CLoudnessNormalizeIf::DestroyInstance (&object); }
    CLoudnessNormalizeIf* operator->() { return object; }

    // Both channels carry the same samples; `each` runs after every block.
    template <typename F>
    void feed (const std::vector<float>& mono, F&& each)
    {
        for (size_t pos = 0; pos < mono.size(); pos += 4096)
        {
            const float* ch[] = { mono.data() + pos, mono.data() + pos };
            object->process (ch, int32_t (std::min<size_t> (4096, mono.size() - pos)));
            each();
        }
    }
    void feed (const std::vector<float>& mono)
    {
        feed (mono, [] {});
    }
};

double toDb (float gain) { return 20.0 * std::log10 (double (gain)); }
} // namespace

TEST (LoudnessNormalizer, CreateInstanceResultCodesAndPointerRules)
{
    auto* const sentinel = reinterpret_cast<CLoudnessNormalizeIf*> (uintptr_t (0x1234));
    struct Case
    {
        int rate, channels;
        uint64_t samples;
        int block;
        int32_t expected;
        bool pointerUntouched;
    };
    const Case cases[] = {
        { 48000, 2, 48000, 0, dspResult::invalidArgument, true },
        { 0, 2, 48000, 4096, dspResult::invalidArgument, true },
        { 48000, 0, 48000, 4096, dspResult::invalidArgument, true },
        { 48000, 2, 0, 4096, dspResult::invalidArgument, true },
        { 48000, 65, 48000, 4096, dspResult::invalidChannelCount, false },
        { 48000, -2, 48000, 4096, dspResult::invalidChannelCount, false },
        { 1, 2, 48000, 4096, dspResult::invalidArgument, false }, // window of 0 samples
        { -44100, 2, 48000, 4096, dspResult::invalidArgument, false },
        { 48000, 2, 48000, -16, dspResult::invalidArgument, false },
        { INT32_MAX, 2, 48000, 4096, dspResult::invalidSampleRate, false },
    };
    for (const auto& c : cases)
    {
        CLoudnessNormalizeIf* p = sentinel;
        EXPECT_EQ (CLoudnessNormalizeIf::CreateInstance (&p, c.rate, c.channels, c.samples, c.block, -70, -10, -20), c.expected)
            << c.rate << " Hz, " << c.channels << " ch, block " << c.block;
        EXPECT_EQ (p, c.pointerUntouched ? sentinel : nullptr);
    }
    EXPECT_EQ (CLoudnessNormalizeIf::CreateInstance (nullptr, 48000, 2, 48000, 4096, -70, -10, -20), dspResult::invalidArgument);

    CLoudnessNormalizeIf* none = nullptr;
    EXPECT_EQ (CLoudnessNormalizeIf::DestroyInstance (&none), 0);
    EXPECT_EQ (CLoudnessNormalizeIf::DestroyInstance (nullptr), 0);
}

// A block size no caller should pass: too long to size its buffers in 32-bit byte counts,
// it fails as an allocation (never a short buffer written past), leaving nothing behind.
TEST (LoudnessNormalizer, BlockTooLongToSizeFailsAsAnAllocation)
{
    CLoudnessNormalizeIf* p = nullptr;
    EXPECT_THROW (CLoudnessNormalizeIf::CreateInstance (&p, 48000, 2, 48000ull * 60, INT32_MAX, -70, -10, -20),
                  std::bad_alloc);
    EXPECT_EQ (p, nullptr);
}

TEST (LoudnessNormalizer, FreshInstanceReadsSilenceAndUnityGain)
{
    Normaliser n;
    float low = 0, high = 0;
    EXPECT_EQ (n->getZero(), 0.0f);
    for (float reading : { n->getMomentaryLoudness(), n->getShortTermLoudness(), n->getMaxMomentaryLoudness(),
                           n->getMaxShortTermLoudness(), n->getIntegratedLoudness(), n->getLoudnessRange(),
                           n->getLoudnessRange (low, high) })
        EXPECT_FLOAT_EQ (reading, kSilence);
    EXPECT_FLOAT_EQ (low, kSilence);
    EXPECT_FLOAT_EQ (high, kSilence);
    EXPECT_TRUE (n->isEnabled());
    EXPECT_EQ (n->getGainForTargetLoudness (-23.0f), 1.0f);
    n->disable();
    EXPECT_EQ (n->getGainForTargetLoudness (-23.0f), 1.0f); // no block yet
}

TEST (LoudnessNormalizer, GainBringsAProgrammeToTheTarget)
{
    Normaliser n;
    n.feed (makeSine ({ { -20.0, 20.0 } }, 48000));
    EXPECT_NEAR (n->getIntegratedLoudness(), -20.0f, 0.1f);
    EXPECT_EQ (n->getGainForTargetLoudness (-23.0f), 1.0f) << "still enabled";
    n->disable();
    EXPECT_FALSE (n->isEnabled());
    // Against the measured loudness: the gain must map it onto the target exactly.
    const double measured = n->getIntegratedLoudness();
    EXPECT_NEAR (toDb (n->getGainForTargetLoudness (-23.0f)), -23.0 - measured, 0.01);
    EXPECT_NEAR (toDb (n->getGainForTargetLoudness (-14.0f)), -14.0 - measured, 0.01);
    EXPECT_NEAR (n->getGainForTargetLoudness (-23.0f), 0.70795f, 0.70795f * 0.0125f);
    EXPECT_NEAR (n->getGainForTargetLoudness (-14.0f), 1.99526f, 1.99526f * 0.0125f);

    // Maxima and integrated stop moving while disabled; the live readings go on.
    const float integrated = n->getIntegratedLoudness();
    const float maxMomentary = n->getMaxMomentaryLoudness();
    n.feed (makeSine ({ { -6.0, 5.0 } }, 48000));
    EXPECT_EQ (n->getIntegratedLoudness(), integrated);
    EXPECT_EQ (n->getMaxMomentaryLoudness(), maxMomentary);
    EXPECT_NEAR (n->getMomentaryLoudness(), -6.0f, 0.1f);
    EXPECT_NEAR (n->getShortTermLoudness(), -6.0f, 0.1f);
    n->enable();
    EXPECT_TRUE (n->isEnabled());
}

// The anti-denormal noise reaches the readings where the signal is near silence (digital
// silence reads the noise's own loudness; a 24-bit tone that fades to nothing between its
// swells carries it into the integrated value and the gain): a programme measured again in
// the same process, after other meters were made, reads the same to the last bit.
TEST (LoudnessNormalizer, ReadingsDependOnTheProgrammeAloneNotOnMetersMadeBefore)
{
    struct Case
    {
        const char* name;
        std::vector<float> samples;
    };
    std::vector<float> swells;
    for (int i = 0; i < 48000 * 15; ++i)
    {
        const double t = double (i) / 48000.0;
        const double envelope = std::pow (std::fabs (std::sin (2.0 * kPi * 0.9 * t)), 3.0);
        const double x = envelope * 0.05 * std::sin (2.0 * kPi * 330.0 * t);
        swells.push_back (float (std::round (x * 8388608.0) / 8388608.0));
    }
    const Case cases[] = {
        { "digital silence", std::vector<float> (48000 * 5, 0.0f) },
        { "24-bit swells", swells },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto measure = [&c] {
            Normaliser n;
            n.feed (c.samples);
            n->disable();
            return std::vector<float> { n->getIntegratedLoudness(), n->getMaxMomentaryLoudness(), n->getMaxShortTermLoudness(),
                                        n->getLoudnessRange(), n->getGainForTargetLoudness (-23.0f) };
        };
        const auto first = measure();
        {
            Normaliser others[3]; // other programmes' meters, made in between
        }
        EXPECT_EQ (measure(), first);
    }
}

TEST (LoudnessNormalizer, QuietBlocksUnderTheFixedAbsoluteGateDropOut)
{
    // 60 s just above -70 LUFS and 10 s at -58: both pass the gates (integrated about -64.8).
    // For -66 LUFS the gain pushes the quiet part under -70, so only the loud part decides:
    // about -8 dB instead of the -1.2 dB that the integrated loudness alone would give.
    Normaliser n;
    n.feed (makeSine ({ { -69.0, 60.0 }, { -58.0, 10.0 } }, 48000));
    n->disable();
    const double integrated = n->getIntegratedLoudness();
    EXPECT_NEAR (integrated, -64.8, 0.3);
    const double gainDb = toDb (n->getGainForTargetLoudness (-66.0f));
    EXPECT_NEAR (gainDb, -8.0, 0.15);
    EXPECT_GT (std::abs (gainDb - (-66.0 - integrated)), 3.0);
}

TEST (LoudnessNormalizer, GainIsAlwaysFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float relGate;
        float target;
    };
    const Case cases[] = {
        { -10.0f, -140.0f },
        { -10.0f, FLT_MAX },
        { -10.0f, -FLT_MAX },
        { -10.0f, inf },
        { -10.0f, -inf },
        { -10.0f, nan },
        { 0.0f, -23.0f },
        { 5.0f, -23.0f },
        { 0.0f, -140.0f },
        { 20.0f, 0.0f },
    };
    const auto programme = makeSine ({ { -30.0, 6.0 }, { -20.0, 6.0 } }, 48000);
    for (const auto& c : cases)
    {
        Normaliser n (-70.0f, c.relGate);
        n.feed (programme);
        n->disable();
        const float gain = n->getGainForTargetLoudness (c.target);
        EXPECT_TRUE (std::isfinite (gain)) << "relative gate " << c.relGate << ", target " << c.target;
        EXPECT_GE (gain, 0.0f);
        EXPECT_FALSE (std::isnan (n->getIntegratedLoudness()));
        if (c.relGate > 0.0f)
        {
            EXPECT_EQ (gain, 1.0f) << "no block can pass a positive relative gate";
        }
    }
    // Non-finite samples: NaN blocks pass no gate and take no part in the search.
    for (float bad : { nan, inf })
    {
        auto damaged = programme;
        damaged[size_t (48000) * 7] = bad;
        Normaliser n;
        n.feed (damaged);
        n->disable();
        EXPECT_TRUE (std::isfinite (n->getGainForTargetLoudness (-23.0f)));
        EXPECT_FALSE (std::isnan (n->getIntegratedLoudness()));
        EXPECT_FALSE (std::isnan (n->getLoudnessRange()));
    }
    // A target below the absolute gate ends the search after the loudest block.
    Normaliser n;
    n.feed (programme);
    n->disable();
    EXPECT_NEAR (toDb (n->getGainForTargetLoudness (-140.0f)), -140.0 + 20.0, 0.5);
}

TEST (LoudnessNormalizer, RefreshedReadingsEqualAFullWalkAfterEveryBlock)
{
    // Levels that move the relative thresholds back and forth, so the kept second-pass sums
    // must restart in the middle of the store; a reset in between starts everything anew.
    std::vector<Segment> segments;
    for (int k = 0; k < 120; ++k)
        segments.push_back ({ -45.0 + 13.0 * std::sin (k * 1.7) + 4.0 * (k % 3), 0.7 + 0.3 * (k % 4) });
    const auto programme = makeSine (segments, 48000);

    Normaliser n (-70.0f, -10.0f, -20.0f);
    auto* object = static_cast<CLoudnessEBUR128Normalize*> (n.object);
    int checks = 0;
    auto compare = [&] {
        const float fast = object->getIntegratedLoudness();
        const float scan = object->integratedMeter.integratedLoudnessByScan (-70.0f, -10.0f);
        float lowFast, highFast, lowScan, highScan;
        const float rangeFast = object->getLoudnessRange (lowFast, highFast);
        const float rangeScan = object->rangeMeter.getLoudnessRangeByScan (lowScan, highScan);
        ASSERT_EQ (fast, scan) << "after " << object->integratedMeter.getNumBlocks() << " blocks";
        ASSERT_EQ (rangeFast, rangeScan);
        ASSERT_EQ (lowFast, lowScan);
        ASSERT_EQ (highFast, highScan);
        ++checks;
    };
    n.feed (programme, compare);
    n->requestReset();
    n.feed (programme, compare);
    n->resetNow();
    n.feed (programme, compare);
    EXPECT_GT (checks, 3000);
    EXPECT_GT (object->rangeMeter.getNumBlocks(), 2 * 512); // the index splits its chunks more than once
}

TEST (LoudnessRange, GatesAndPercentiles)
{
    {
        Normaliser n;
        n.feed (makeSine ({ { -23.0, 20.0 } }, 48000));
        EXPECT_NEAR (n->getLoudnessRange(), 0.0f, 0.01f) << "constant loudness";
    }
    {
        // Quiet programme: a relative gate alone (-58 - 20 = -78) would rank the -75 LUFS
        // blocks; the absolute gate keeps every ranked block above -70.
        Normaliser n;
        n.feed (makeSine ({ { -58.0, 20.0 }, { -75.0, 20.0 } }, 48000));
        float low = 0, high = 0;
        const float range = n->getLoudnessRange (low, high);
        EXPECT_GT (low, -70.0f);
        EXPECT_NEAR (high, -58.0f, 0.1f);
        EXPECT_LT (range, 12.0f);
    }
    {
        // Nothing above the absolute gate: the relative threshold is -70 + (-20) = -90 and
        // the -80 LUFS blocks are still under the absolute gate.
        Normaliser n;
        n.feed (makeSine ({ { -80.0, 10.0 } }, 48000));
        float low = 0, high = 0;
        EXPECT_FLOAT_EQ (n->getLoudnessRange (low, high), kSilence);
        EXPECT_FLOAT_EQ (low, kSilence);
        EXPECT_FLOAT_EQ (high, kSilence);
        EXPECT_FLOAT_EQ (n->getIntegratedLoudness(), -120.0f);
    }
    {
        // Exactly one 3 s block (one channel, 144000 samples at -23 dBFS): low = high = its
        // loudness and the range is 0.
        CLoudnessRangeMeter meter;
        ASSERT_EQ (meter.init (48000, 1, 48000ull * 60, 4800, -70.0f, -20.0f, 3000.0f, 100.0f), 0);
        const auto x = makeSine ({ { -23.0, 3.0 } }, 48000);
        for (size_t pos = 0; pos < x.size(); pos += 4800)
        {
            const float* ch[] = { x.data() + pos };
            meter.process (ch, 4800);
        }
        ASSERT_EQ (meter.getNumBlocks(), 1);
        float low = 0, high = 0;
        EXPECT_EQ (meter.getLoudnessRange (low, high), 0.0f);
        EXPECT_EQ (low, powerToLoudness (meter.getBlockStore()[0]));
        EXPECT_EQ (high, low);
        EXPECT_NEAR (low, -26.0f, 0.1f); // one channel of a -23 dBFS sine: 3 dB under the stereo reading
    }
}

TEST (LoudnessRange, PercentileIndices)
{
    // m gated blocks of distinct loudness: low is element m/10, high element 19m/20.
    CLoudnessRangeMeter meter;
    ASSERT_EQ (meter.init (48000, 1, 48000ull * 400, 4800, -70.0f, -20.0f, 3000.0f, 100.0f), 0);
    // One channel, 1 kHz sine rising slowly; short-term blocks rise monotonically.
    std::vector<float> x (size_t (48000) * 13);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float (std::pow (10.0, (-40.0 + 10.0 * double (i) / double (x.size())) / 20.0)
                      * std::sin (2.0 * kPi * 1000.0 * double (i) / 48000.0));
    for (size_t pos = 0; pos < x.size(); pos += 4800)
    {
        const float* ch[] = { x.data() + pos };
        meter.process (ch, 4800);
    }
    const int n = meter.getNumBlocks();
    ASSERT_EQ (n, 101);
    std::vector<float> sorted (meter.getBlockStore(), meter.getBlockStore() + n);
    std::sort (sorted.begin(), sorted.end());
    float low, high;
    const float range = meter.getLoudnessRange (low, high);
    EXPECT_EQ (low, powerToLoudness (sorted[10]));
    EXPECT_EQ (high, powerToLoudness (sorted[95]));
    EXPECT_EQ (range, high - low);
}

TEST (LoudnessNormalizer, AllocationFailureWhileCreatingLeavesNothingBehind)
{
    // Every allocation position fails once in turn: CreateInstance either reports a code
    // (1000001 when the K-weighting meter cannot be made) or throws std::bad_alloc; the
    // leak checker of the sanitizer build sees anything left behind.
    static int budget = 0;
    const auto oldHook = allocationHook;
    allocationHook = [] (int32_t size, int32_t) -> void* { return budget-- > 0 ? std::malloc (size_t (size)) : nullptr; };
    int created = 0, refused = 0, thrown = 0;
    for (int allowed = 0; allowed < 400 && created == 0; ++allowed)
    {
        budget = allowed;
        CLoudnessNormalizeIf* n = nullptr;
        try
        {
            const int32_t result = CLoudnessNormalizeIf::CreateInstance (&n, 48000, 2, 48000 * 60, 4096, -70, -10, -20);
            if (result == 0)
            {
                ++created;
                budget = 1 << 30;
                const std::vector<float> x (4096, 0.1f);
                const float* ch[] = { x.data(), x.data() };
                n->process (ch, 4096);
            }
            else
            {
                EXPECT_EQ (result, dspResult::creationFailed);
                EXPECT_EQ (n, nullptr);
                ++refused;
            }
        }
        catch (const std::bad_alloc&)
        {
            ++thrown;
        }
        CLoudnessNormalizeIf::DestroyInstance (&n);
    }
    allocationHook = oldHook;
    EXPECT_EQ (created, 1);
    EXPECT_GT (thrown, 5);
}
