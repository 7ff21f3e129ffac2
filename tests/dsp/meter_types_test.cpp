// Meter types: peak programme meters, RMS, VU and LEQA against known signals; interleaved
// and planar processing against each other; reset and preprocessing of the filtered types.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/LEQA.h"
#include "dsp/Leq1770.h"
#include "dsp/MeteringIf.h"
#include "dsp/PPM.h"
#include "dsp/RMS.h"
#include "dsp/ResultCodes.h"
#include "dsp/TruePeakMeters.h"
#include "dsp/VU.h"

namespace
{
using namespace qMetering;

constexpr int32_t kRate = 48000;

std::vector<float> sine (double frequency, double amplitude, int32_t frames, double phase = 0.0,
                         int32_t rate = kRate)
{
    std::vector<float> x (static_cast<size_t> (frames));
    for (int32_t k = 0; k < frames; ++k)
        x[size_t (k)] = float (amplitude * std::sin (2.0 * M_PI * frequency * k / rate + phase));
    return x;
}

// Feeds a mono signal in blocks (the state carries over) and returns every reading.
std::vector<float> runMono (CMetering& meter, const std::vector<float>& signal, int32_t block = 1000)
{
    std::vector<float> out (signal.size());
    for (size_t start = 0; start < signal.size(); start += size_t (block))
    {
        const int32_t n = int32_t (std::min (signal.size() - start, size_t (block)));
        meter.processInterleaved (signal.data() + start, out.data() + start, n);
    }
    return out;
}

float maxOf (const std::vector<float>& v, size_t from, size_t to)
{
    float m = -1e30f;
    for (size_t i = from; i < to; ++i)
        m = std::max (m, v[i]);
    return m;
}

float minOf (const std::vector<float>& v, size_t from, size_t to)
{
    float m = 1e30f;
    for (size_t i = from; i < to; ++i)
        m = std::min (m, v[i]);
    return m;
}

// Types 1 and 2 are calibrated on a full-scale 1 kHz sine: that signal reads 1.0, 0 dB,
// once settled (the factory's settings for type 1: attack 5 ms, release 2400 ms). A
// half-scale sine reads half, since the ballistics are linear in the level.
TEST (PPM, CalibratedTypesReadOneForAFullScaleSine)
{
    for (int32_t type : { 1, 2 })
    {
        SCOPED_TRACE ("type " + std::to_string (type));
        CMeteringIf* made = nullptr;
        ASSERT_EQ (CMeteringIf::CreateInstance (&made, kRate, 1, type), dspResult::success);
        std::unique_ptr<CPPM> meter (dynamic_cast<CPPM*> (made));
        ASSERT_NE (meter, nullptr);
        EXPECT_NE (meter->getCalibrationGain(), 1.0f);
        meter->setDecibelOutput (false);
        const auto readings = runMono (*meter, sine (1000.0, 1.0, 2 * kRate));
        const float settled = maxOf (readings, kRate, readings.size());
        EXPECT_NEAR (settled, 1.0f, 0.002f); // 0.02 dB; the calibration sine is float-rounded
        float held = 0.0f;
        meter->getValues (1, &held);
        EXPECT_FLOAT_EQ (held, maxOf (readings, 0, readings.size()));

        meter->reset (1); // held values only: the calibration gain stays
        meter->setDecibelOutput (true);
        const auto half = runMono (*meter, sine (1000.0, 0.5, 2 * kRate));
        EXPECT_NEAR (maxOf (half, kRate, half.size()), 20.0f * std::log10 (0.5f), 0.02f);

        meter->reset (0); // a full reset forgets the calibration
        EXPECT_EQ (meter->getCalibrationGain(), 1.0f);
    }
}

// Types 1/2 rise with the attack coefficient and fall by 24 dB over the release time.
TEST (PPM, DroppingReleaseFallsTwentyFourDecibelsOverTheReleaseTime)
{
    CPPM meter (kRate, 1, 2); // release 2800 ms
    meter.setAntiDenormal (false);
    meter.setDecibelOutput (true);
    std::vector<float> signal (size_t (kRate), 1.0f); // 1 s of full scale DC: settles at the top
    signal.resize (size_t (kRate + 2800 * kRate / 1000 + 1), 0.0f);
    const auto r = runMono (meter, signal);
    const float top = r[size_t (kRate - 1)];
    EXPECT_NEAR (r.back() - top, -24.0f, 0.05f);
}

// Types 0 and 7: s = s (1 - r) + a max(0, |x| - s). A step reaches 1 - e^-2.2 (about 89 %)
// of its height within the attack time and falls to e^-2.2 of it over the release time.
TEST (PPM, ExponentialTypesFollowTheirTimeConstants)
{
    CPPM meter (kRate, 1, 0); // 10 ms, 1500 ms
    meter.setAntiDenormal (false);
    meter.setDecibelOutput (false);
    const int32_t attackFrames = 10 * kRate / 1000;
    std::vector<float> signal (size_t (attackFrames), -1.0f); // rectified: negative counts too
    const auto rise = runMono (meter, signal);
    EXPECT_NEAR (rise.back(), 1.0 - std::exp (-2.2), 0.005); // the release pulls it slightly lower

    meter.reset (0);
    std::vector<float> hold (size_t (kRate), 1.0f);
    runMono (meter, hold);
    float s = 0.0f;
    meter.getValues (0, &s);
    const auto fall = runMono (meter, std::vector<float> (size_t (1500 * kRate / 1000), 0.0f));
    EXPECT_NEAR (fall.back() / s, std::exp (-2.2), 0.002);
}

TEST (RMS, FullScaleSineReadsOneOverRootTwo)
{
    CRMS meter (kRate, 1, 3);
    meter.setDecibelOutput (false);
    const auto linear = runMono (meter, sine (1000.0, 1.0, 3 * kRate));
    // A 300 ms exponential mean square leaves a small ripple at 2 kHz.
    EXPECT_NEAR (minOf (linear, 2 * kRate, linear.size()), 0.70711f, 1e-3f);
    EXPECT_NEAR (maxOf (linear, 2 * kRate, linear.size()), 0.70711f, 1e-3f);

    meter.setDecibelOutput (true);
    const auto db = runMono (meter, sine (1000.0, 1.0, kRate));
    EXPECT_NEAR (maxOf (db, 0, db.size()), -3.0103f, 0.01f);
    EXPECT_NEAR (minOf (db, 0, db.size()), -3.0103f, 0.01f);

    // Silence: the power floor of 1e-34 gives -340 dB, not -inf.
    meter.reset (0);
    meter.setAntiDenormal (false);
    const auto quiet = runMono (meter, std::vector<float> (100, 0.0f));
    EXPECT_NEAR (quiet.back(), -340.0f, 0.01f);
}

// The VU filter is a 2.1 Hz low-pass of the rectified signal with unit gain at DC: a steady
// sine reads its rectified mean 2/pi; it never reads below 0 even when the filter rings.
TEST (VU, FilterSettlesOnTheRectifiedMeanAndNeverGoesNegative)
{
    const auto c = computeVUCoefficients (kRate);
    EXPECT_NEAR ((double (c.b0) + c.b1 + c.b2) / (1.0 - c.f1 - c.f2), 1.0, 1e-3); // float numerator

    CVU meter (kRate, 1, 4);
    meter.setDecibelOutput (false);
    std::vector<float> signal = sine (1000.0, 1.0, 3 * kRate);
    signal.resize (signal.size() + size_t (2 * kRate), 0.0f);
    const auto r = runMono (meter, signal);
    EXPECT_NEAR (r[size_t (3 * kRate - 1)], 2.0 / M_PI, 0.01);
    EXPECT_GE (minOf (r, 0, r.size()), 0.0f);
    // VU ballistics: about 99 % of the final reading 300 ms after the tone starts.
    EXPECT_NEAR (r[size_t (300 * kRate / 1000)] / r[size_t (3 * kRate - 1)], 0.99, 0.02);
}

TEST (VU, AnyOtherAttackTimeSwitchesToTheOnePoleStep)
{
    const auto signal = sine (50.0, 0.8, 4800);
    CVU vu (kRate, 1, 4);
    CRMS onePole (kRate, 1, 3); // the engine's own step, same 300 ms coefficient for comparison
    for (CMetering* m : { static_cast<CMetering*> (&vu), static_cast<CMetering*> (&onePole) })
    {
        m->setAntiDenormal (false);
        m->setDecibelOutput (false);
    }
    vu.setParameter (0, 299.0f);
    onePole.setParameter (0, 299.0f);
    const auto r = runMono (vu, signal);
    // Reference: |x| through s += (|x| - s) a.
    float s = 0.0f;
    const float a = vu.getAttackCoeff();
    for (size_t i = 0; i < signal.size(); ++i)
    {
        s = s + (std::fabs (signal[i]) - s) * a;
        ASSERT_FLOAT_EQ (r[i], s) << i;
    }
    vu.setParameter (0, 300.0f); // back to the filter, starting from the one-pole reading
    const auto back = runMono (vu, std::vector<float> (4800, 0.0f));
    EXPECT_GE (minOf (back, 0, back.size()), 0.0f);
    EXPECT_LT (back.back(), s);
}

TEST (LEQA, CoefficientsAt48kHzMatchThePublishedValues)
{
    const double expected[10] = { 0.475108236, 0.0, -0.475108236, 0.988954246, -1.97790849,
                                  0.988954246, 1.10881972, -0.181869537, 1.97778654, -0.978030562 };
    const auto k = computeLEQACoefficients (48000);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR (k.c[i], expected[i], 2e-7 * std::max (1.0, std::fabs (expected[i]))) << "c" << i;
    CLEQA meter (48000, 2, 5);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (meter.getCoefficients().c[i], k.c[i]);
}

// Magnitude of the analogue prototype: band-pass (2700 Hz, Q 0.25, peak gain 1.1614486)
// times a Butterworth high-pass at 120 Hz. The digital filters follow it closely in the
// audio band (bilinear warping is below 0.5 % up to 3 kHz at 48 kHz).
double leqaAnalogueGain (double f)
{
    const double r = f / 2700.0, q = 0.25;
    const double bandPass = 1.1614486 * (r / q) / std::sqrt (std::pow (1.0 - r * r, 2.0) + std::pow (r / q, 2.0));
    const double highPass = 1.0 / std::sqrt (1.0 + std::pow (120.0 / f, 4.0));
    return bandPass * highPass;
}

TEST (LEQA, SteadySineReadsItsWeightedRms)
{
    for (double f : { 120.0, 1000.0, 2700.0 })
    {
        SCOPED_TRACE ("f=" + std::to_string (f));
        CLEQA meter (kRate, 1, 5);
        meter.setDecibelOutput (false);
        const auto r = runMono (meter, sine (f, 0.5, 3 * kRate));
        const double expected = 0.5 / std::sqrt (2.0) * leqaAnalogueGain (f);
        EXPECT_NEAR (r.back(), expected, 0.01 * expected);
    }
}

// reset(0) clears the filter state, reset(1) leaves it; preprocessing filters (after the
// noise) without touching the readings.
TEST (LEQA, ResetAndPreprocess)
{
    const auto x = sine (440.0, 0.9, 2000);
    CLEQA meter (kRate, 1, 5);
    meter.setAntiDenormal (false);
    std::vector<float> first (x.size()), again (x.size()), afterHeldReset (x.size());
    meter.processInterleaved (x.data(), first.data(), 2000);
    meter.reset (1);
    meter.processInterleaved (x.data(), afterHeldReset.data(), 2000);
    meter.reset (0);
    meter.processInterleaved (x.data(), again.data(), 2000);
    EXPECT_EQ (first, again);
    EXPECT_NE (first, afterHeldReset);

    CLEQA pre (kRate, 1, 5);
    CLEQA ref (kRate, 1, 5);
    pre.setAntiDenormal (false);
    std::vector<float> filtered (x.size());
    pre.preprocessInterleaved (x.data(), filtered.data(), 2000);
    float current = 0.0f;
    pre.getValues (0, &current);
    EXPECT_EQ (current, CMetering::noReading);
    // The same filter, reached through the coefficient set: direct form II per stage.
    const auto& c = ref.getCoefficients().c;
    double z1 = 0, z2 = 0, u1 = 0, u2 = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = x[i] + c[6] * z1 + c[7] * z2;
        const double y = c[0] * w + c[1] * z1 + c[2] * z2;
        z2 = z1;
        z1 = w;
        const double w2 = y + c[8] * u1 + c[9] * u2;
        const double y2 = c[3] * w2 + c[4] * u1 + c[5] * u2;
        u2 = u1;
        u1 = w2;
        // Float recursion with poles close to z = 1 (the 120 Hz high-pass) magnifies rounding.
        ASSERT_NEAR (filtered[i], y2, 2e-4) << i;
    }
}

// Every type measures an interleaved block and the same block in planar form alike
// (noise off: its table index runs over the interleaved samples in one, per channel in the other).
TEST (MeterTypes, InterleavedAndPlanarAgree)
{
    struct Maker
    {
        const char* name;
        std::function<std::unique_ptr<CMetering>()> make;
    };
    const Maker makers[] = {
        { "PPM 0", [] { return std::make_unique<CPPM> (kRate, 3, 0); } },
        { "PPM 2", [] { return std::make_unique<CPPM> (44100, 3, 2); } },
        { "RMS", [] { return std::make_unique<CRMS> (kRate, 3, 3); } },
        { "VU", [] { return std::make_unique<CVU> (kRate, 3, 4); } },
        { "LEQA", [] { return std::make_unique<CLEQA> (kRate, 3, 5); } },
    };
    const int32_t frames = 3000, channels = 3;
    std::vector<std::vector<float>> planar = { sine (997.0, 0.9, frames), sine (60.0, 0.3, frames, 1.0),
                                               sine (5000.0, 0.05, frames, 2.0) };
    std::vector<float> interleaved (size_t (frames * channels));
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t ch = 0; ch < channels; ++ch)
            interleaved[size_t (f * channels + ch)] = planar[size_t (ch)][size_t (f)];

    for (bool decibels : { false, true })
        for (const auto& m : makers)
        {
            SCOPED_TRACE (std::string (m.name) + (decibels ? " dB" : " linear"));
            auto a = m.make();
            auto b = m.make();
            for (auto* meter : { a.get(), b.get() })
            {
                meter->setAntiDenormal (false);
                meter->setDecibelOutput (decibels);
            }
            std::vector<float> outI (interleaved.size());
            auto outP = planar;
            std::vector<float*> ptrs = { outP[0].data(), outP[1].data(), outP[2].data() };
            std::vector<const float*> in = { planar[0].data(), planar[1].data(), planar[2].data() };
            // Two blocks each, so the carried state is compared too.
            a->processInterleaved (interleaved.data(), outI.data(), frames / 2);
            a->processInterleaved (interleaved.data() + frames / 2 * channels, outI.data() + frames / 2 * channels,
                                   frames / 2);
            b->processPlanar (in.data(), ptrs.data(), frames / 2);
            std::vector<const float*> in2 = { planar[0].data() + frames / 2, planar[1].data() + frames / 2,
                                              planar[2].data() + frames / 2 };
            std::vector<float*> ptrs2 = { ptrs[0] + frames / 2, ptrs[1] + frames / 2, ptrs[2] + frames / 2 };
            b->processPlanar (in2.data(), ptrs2.data(), frames / 2);

            for (int32_t f = 0; f < frames; ++f)
                for (int32_t ch = 0; ch < channels; ++ch)
                {
                    const float vi = outI[size_t (f * channels + ch)], vp = outP[size_t (ch)][size_t (f)];
                    ASSERT_NEAR (vi, vp, 1e-5f * std::max (1.0f, std::fabs (vi))) << "frame " << f << " ch " << ch;
                }
            std::vector<float> hi (3), hp (3);
            a->getValues (1, hi.data());
            b->getValues (1, hp.data());
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_NEAR (hi[size_t (ch)], hp[size_t (ch)], 1e-5f * std::max (1.0f, std::fabs (hi[size_t (ch)])));
        }
}

// The factory builds every type with its settings; the true-peak meters report type 7.
TEST (MeterFactory, BuildsEveryTypeWithItsTimes)
{
    struct Case
    {
        int32_t type;
        float attack, release;
        int32_t reportedType;
        std::function<bool (CMeteringIf*)> isClass;
    };
    const Case cases[] = {
        { 0, 10.0f, 1500.0f, 0, [] (CMeteringIf* m) { return dynamic_cast<CPPM*> (m) != nullptr; } },
        { 2, 10.0f, 2800.0f, 2, [] (CMeteringIf* m) { return dynamic_cast<CPPM*> (m) != nullptr; } },
        { 3, 300.0f, 0.0f, 3, [] (CMeteringIf* m) { return dynamic_cast<CRMS*> (m) != nullptr; } },
        { 4, 300.0f, 0.0f, 4, [] (CMeteringIf* m) { return dynamic_cast<CVU*> (m) != nullptr; } },
        { 5, 300.0f, 0.0f, 5, [] (CMeteringIf* m) { return dynamic_cast<CLEQA*> (m) != nullptr; } },
        { 6, 300.0f, 0.0f, 6, [] (CMeteringIf* m) { return dynamic_cast<CLeq1770*> (m) != nullptr; } },
        { 7, 0.0f, 300.0f, 7,
          [] (CMeteringIf* m) { return dynamic_cast<CFastTruePeakMeteringAdapter*> (m) != nullptr; } },
        { 8, 0.0f, 300.0f, 7, [] (CMeteringIf* m) { return dynamic_cast<CTruePeakMeteringAdapter*> (m) != nullptr; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("type " + std::to_string (c.type));
        CMeteringIf* meter = nullptr;
        ASSERT_EQ (CMeteringIf::CreateInstance (&meter, 44100, 2, c.type), dspResult::success);
        ASSERT_NE (meter, nullptr);
        EXPECT_TRUE (c.isClass (meter));
        EXPECT_EQ (static_cast<CMetering*> (meter)->getType(), c.reportedType);
        EXPECT_EQ (meter->getParameter (0), c.attack);
        EXPECT_EQ (meter->getParameter (1), c.release);
        EXPECT_EQ (CMeteringIf::DestroyInstance (&meter), dspResult::success);
    }
    // The true-peak detectors take at most 64 channels.
    for (int32_t type : { 7, 8 })
    {
        CMeteringIf* meter = nullptr;
        EXPECT_EQ (CMeteringIf::CreateInstance (&meter, 48000, 65, type), dspResult::invalidChannelCount);
        EXPECT_EQ (meter, nullptr);
        ASSERT_EQ (CMeteringIf::CreateInstance (&meter, 48000, 64, type), dspResult::success);
        CMeteringIf::DestroyInstance (&meter);
    }
}

// A sine at a quarter of the sample rate with a 45 degree phase has samples of +-0.7071
// only; its true peak is 1.0. The x4 polyphase meter (type 8) finds it. The 4.13x meter
// (type 7) interpolates with a cubic Hermite curve, whose value between the two equal
// samples of this signal is (-p0 + 9 p1 + 9 p2 - p3) / 16 = 0.8839 (-1.07 dB): well above
// the sample peak, and that is all this cheaper meter can promise.
TEST (TruePeakMeters, QuarterRateSineAtFortyFiveDegreesReadsAboveItsSamples)
{
    struct Case
    {
        int32_t type;
        float expectedDb, toleranceDb;
    };
    const float hermiteMidpoint = 20.0f * std::log10 (20.0f / 16.0f * 0.70710678f);
    const Case cases[] = { { 8, 0.0f, 0.25f }, { 7, hermiteMidpoint, 0.1f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("type " + std::to_string (c.type));
        CMeteringIf* made = nullptr;
        ASSERT_EQ (CMeteringIf::CreateInstance (&made, kRate, 1, c.type), dspResult::success);
        std::unique_ptr<CMetering> meter (static_cast<CMetering*> (made));
        const auto x = sine (kRate / 4.0, 1.0, kRate / 2, M_PI / 4.0);
        EXPECT_NEAR (maxOf (x, 0, x.size()), 0.70711f, 1e-4f);
        const auto db = runMono (*meter, x, 4096);
        EXPECT_NEAR (maxOf (db, x.size() / 2, x.size()), c.expectedDb, c.toleranceDb);
    }
}

// The latency-compensated meter holds back its first 12 frames (x4 at 48 kHz): a first
// block of 10 frames reads nothing; the held frames are measured with the next block.
TEST (TruePeakMeters, AlignedMeterHoldsBackTheFirstFrames)
{
    CTruePeakMeteringAdapter meter (kRate, 1, 32768);
    meter.setAntiDenormal (false);
    meter.setDecibelOutput (false);
    const auto x = sine (1000.0, 0.5, 20);
    std::vector<float> out (20);
    meter.processInterleaved (x.data(), out.data(), 10);
    EXPECT_EQ (maxOf (out, 0, 10), 0.0f);
    meter.processInterleaved (x.data() + 10, out.data() + 10, 10);
    EXPECT_GT (maxOf (out, 10, 20), 0.05f);
}

// Blocks longer than the meters' 32768 frames are measured in segments, the same as in
// blocks of the allowed size (and without running past the work arrays).
TEST (TruePeakMeters, LongBlocksMeasureLikeShortOnes)
{
    const int32_t frames = 70000;
    const auto a = sine (997.0, 0.8, frames), b = sine (3001.0, 0.4, frames, 0.5);
    std::vector<float> interleaved (size_t (2 * frames));
    for (int32_t f = 0; f < frames; ++f)
    {
        interleaved[size_t (2 * f)] = a[size_t (f)];
        interleaved[size_t (2 * f + 1)] = b[size_t (f)];
    }
    for (int32_t type : { 7, 8 })
    {
        SCOPED_TRACE ("type " + std::to_string (type));
        auto make = [type]() -> std::unique_ptr<CMetering> {
            if (type == 7)
                return std::make_unique<CFastTruePeakMeteringAdapter> (kRate, 2, 32768);
            return std::make_unique<CTruePeakMeteringAdapter> (kRate, 2, 32768);
        };
        auto whole = make(), segmented = make(), planar = make();
        for (auto* m : { whole.get(), segmented.get(), planar.get() })
        {
            m->setAntiDenormal (false);
            m->setDecibelOutput (false);
        }
        std::vector<float> outWhole (interleaved.size()), outSegmented (interleaved.size());
        whole->processInterleaved (interleaved.data(), outWhole.data(), frames);
        segmented->processInterleaved (interleaved.data(), outSegmented.data(), 32768);
        segmented->processInterleaved (interleaved.data() + 2 * 32768, outSegmented.data() + 2 * 32768, 32768);
        segmented->processInterleaved (interleaved.data() + 4 * 32768, outSegmented.data() + 4 * 32768, frames - 2 * 32768);
        EXPECT_EQ (outWhole, outSegmented);

        auto pa = a, pb = b;
        float* channels[2] = { pa.data(), pb.data() };
        const float* in[2] = { a.data(), b.data() };
        planar->processPlanar (in, channels, frames);
        for (int32_t f = 0; f < frames; ++f)
        {
            ASSERT_EQ (pa[size_t (f)], outWhole[size_t (2 * f)]) << f;
            ASSERT_EQ (pb[size_t (f)], outWhole[size_t (2 * f + 1)]) << f;
        }
        EXPECT_NEAR (maxOf (pa, frames / 2, frames), 0.8f, 0.01f);
    }
}
} // namespace
