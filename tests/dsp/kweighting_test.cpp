#include "dsp/KWeightingFilter.h"
#include "dsp/Leq1770.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "dsp/MeteringIf.h"
#include "dsp/ResultCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace
{
using qMetering::KWeightingCoefficients;

// ITU-R BS.1770 published coefficients at 48 kHz.
constexpr double shelfB[3] = { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
constexpr double shelfA[2] = { -1.69065929318241, 0.73248077421585 };
constexpr double highPassA[2] = { -1.99004745483398, 0.99007225036621 };

std::vector<double> publishedAsCoefficients()
{
    return { shelfB[0], shelfB[1], shelfB[2], 1.0, -2.0, 1.0, -shelfA[0], -shelfA[1], -highPassA[0], -highPassA[1] };
}

// Gain in dB of the published 48 kHz filter, evaluated on the unit circle in double.
double publishedGainDb (double frequency)
{
    const std::complex<double> z = std::polar (1.0, -2.0 * M_PI * frequency / 48000.0);
    const auto shelf = (shelfB[0] + shelfB[1] * z + shelfB[2] * z * z) / (1.0 + shelfA[0] * z + shelfA[1] * z * z);
    const auto highPass = (1.0 - 2.0 * z + z * z) / (1.0 + highPassA[0] * z + highPassA[1] * z * z);
    return 20.0 * std::log10 (std::abs (shelf * highPass));
}

struct MeterDeleter
{
    void operator() (CMeteringIf* m) const { CMeteringIf::DestroyInstance (&m); }
};
using MeterPtr = std::unique_ptr<CMeteringIf, MeterDeleter>;

MeterPtr makeLeq (int32_t sampleRate, int32_t numChannels)
{
    CMeteringIf* m = nullptr;
    EXPECT_EQ (CMeteringIf::CreateInstance (&m, sampleRate, numChannels, CMeteringIf::typeLeq1770), dspResult::success);
    return MeterPtr (m);
}

TEST (KWeightingCoefficients, At48kHzTheyAreThePublishedTableAndTheFormulasAgreeWithIt)
{
    const auto table = qMetering::computeKWeightingCoefficients (48000);
    const auto formulas = qMetering::computeKWeightingCoefficientsFromFormulas (48000.0);
    const auto published = publishedAsCoefficients();
    for (int i = 0; i < 10; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (table.c[i], float (published[size_t (i)]));
        // The design formulas reproduce the published values to float precision (1 ulp).
        const float p = float (published[size_t (i)]);
        EXPECT_LE (std::fabs (formulas.c[i] - p), std::fabs (std::nextafter (p, 2.0f * p) - p));
    }
}

TEST (KWeightingCoefficients, OtherRatesUseTheFormulas)
{
    const auto a = qMetering::computeKWeightingCoefficients (44100);
    const auto b = qMetering::computeKWeightingCoefficientsFromFormulas (44100.0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (a.c[i], b.c[i]);
    EXPECT_NE (a.c[6], qMetering::computeKWeightingCoefficients (48000).c[6]);
}

// Steady-state gain of a sine through the type-6 meter's preprocessing (noise off).
double measuredGainDb (int32_t sampleRate, double frequency)
{
    auto meter = makeLeq (sampleRate, 1);
    meter->setAntiDenormal (false);
    const int32_t settle = sampleRate;      // 1 s: the 38 Hz high pass has settled
    const int32_t measure = 2 * sampleRate; // 2 s
    std::vector<float> x (size_t (settle + measure));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float (std::sin (2.0 * M_PI * frequency * double (i) / sampleRate));
    std::vector<float> y (x.size());
    const float* in[] = { x.data() };
    float* out[] = { y.data() };
    meter->preprocessPlanar (in, out, int32_t (x.size()));
    double px = 0, py = 0;
    for (size_t i = size_t (settle); i < x.size(); ++i)
    {
        px += double (x[i]) * x[i];
        py += double (y[i]) * y[i];
    }
    return 10.0 * std::log10 (py / px);
}

TEST (KWeightingFilter, SineGainsAtTheTelltaleFrequencies)
{
    // The BS.1770 calibration point: a 997 Hz full-scale sine reads -3.01 LUFS, so the filter
    // lifts it by 0.691 dB. Other rates differ by the bilinear design (0.674 dB at 96 kHz),
    // well inside the +-0.1 LU of the EBU conformance tests; 0.05 is allowed here.
    for (int32_t rate : { 44100, 48000, 96000 })
    {
        SCOPED_TRACE (rate);
        const double g997 = measuredGainDb (rate, 997.0);
        EXPECT_NEAR (g997, 0.691, rate == 48000 ? 0.002 : 0.05);
        EXPECT_NEAR (-0.691 + 10.0 * std::log10 (0.5) + g997, -3.01, rate == 48000 ? 0.005 : 0.05);
        EXPECT_NEAR (measuredGainDb (rate, 10000.0), 4.0, 0.1); // the shelf's plateau
        EXPECT_LT (measuredGainDb (rate, 20.0), -12.0);         // below the 38 Hz high pass
    }
    // At 48 kHz the filter is the published one: compare with its exact response.
    for (double f : { 20.0, 100.0, 997.0, 10000.0, 20000.0 })
        EXPECT_NEAR (measuredGainDb (48000, f), publishedGainDb (f), 0.01) << f;
}

std::vector<std::vector<float>> randomChannels (std::mt19937& rng, int32_t channels, int32_t frames)
{
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<std::vector<float>> v (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (frames)));
    for (auto& ch : v)
        for (auto& x : ch)
            x = d (rng);
    return v;
}

std::vector<float*> pointers (std::vector<std::vector<float>>& v)
{
    std::vector<float*> p;
    for (auto& ch : v)
        p.push_back (ch.data());
    return p;
}

// The channel-parallel kernels do the reference's operations in the reference's order.
TEST (KWeightingFilter, FastKernelsAreBitIdenticalToTheReference)
{
    std::mt19937 rng (42);
    const auto k = qMetering::computeKWeightingCoefficients (44100);
    for (int32_t channels : { 1, 2, 3, 4, 5, 6, 8, 9 })
        for (int32_t frames : { 0, 1, 7, 512, 1031 })
        {
            SCOPED_TRACE (::testing::Message() << channels << " channels, " << frames << " frames");
            auto reference = randomChannels (rng, channels, frames);
            auto planar = reference;
            std::vector<float> interleaved (size_t (channels * frames));
            for (int32_t f = 0; f < frames; ++f)
                for (int32_t ch = 0; ch < channels; ++ch)
                    interleaved[size_t (f * channels + ch)] = reference[size_t (ch)][size_t (f)];

            // Non-zero starting state, so carrying it in and out is checked too.
            std::vector<std::vector<float>> states[3];
            for (auto& s : states)
                s.assign (6, std::vector<float> (static_cast<size_t> (channels)));
            for (int i = 0; i < 6; ++i)
                for (int32_t ch = 0; ch < channels; ++ch)
                    for (auto& s : states)
                        s[size_t (i)][size_t (ch)] = 0.01f * float (i + 1) * float (ch + 1);
            auto stateOf = [] (std::vector<std::vector<float>>& s) {
                return qMetering::KWeightingState { s[0].data(), s[1].data(), s[2].data(), s[3].data(), s[4].data(), s[5].data() };
            };

            qMetering::kWeightingFilterPlanarReference (k, stateOf (states[0]), pointers (reference).data(), channels, frames);
            qMetering::kWeightingFilterPlanar (k, stateOf (states[1]), pointers (planar).data(), channels, frames);
            qMetering::kWeightingFilterInterleaved (k, stateOf (states[2]), interleaved.data(), channels, frames);

            for (int32_t ch = 0; ch < channels; ++ch)
                for (int32_t f = 0; f < frames; ++f)
                {
                    ASSERT_EQ (planar[size_t (ch)][size_t (f)], reference[size_t (ch)][size_t (f)]);
                    ASSERT_EQ (interleaved[size_t (f * channels + ch)], reference[size_t (ch)][size_t (f)]);
                }
            EXPECT_EQ (states[1], states[0]);
            EXPECT_EQ (states[2], states[0]);
        }
}

TEST (KWeightingFilter, StateRunsOnAcrossCallsAndHeldResetsAndRestartsOnFullReset)
{
    std::mt19937 rng (3);
    const int32_t frames = 3000;
    const auto input = randomChannels (rng, 2, frames);

    auto runWhole = [&] (CMeteringIf& m) {
        auto out = input;
        std::vector<const float*> in = { input[0].data(), input[1].data() };
        m.preprocessPlanar (in.data(), pointers (out).data(), frames);
        return out;
    };

    auto meter = makeLeq (48000, 2);
    meter->setAntiDenormal (false);
    const auto whole = runWhole (*meter);

    auto split = makeLeq (48000, 2);
    split->setAntiDenormal (false);
    auto out = input;
    const int32_t first = 1111;
    std::vector<const float*> inA = { input[0].data(), input[1].data() };
    std::vector<float*> outA = pointers (out);
    split->preprocessPlanar (inA.data(), outA.data(), first);
    split->reset (1); // held values only: the filter state survives
    std::vector<const float*> inB = { input[0].data() + first, input[1].data() + first };
    std::vector<float*> outB = { out[0].data() + first, out[1].data() + first };
    split->preprocessPlanar (inB.data(), outB.data(), frames - first);
    EXPECT_EQ (out, whole);

    // After a full reset the filter starts from zero state again, like a new meter.
    meter->reset (0);
    EXPECT_EQ (runWhole (*meter), whole);
}

TEST (KWeightingFilter, PreprocessingAddsTheNoiseTableFromIndexZeroInEveryCall)
{
    const int32_t frames = 1200; // more than two noise periods
    auto meter = makeLeq (44100, 1);
    ASSERT_TRUE (meter->getAntiDenormal());
    auto* leq = dynamic_cast<qMetering::CLeq1770*> (meter.get());
    ASSERT_NE (leq, nullptr);
    const float* noise = leq->getNoiseTable();

    std::vector<float> silence (static_cast<size_t> (frames), 0.0f);
    float z[6] = {}; // the reference filter's state, carried from call to call
    for (int call = 0; call < 2; ++call)
    {
        std::vector<float> expected (static_cast<size_t> (frames));
        for (int32_t i = 0; i < frames; ++i)
            expected[size_t (i)] = noise[i % 512];
        std::vector<float> actual (static_cast<size_t> (frames));
        const float* in[] = { silence.data() };
        float* out[] = { actual.data() };
        meter->preprocessPlanar (in, out, frames);

        float* e[] = { expected.data() };
        qMetering::kWeightingFilterPlanarReference (leq->getCoefficients(), { &z[0], &z[1], &z[2], &z[3], &z[4], &z[5] }, e, 1, frames);
        ASSERT_EQ (actual, expected) << "call " << call;
    }
    for (int32_t i = 0; i < 512; ++i)
        ASSERT_LE (std::fabs (noise[i]), 1e-16f);
}

// A DC offset carries no loudness: the 38 Hz high pass removes it. A 0.5 DC level faded in
// and out (1 s raised-cosine ramps around 10 s of steady offset) has only its slow ramps
// left, far below the -70 LUFS gate: no block counts for the integrated value. A recursion
// whose state grows with the DC gain of the high pass's poles (about 40000) would leak the
// offset's rounding errors as audible loudness instead.
TEST (KWeightingFilter, DcOffsetIsNotLoudness)
{
    for (int32_t rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        CLoudnessNormalizeIf* meter = nullptr;
        ASSERT_EQ (CLoudnessNormalizeIf::CreateInstance (&meter, rate, 2, uint64_t (rate) * 20, 4096, -70.0f, -10.0f, -20.0f), 0);
        std::vector<float> signal;
        for (int32_t i = 0; i < rate; ++i)
            signal.push_back (float (0.25 * (1.0 - std::cos (M_PI * i / rate))));
        signal.insert (signal.end(), size_t (10 * rate), 0.5f);
        for (int32_t i = 0; i < rate; ++i)
            signal.push_back (float (0.25 * (1.0 + std::cos (M_PI * i / rate))));
        signal.insert (signal.end(), size_t (rate), 0.0f);

        for (size_t pos = 0; pos < signal.size(); pos += 4096)
        {
            const auto n = int32_t (std::min<size_t> (4096, signal.size() - pos));
            const float* channels[] = { signal.data() + pos, signal.data() + pos };
            meter->process (channels, n);
        }
        meter->disable();
        EXPECT_LT (meter->getMaxMomentaryLoudness(), -80.0f);
        EXPECT_LT (meter->getMaxShortTermLoudness(), -80.0f);
        EXPECT_LE (meter->getIntegratedLoudness(), -120.0f); // no block above the gate
        CLoudnessNormalizeIf::DestroyInstance (&meter);
    }
}

TEST (Leq1770, MeasuresTheSmoothedKWeightedMeanSquare)
{
    const int32_t rate = 48000;
    auto meter = makeLeq (rate, 2);
    meter->setAntiDenormal (false);
    const int32_t frames = 3 * rate;
    std::vector<float> interleaved (size_t (2 * frames));
    for (int32_t i = 0; i < frames; ++i)
    {
        const float s = float (std::sin (2.0 * M_PI * 997.0 * i / rate));
        interleaved[size_t (2 * i)] = s;
        interleaved[size_t (2 * i + 1)] = 0.5f * s; // 6.02 dB lower
    }
    meter->processInterleaved (interleaved.data(), interleaved.data(), frames);
    // Last frame: 10 log10 of the mean square of the K-weighted sine (0.691 dB gain),
    // smoothed over 300 ms, so within a small ripple of -3.01 + 0.691.
    EXPECT_NEAR (interleaved[size_t (2 * frames - 2)], -2.32, 0.05);
    EXPECT_NEAR (interleaved[size_t (2 * frames - 1)], -2.32 - 6.02, 0.05);
    float held[2];
    meter->getValues (1, held);
    EXPECT_GE (held[0], interleaved[size_t (2 * frames - 2)]);

    meter->reset (0);
    meter->setDecibelOutput (false);
    std::vector<float> mono (static_cast<size_t> (frames)), out (static_cast<size_t> (frames)), other (static_cast<size_t> (frames));
    for (int32_t i = 0; i < frames; ++i)
        mono[size_t (i)] = float (std::sin (2.0 * M_PI * 997.0 * i / rate));
    const float* in[] = { mono.data(), mono.data() };
    float* outs[] = { out.data(), other.data() };
    meter->processPlanar (in, outs, frames);
    EXPECT_NEAR (out.back(), std::sqrt (0.5) * std::pow (10.0, 0.691 / 20.0), 0.005); // RMS reading
}

} // namespace
