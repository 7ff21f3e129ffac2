// The fast measuring path of a scan against the plain one: the loudness normaliser with its
// shared K-weighting front end against the same normaliser with each meter filtering on its
// own, and the true-peak detector's peak scan against the full upsampling and overshoot walk.
// On programme-like audio and on the awkward inputs (silence, DC, full-scale square,
// denormal-level noise, loud then silent) at 32, 44.1, 48 and 96 kHz with 1 to 16 channels.
// Also each fast kernel against its reference kernel.
#include "dsp/KWeightingFilter.h"
#include "dsp/LoudnessEBUR128Normalize.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "dsp/SimpleUpsampleWithFixedLatency.h"
#include "dsp/TruePeakDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace qMetering;

namespace
{
// The six inputs each case can feed to both paths: one programme-like signal and five awkward
// ones, each generated by makeSignal and named by nameOf.
enum class Signal
{
    programme,
    silence,
    dc,
    square,
    denormalNoise,
    loudThenSilent
};

// Gives the label for each signal kind, which caseName puts at the start of every parameterised
// test name; the switch covers every enumerator, so the final return runs only for a value outside
// them.
const char* nameOf (Signal s)
{
    switch (s)
    {
        case Signal::programme: return "programme";
        case Signal::silence: return "silence";
        case Signal::dc: return "dc";
        case Signal::square: return "square";
        case Signal::denormalNoise: return "denormal";
        case Signal::loudThenSilent: return "loudThenSilent";
    }
    return "";
}

using Planar = std::vector<std::vector<float>>;

// Programme-like: noise falling towards the highs, syllable-rate modulation, phrases whose
// level moves over 20 dB, a pause, and short bursts near full scale (overshoots of -1 dBTP).
Planar makeSignal (Signal kind, int rate, int channels, double seconds)
{
    // The frame count is truncated from rate times seconds, so 44100 Hz for 7.0 s gives 308700
    // frames in each channel.
    const size_t n = size_t (rate * seconds);
    Planar audio (size_t (channels), std::vector<float> (n, 0.0f));
    // A fixed seed makes every run draw the same samples. The generator is shared across channels,
    // so each channel continues the sequence and differs from the others.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    const double twoPi = 6.283185307179586;
    for (int c = 0; c < channels; ++c)
    {
        auto& x = audio[size_t (c)];
        // The lowpass state and the phrase gain restart for each channel; the first phrase plays
        // at 0.3 until the first phrase change draws a new level.
        float lp = 0.0f;
        double phrase = 0.3;
        for (size_t i = 0; i < n; ++i)
        {
            const double t = double (i) / rate;
            switch (kind)
            {
                case Signal::programme:
                {
                    // Every 1.5 s (every 72000 frames at 48 kHz, starting at frame 0) a new phrase
                    // gain 10^(-(0.5 + 0.5 d)) is drawn. With d in [-1, 1] this lies between 0.1
                    // and 1, a 20 dB spread.
                    if (i % size_t (1.5 * rate) == 0)
                        phrase = std::pow (10.0, -20.0 * (0.5 + 0.5 * d (rng)) / 20.0);
                    // A one-pole lowpass with coefficient 0.4 smooths the white noise, so its
                    // energy falls towards the high frequencies.
                    lp += 0.4f * (d (rng) - lp);
                    // The squared sine at about 4 Hz, raised by 0.2 Hz per channel, moves the
                    // envelope between 0.3 and 1.0 at syllable rate.
                    double v = 0.5 * lp * phrase * (0.3 + 0.7 * std::pow (std::sin (twoPi * (4.0 + 0.2 * c) * t), 2.0));
                    // The last 0.4 s of every 4 s stretch is cut by a factor of 1000 (60 dB). This
                    // is the pause, and it first falls between 3.6 and 4.0 s.
                    if (std::fmod (t, 4.0) > 3.6)
                        v *= 0.001;
                    // The first 64 frames of every second are replaced by a sine burst at 0.23
                    // cycles per sample, with a phase shift of 0.4 rad per channel. Its amplitude
                    // starts at 0.98 and decays linearly to about half (1 - 63/128 at the last
                    // frame).
                    const size_t burst = i % size_t (rate);
                    if (burst < 64)
                        v = 0.98 * std::sin (twoPi * 0.23 * double (burst) + 0.4 * c) * (1.0 - double (burst) / 128.0);
                    x[i] = float (v);
                    break;
                }
                case Signal::silence: break;
                case Signal::dc: x[i] = 0.5f; break;
                // The integer division flips the sign every rate/1000 frames, making a 500 Hz
                // full-scale square: 48 frames high and 48 low at 48 kHz, 32 and 32 at 32 kHz.
                case Signal::square: x[i] = (i * 1000 / size_t (rate)) % 2 == 0 ? 1.0f : -1.0f; break;
                // Scaling by 1e-39 puts every non-zero sample below float's smallest normal value,
                // so the whole input is denormal.
                case Signal::denormalNoise: x[i] = d (rng) * 1.0e-39f; break;
                // The first half is full-band noise up to 0.9 and the second half is exact zeros,
                // so meters must decay from a loud state into true silence.
                case Signal::loudThenSilent: x[i] = t < seconds / 2 ? 0.9f * d (rng) : 0.0f; break;
            }
        }
    }
    return audio;
}

// One parameter set for both TEST_P suites: the signal kind, its sample rate in Hz and its channel
// count.
struct Case
{
    Signal signal;
    int rate;
    int channels;
};

// Builds names such as programme_48000Hz_2ch. Every entry in cases() differs in at least one
// field, so no two instances get the same name.
std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return std::string (nameOf (info.param.signal)) + "_" + std::to_string (info.param.rate) + "Hz_"
        + std::to_string (info.param.channels) + "ch";
}

const std::vector<Case>& cases()
{
    // A function-local static builds the list once, and ValuesIn reads it when the suite is
    // instantiated.
    static const std::vector<Case> list = {
        { Signal::programme, 48000, 2 },
        { Signal::programme, 48000, 6 },
        { Signal::programme, 44100, 2 },
        { Signal::programme, 32000, 1 },
        { Signal::programme, 96000, 2 },
        { Signal::programme, 48000, 16 },
        { Signal::programme, 44100, 5 },
        { Signal::silence, 48000, 2 },
        { Signal::dc, 48000, 2 },
        { Signal::square, 48000, 2 },
        { Signal::square, 32000, 6 },
        { Signal::denormalNoise, 48000, 2 },
        { Signal::loudThenSilent, 48000, 2 },
        { Signal::loudThenSilent, 44100, 9 },
    };
    return list;
}

// Readings below this are far under the -70 LUFS absolute gate, so no gated result takes
// them in: the anti-denormal noise alone (about -330 LUFS, values each engine meter draws
// for itself), or the rounding residue that the per-sample running sums of a meter on its
// own keep after a loud passage (a silent tail reads near -150 LUFS there, near -310 from the
// step energies). Both forms must agree that the reading is that low.
constexpr float noiseFloor = -100.0f;

// Compares a reading from the shared front end with the same reading from separate meters.
// Example: plain -150 with fast -310 passes, because both are below the floor. Plain -23.40 with
// fast -23.405 passes, because it is within 0.01. Plain -23.4 with fast -24 fails.
void expectSameReading (float fast, float plain, const char* what)
{
    SCOPED_TRACE (what);
    // Both special cases return early: a fast reading must be below the floor or exactly equal to
    // plain, never a real loudness.
    if (plain < noiseFloor || plain == -120.0f)
    {
        // Nothing above the noise floor, or no block through the gates: the same verdict.
        EXPECT_TRUE (fast < noiseFloor || fast == plain) << fast << " vs " << plain;
        return;
    }
    EXPECT_NEAR (fast, plain, 0.01f);
}

// The fixture holds no state; it exists only so TEST_P can take a Case through GetParam.
class ScanPath : public testing::TestWithParam<Case>
{
};

// Makes two normalisers from the same factory call. One keeps the shared K-weighting front end,
// which is the default, and one has its meters filter on their own. Both get identical blocks, and
// their readings are compared during the run, at the end, and again after a reset.
TEST_P (ScanPath, LoudnessReadingsOfTheSharedFrontEndMatchEachMeterOnItsOwn)
{
    const Case c = GetParam();
    // Seven seconds cover four phrase changes and the first pause of the programme signal, so
    // gated readings see level changes.
    const auto audio = makeSignal (c.signal, c.rate, c.channels, 7.0);
    const int maxBlock = 4096;

    // Both instances get identical arguments, including a maximum duration of one day in frames
    // (rate × 86400) and the same three level values. The static_cast assumes the factory returns
    // a CLoudnessEBUR128Normalize. Sharing is switched off before any audio is processed.
    auto create = [&] (bool shared) {
        CLoudnessNormalizeIf* n = nullptr;
        EXPECT_EQ (CLoudnessNormalizeIf::CreateInstance (&n, c.rate, c.channels, uint64_t (c.rate) * 86400, maxBlock,
                                                         -70.0f, -10.0f, -20.0f),
                   0);
        auto* object = static_cast<CLoudnessEBUR128Normalize*> (n);
        EXPECT_TRUE (object->sharesFrontEnd());
        if (! shared)
            object->stopSharingFrontEnd();
        // Only the six-channel cases set channel types, and both forms get the same table, so any
        // difference between them comes from the front end alone.
        if (c.channels == 6)
        {
            const int32_t types[6] = { 0, 0, 0, 2, 1, 1 };
            n->setChannelTypes (types);
        }
        // A capture-free lambda converts to the function-pointer deleter. It passes the pointer's
        // address to DestroyInstance, which is how the factory interface releases an instance.
        return std::unique_ptr<CLoudnessNormalizeIf, void (*) (CLoudnessNormalizeIf*)> (
            n, [] (CLoudnessNormalizeIf* p) { CLoudnessNormalizeIf::DestroyInstance (&p); });
    };
    auto fast = create (true);
    auto plain = create (false);

    // Blocks of changing length, so that block ends fall anywhere in the 5 ms steps.
    std::vector<const float*> ptrs (size_t (c.channels));
    const size_t total = audio[0].size();
    size_t pos = 0;
    for (int k = 0; pos < total; ++k)
    {
        // Block lengths cycle 4096, 1000, 37, and the last block is cut to what remains. At 48 kHz
        // a 5 ms step is 240 frames, so 1000 and 37 end blocks partway through a step.
        const size_t len = std::min<size_t> (total - pos, k % 3 == 0 ? 4096 : (k % 3 == 1 ? 1000 : 37));
        for (int ch = 0; ch < c.channels; ++ch)
            ptrs[size_t (ch)] = audio[size_t (ch)].data() + pos;
        fast->process (ptrs.data(), int32_t (len));
        plain->process (ptrs.data(), int32_t (len));
        pos += len;
        // Running readings are compared after block 0 and every 40th block after it, so the checks
        // fall at block ends scattered across the signal.
        if (k % 40 == 0)
        {
            expectSameReading (fast->getMomentaryLoudness(), plain->getMomentaryLoudness(), "momentary");
            expectSameReading (fast->getShortTermLoudness(), plain->getShortTermLoudness(), "short-term");
            expectSameReading (fast->getIntegratedLoudness(), plain->getIntegratedLoudness(), "integrated (running)");
        }
    }
    // Both forms are disabled the same way before the final readings, so the end-of-run values are
    // compared on equal terms.
    fast->disable();
    plain->disable();

    expectSameReading (fast->getIntegratedLoudness(), plain->getIntegratedLoudness(), "integrated");
    expectSameReading (fast->getMaxMomentaryLoudness(), plain->getMaxMomentaryLoudness(), "max momentary");
    expectSameReading (fast->getMaxShortTermLoudness(), plain->getMaxShortTermLoudness(), "max short-term");
    // getLoudnessRange returns the range and fills the low and high bounds through references.
    // Only the range is compared, using the same floor rule as expectSameReading.
    float fastLow = 0, fastHigh = 0, plainLow = 0, plainHigh = 0;
    const float fastRange = fast->getLoudnessRange (fastLow, fastHigh);
    const float plainRange = plain->getLoudnessRange (plainLow, plainHigh);
    if (plainRange < noiseFloor)
        EXPECT_LT (fastRange, noiseFloor);
    else
        EXPECT_NEAR (fastRange, plainRange, 0.01f);
    // The gain is compared only when the integrated reading is a real loudness. Its tolerance is
    // relative, 0.1 % of the plain gain.
    if (plain->getIntegratedLoudness() > noiseFloor && plain->getIntegratedLoudness() != -120.0f)
    {
        EXPECT_NEAR (fast->getGainForTargetLoudness (-23.0f), plain->getGainForTargetLoudness (-23.0f),
                     1e-3f * plain->getGainForTargetLoudness (-23.0f));
    }

    // Reaching into the concrete type exposes the gating meters. Their block counts must match
    // exactly, a stricter check than the 0.01 tolerance on readings.
    auto* f = static_cast<CLoudnessEBUR128Normalize*> (fast.get());
    auto* p = static_cast<CLoudnessEBUR128Normalize*> (plain.get());
    EXPECT_EQ (f->integratedMeter.getNumBlocks(), p->integratedMeter.getNumBlocks());
    EXPECT_EQ (f->rangeMeter.getNumBlocks(), p->rangeMeter.getNumBlocks());

    // A reset starts both meters anew in both forms.
    fast->resetNow();
    plain->resetNow();
    for (size_t start = 0; start + 4096 <= total / 2; start += 4096)
    {
        for (int ch = 0; ch < c.channels; ++ch)
            ptrs[size_t (ch)] = audio[size_t (ch)].data() + start;
        fast->process (ptrs.data(), 4096);
        plain->process (ptrs.data(), 4096);
    }
    EXPECT_EQ (f->integratedMeter.getNumBlocks(), p->integratedMeter.getNumBlocks());
    expectSameReading (fast->getIntegratedLoudness(), plain->getIntegratedLoudness(), "integrated after reset");
    expectSameReading (fast->getMomentaryLoudness(), plain->getMomentaryLoudness(), "momentary after reset");
}

// Two identically initialised detectors read the same blocks. The fast one uses processPeaks with
// the -1 dBTP threshold; the plain one does the full walk with no envelope output. After every
// block, each channel's peak, block maximum and overshoot list are compared.
TEST_P (ScanPath, PeakScanGivesTheSamePeaksAndOvershootsAsTheFullWalk)
{
    const Case c = GetParam();
    const auto audio = makeSignal (c.signal, c.rate, c.channels, 3.0);
    const int maxBlock = 4096;
    // 10^(-1/20) ≈ 0.891, the linear level of -1 dBTP.
    const float threshold = std::pow (10.0f, -1.0f / 20.0f);

    CTruePeakDetector fast, plain;
    ASSERT_EQ (fast.init (float (c.rate), 192000.0f, c.channels, maxBlock), 0);
    ASSERT_EQ (plain.init (float (c.rate), 192000.0f, c.channels, maxBlock), 0);

    std::vector<float> fv (maxBlock), fp (maxBlock), pv (maxBlock), pp (maxBlock);
    std::vector<const float*> ptrs (size_t (c.channels));
    const size_t total = audio[0].size();
    size_t pos = 0;
    int blocksWithOvershoots = 0;
    for (int k = 0; pos < total; ++k)
    {
        // Block lengths alternate between 4096 and 333, so block ends fall at varying offsets in
        // the upsampling history.
        const int len = int (std::min<size_t> (total - pos, k % 2 == 0 ? 4096 : 333));
        for (int ch = 0; ch < c.channels; ++ch)
            ptrs[size_t (ch)] = audio[size_t (ch)].data() + pos;
        ASSERT_EQ (fast.processPeaks (ptrs.data(), len, threshold), len);
        ASSERT_EQ (plain.process (ptrs.data(), len, nullptr), len);
        pos += size_t (len);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            ASSERT_EQ (fast.getPeak (ch), plain.getPeak (ch)) << "block " << k << " channel " << ch;
            // When the fast scan kept the channel's block, its maximum must equal the full walk's
            // maximum. Otherwise the fast value may only be lower or equal.
            if (fast.isKept (ch))
                ASSERT_EQ (fast.getBlockMax (ch), plain.getBlockMax (ch)) << "block " << k << " channel " << ch;
            else
                ASSERT_LE (fast.getBlockMax (ch), plain.getBlockMax (ch)) << "block " << k << " channel " << ch;
            // Each call fills a value array and a position array and returns their count. The
            // counts must match, and memcmp then compares the arrays bit for bit, so signed zeros
            // and NaN payloads must agree too.
            const int nf = fast.getPeaksAboveThreshold (ch, { fv.data(), fp.data() }, maxBlock, threshold);
            const int np = plain.getPeaksAboveThreshold (ch, { pv.data(), pp.data() }, maxBlock, threshold);
            ASSERT_EQ (nf, np) << "block " << k << " channel " << ch;
            ASSERT_EQ (std::memcmp (fv.data(), pv.data(), sizeof (float) * size_t (std::max (nf, 1))), 0);
            ASSERT_EQ (std::memcmp (fp.data(), pp.data(), sizeof (float) * size_t (std::max (nf, 1))), 0);
            // Counts channel-blocks that had at least one overshoot; the totals are checked per
            // signal kind after the loop.
            blocksWithOvershoots += nf > 0 ? 1 : 0;
            // A higher threshold is answered too.
            const int nf2 = fast.getPeaksAboveThreshold (ch, { fv.data(), fp.data() }, maxBlock, 1.0f);
            ASSERT_EQ (nf2, plain.getPeaksAboveThreshold (ch, { pv.data(), pp.data() }, maxBlock, 1.0f));
        }
    }
    // The near-full-scale bursts and the full-scale square must produce some overshoot, while
    // silence and denormal noise must produce none.
    if (c.signal == Signal::programme || c.signal == Signal::square)
    {
        EXPECT_GT (blocksWithOvershoots, 0);
    }
    if (c.signal == Signal::silence || c.signal == Signal::denormalNoise)
    {
        EXPECT_EQ (blocksWithOvershoots, 0);
    }
}

// Each Case becomes one instance of both TEST_P tests, named by caseName.
INSTANTIATE_TEST_SUITE_P (Inputs, ScanPath, testing::ValuesIn (cases()), caseName);

// ---------------------------------------------------------------------------------------

TEST (ScanKernels, KWeightingEnergyKernelsAgreeBitForBit)
{
    // Runs the reference and vectorised K-weighting energy kernels on identical input, state,
    // noise table and starting energies. The filter state, energies and filtered outputs must
    // match exactly, and the reference output must also equal the plain planar filter run on
    // pre-noised input.
    const auto& kernels = getKWeightingEnergyKernels();
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    // The anti-denormal table is filled with noise at 1e-16 scale; both kernels and the plain
    // check read the same table.
    float noise[kAntiDenormalNoiseSize];
    for (auto& v : noise)
        v = d (rng) * 1e-16f;

    for (int channels : { 1, 2, 3, 5, 8, 9, 16 })
        for (int rate : { 32000, 44100, 48000, 96000 })
        {
            SCOPED_TRACE (std::to_string (channels) + " channels at " + std::to_string (rate));
            const auto k = computeKWeightingCoefficients (rate);
            const int frames = 1237;
            Planar in (size_t (channels), std::vector<float> (size_t (frames), 0.0f));
            for (auto& ch : in)
                for (auto& v : ch)
                    v = d (rng) * (d (rng) > 0.9f ? 1e-38f : 0.7f);
            std::vector<float> state[2];
            Planar out[2];
            std::vector<double> energy[2];
            for (int which = 0; which < 2; ++which)
            {
                // The six state arrays for all channels sit in one block, each `channels` long,
                // and the view points at each sixth of it.
                state[which].assign (size_t (6 * channels), 0.0f);
                out[which].assign (size_t (channels), std::vector<float> (size_t (frames)));
                // Both kernels start from the same non-zero energy of 0.25 per channel, so their
                // energy results can be compared directly.
                energy[which].assign (size_t (channels), 0.25);
                float* s = state[which].data();
                const KWeightingState view { s, s + channels, s + 2 * channels, s + 3 * channels, s + 4 * channels,
                                             s + 5 * channels };
                std::vector<const float*> ip;
                std::vector<float*> op;
                // Three calls: the state and the noise position carry over.
                for (int start : { 0, 500, 501 })
                {
                    // The three calls cover frames 0–499 (500), frame 500 (1) and frames 501–1236
                    // (736), with noise offsets 0, 1500 and 1503.
                    const int len = start == 0 ? 500 : (start == 500 ? 1 : frames - 501);
                    ip.clear();
                    op.clear();
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        ip.push_back (in[size_t (ch)].data() + start);
                        op.push_back (out[which][size_t (ch)].data() + start);
                    }
                    (which == 0 ? kernels.reference : kernels.vectorised) (k, view, ip.data(), op.data(), channels, len,
                                                                           noise, start * 3, energy[which].data());
                }
            }
            EXPECT_EQ (state[0], state[1]);
            EXPECT_EQ (energy[0], energy[1]);

            // The plain filter on the noisy input gives the same samples: noise added first,
            // then the filter's own steps in its own order.
            Planar plain = in;
            std::vector<float> plainState (size_t (6 * channels), 0.0f);
            float* ps = plainState.data();
            std::vector<float*> pp;
            for (int ch = 0; ch < channels; ++ch)
            {
                for (int i = 0; i < frames; ++i)
                {
                    // This rebuilds the noise index each kernel call used: frame i of the call
                    // starting at `start` reads index start*3 + (i - start). For example, i = 600
                    // is in the call starting at 501, so it reads index 1503 + 99 = 1602, masked
                    // by the table size.
                    const int start = i < 500 ? 0 : (i < 501 ? 500 : 501);
                    plain[size_t (ch)][size_t (i)] += noise[(start * 3 + (i - start)) & (kAntiDenormalNoiseSize - 1)];
                }
                pp.push_back (plain[size_t (ch)].data());
            }
            // The plain filter runs over all 1237 frames in one call, on zeroed state, in place
            // over the noisy copy.
            kWeightingFilterPlanarReference (k, { ps, ps + channels, ps + 2 * channels, ps + 3 * channels, ps + 4 * channels, ps + 5 * channels },
                                             pp.data(), channels, frames);
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (std::memcmp (out[0][size_t (ch)].data(), plain[size_t (ch)].data(), sizeof (float) * frames), 0);
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (std::memcmp (out[0][size_t (ch)].data(), out[1][size_t (ch)].data(), sizeof (float) * frames), 0);
        }
}

// For factors 4 and 6, both peak-scan kernels must return the largest value of the rectified
// upsampled block, and must agree on whether any value reaches each threshold, for frame counts
// from 0 to 4096.
TEST (ScanKernels, PeakScanKernelsAgreeWithEachOtherAndWithTheUpsampledBlock)
{
    using namespace upsamplingFilters;
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (int factor : { 4, 6 })
    {
        // The kernel table is fetched per factor, and both entries must exist before they are
        // called.
        const auto kernels = getPeakScanKernels (factor);
        ASSERT_NE (kernels.reference, nullptr);
        ASSERT_NE (kernels.vectorised, nullptr);
        float phaseStore[kNumPhaseArrays][kPhaseLength] = {};
        float* phases[kNumPhaseArrays];
        for (int p = 0; p < kNumPhaseArrays; ++p)
            phases[p] = phaseStore[p];
        // splitIntoPhases fills the phase arrays for the factor and makeLaneTable derives the lane
        // table from them. The two scan kernels and the rectifying kernel all use these same
        // tables.
        ASSERT_TRUE (splitIntoPhases (factor, phases));
        float lanes[kLaneTableSize];
        makeLaneTable (factor, phases, lanes);
        const int taps = tapsPerPhaseFor (factor);

        for (int frames : { 0, 1, 7, 8, 9, 100, 4096 })
        {
            // The history holds frames + taps random samples, the span the kernels read to produce
            // `frames` outputs.
            std::vector<float> history (size_t (frames + taps), 0.0f);
            for (auto& v : history)
                v = d (rng);
            // A NaN in the 100-frame case checks that all three kernels treat NaN the same way.
            if (frames == 100)
                history[50] = std::nanf ("");
            std::vector<float> upsampled (size_t (factor * frames + 8));
            getRectifyingKernel (factor) (history.data(), frames, phases, lanes, upsampled.data());
            // Starting from -INFINITY and comparing with `>` skips NaN outputs; with zero frames,
            // the expected largest value stays -INFINITY.
            float largest = -INFINITY;
            for (int i = 0; i < factor * frames; ++i)
                largest = upsampled[size_t (i)] > largest ? upsampled[size_t (i)] : largest;

            for (float threshold : { 0.5f, 1.2f, 100.0f })
            {
                bool reachesRef = false, reachesVec = false;
                const float ref = kernels.reference (history.data(), frames, phases, lanes, threshold, &reachesRef);
                const float vec = kernels.vectorised (history.data(), frames, phases, lanes, threshold, &reachesVec);
                bool anyReach = false;
                for (int i = 0; i < factor * frames; ++i)
                    anyReach = anyReach || ! (threshold > upsampled[size_t (i)]);
                EXPECT_EQ (ref, vec) << factor << " " << frames;
                EXPECT_EQ (ref, largest) << factor << " " << frames;
                EXPECT_EQ (reachesRef, anyReach) << factor << " " << frames << " " << threshold;
                EXPECT_EQ (reachesVec, anyReach) << factor << " " << frames << " " << threshold;
            }
        }
    }
}
} // namespace
