// Real FFT: both back ends against a direct DFT in double, against each other, the round
// trip, the factory's size rules, the windows and allocation failure.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "dsp/DspAllocation.h"
#include "dsp/FFTRealKernel.h"
#include "dsp/FFTSplitLayer.h"
#include "dsp/QrxfFFTAltiVec.h"
#include "dsp/QrxfFFTGen.h"
#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"
#include "dsp/WindowGenerator.h"

namespace
{
using Complex = std::complex<double>;

struct Backend
{
    // Label used in SCOPED_TRACE messages so a failure names the back end.
    const char* name;
    int32_t (*create) (CqrxfFFT_If**, int32_t, int32_t, int32_t);
    int32_t (*destroy) (CqrxfFFT_If**);
    const VectorFunctionTable& (*table)(); // its spectrum layout
};

// Index 0 is the portable back end and index 1 the accelerated one; BackendsAgreeBinForBin relies
// on that order.
const Backend kBackends[] = {
    { "portable", &CqrxfFFTGen::create, &CqrxfFFTGen::destroy, &getPortableVectorFunctions },
    { "accelerated", &CqrxfFFTAltiVec::create, &CqrxfFFTAltiVec::destroy, &getAcceleratedVectorFunctions },
};

// Owns a transform for the length of a test.
struct Fft
{
    // Builds the transform through the back end's factory; a failed create is recorded without
    // stopping the test.
    Fft (const Backend& b, int32_t blockLength, int32_t zeroPad, int32_t window)
        : backend (b)
    {
        EXPECT_EQ (b.create (&fft, blockLength, zeroPad, window), dspResult::success);
    }
    // If create left fft null, destroy only reports invalidArgument
    // (DestroyRefusesNullAndTheOtherBackend checks this), so the destructor needs no guard.
    ~Fft() { backend.destroy (&fft); }
    CqrxfFFT_If* operator->() const { return fft; }
    // Bound to an entry of the static kBackends table, which outlives every Fft.
    const Backend& backend;
    CqrxfFFT_If* fft = nullptr;
};

// Bins 0 ... N/2 of a spectrum in the back end's layout, read through its unpack slot.
std::vector<Complex> bins (const Backend& b, const std::vector<float>& spectrum)
{
    // h is the Nyquist index: for n = 32, bins 0 through 16 are returned.
    const int32_t n = int32_t (spectrum.size()), h = n / 2;
    // re holds bins 0 ... h and im only the h - 1 inner bins; for n = 4 that is 3 reals and 1
    // imaginary. Sizing im as at least 1 keeps data() usable when h is 1.
    std::vector<float> re (static_cast<size_t> (h + 1)), im (static_cast<size_t> (h > 1 ? h - 1 : 1));
    // The table is the one belonging to the back end that produced the spectrum, so each layout is
    // decoded by its own unpack routine.
    b.table().unpackSpectrum (re.data(), im.data(), spectrum.data(), n);
    std::vector<Complex> out (size_t (h + 1));
    for (int32_t k = 0; k <= h; ++k)
        out[size_t (k)] = Complex (re[size_t (k)], (k == 0 || k == h) ? 0.0 : im[size_t (k - 1)]);
    return out;
}

// Bins 0 ... n/2 of sum_j x[j] e^(-2 pi i k j / n), in double.
std::vector<Complex> directDft (const std::vector<double>& x)
{
    const size_t n = x.size();
    std::vector<Complex> unit (n);
    for (size_t j = 0; j < n; ++j)
        unit[j] = std::polar (1.0, -2.0 * M_PI * double (j) / double (n));
    std::vector<Complex> out (n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        Complex sum = 0.0;
        for (size_t j = 0; j < n; ++j)
            sum += x[j] * unit[(k * j) % n];
        out[k] = sum;
    }
    return out;
}

// A fixed seed makes each block reproducible, so a failing case can be replayed; values lie in
// [-1, 1).
std::vector<float> randomBlock (int32_t length, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (length));
    for (auto& v : x)
        v = dist (rng);
    return x;
}

double norm2 (const std::vector<double>& x)
{
    double s = 0.0;
    for (double v : x)
        s += v * v;
    return std::sqrt (s);
}

// A float FFT's error per bin grows like log2(N) roundings of the signal's L2 norm; the
// factor 4 leaves room for the split step and the window multiply.
double fftTolerance (int32_t n, double signalNorm)
{
    // Example: n = 1024 and a signal norm of 10 give 4 * 1.19e-7 * 10 * 10, about 4.8e-5, plus the
    // 1e-6 floor for an all-zero signal.
    return 4.0 * FLT_EPSILON * std::log2 (double (n)) * signalNorm + 1e-6;
}

class FftTest : public ::testing::Test
{
protected:
    // Runs once for the suite; VectorTableSlotsBuildTheInstalledBackend expects the accelerated
    // back end to be installed after this call.
    static void SetUpTestSuite() { initVectorFunctions (-1); }
};

TEST_F (FftTest, FactoryAcceptsOnlyPowerOfTwoSizes)
{
    struct Case
    {
        int32_t blockLength, zeroPad;
        bool accepted;
    };
    // Rejected are lengths that are not powers of two, block lengths below 4, zero or negative
    // values, zero pads that are not powers of two, and 2^20 * 2^20, which exceeds int32_t.
    const Case cases[] = {
        { 6, 1, false }, { 2, 1, false }, { 2, 3, false }, { 4, 3, false }, { 12, 1, false }, { 0, 1, false }, { -4, 1, false }, { 4, 0, false }, { 4, -2, false }, { 4, 1, true }, { 8, 2, true }, { 1024, 4, true }, { int32_t (1) << 20, int32_t (1) << 20, false }, // length overflow
    };
    for (const auto& b : kBackends)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (b.name) + " L=" + std::to_string (c.blockLength) + " P=" + std::to_string (c.zeroPad));
            // Starts from a non-null value so the test can see that create writes nullptr even
            // when it rejects the sizes.
            CqrxfFFT_If* fft = reinterpret_cast<CqrxfFFT_If*> (&fft); // must be overwritten
            const int32_t rc = b.create (&fft, c.blockLength, c.zeroPad, 2);
            if (c.accepted)
            {
                EXPECT_EQ (rc, dspResult::success);
                ASSERT_NE (fft, nullptr);
                EXPECT_EQ (b.destroy (&fft), dspResult::success);
            }
            else
            {
                EXPECT_EQ (rc, dspResult::invalidArgument);
            }
            // Covers both paths: destroy clears the pointer after success, and a rejected create
            // must have cleared it itself.
            EXPECT_EQ (fft, nullptr);
        }
}

TEST_F (FftTest, DestroyRefusesNullAndTheOtherBackend)
{
    CqrxfFFT_If* none = nullptr;
    CqrxfFFT_If* gen = nullptr;
    CqrxfFFT_If* alti = nullptr;
    // One transform of each kind, so each destroy can be handed the other kind's object.
    ASSERT_EQ (CqrxfFFTGen::create (&gen, 8, 1, 0), 0);
    ASSERT_EQ (CqrxfFFTAltiVec::create (&alti, 8, 1, 0), 0);

    EXPECT_EQ (CqrxfFFTGen::destroy (nullptr), dspResult::invalidArgument);
    EXPECT_EQ (CqrxfFFTGen::destroy (&none), dspResult::invalidArgument);
    EXPECT_EQ (CqrxfFFTAltiVec::destroy (&none), dspResult::invalidArgument);
    // A transform built by the other back end is refused, and the pointer is left as it was, as
    // the next two checks show.
    EXPECT_EQ (CqrxfFFTGen::destroy (&alti), dspResult::invalidArgument);
    EXPECT_EQ (CqrxfFFTAltiVec::destroy (&gen), dspResult::invalidArgument);
    EXPECT_NE (gen, nullptr);
    EXPECT_NE (alti, nullptr);

    EXPECT_EQ (CqrxfFFTGen::destroy (&gen), dspResult::success);
    EXPECT_EQ (CqrxfFFTAltiVec::destroy (&alti), dspResult::success);
    EXPECT_EQ (gen, nullptr);
    EXPECT_EQ (alti, nullptr);
}

// init() may run again (it remakes the arrays and tables, leaking nothing) and the
// transform still gives the impulse's flat spectrum.
TEST_F (FftTest, SecondInitStartsOver)
{
    for (const auto& b : kBackends)
    {
        // Block 16 with zero pad 2 gives a 32-float spectrum. Window 0 is all ones, so the impulse
        // passes through unchanged.
        Fft fft (b, 16, 2, 0);
        std::vector<float> data (32, 0.0f);
        data[0] = 1.0f;
        // The first run fills whatever state init() is meant to rebuild.
        fft->forward (data.data(), data.data());
        fft->init();
        std::fill (data.begin(), data.end(), 0.0f);
        data[0] = 1.0f;
        fft->forward (data.data(), data.data());
        for (const auto& v : bins (b, data))
            EXPECT_EQ (v, Complex (1.0, 0.0)) << b.name;
    }
}

// The installed table (accelerated after initVectorFunctions(-1)) reaches its own back end.
TEST_F (FftTest, VectorTableSlotsBuildTheInstalledBackend)
{
    // Stops here if a different back end is installed, since the dynamic_cast below would then
    // check the wrong type.
    ASSERT_EQ (getInstalledVectorBackend(), kVectorBackendAccelerated);
    CqrxfFFT_If* fft = nullptr;
    ASSERT_EQ (vectorFunctionTable.createFft (&fft, 4, 1, 0), dspResult::success);
    ASSERT_NE (fft, nullptr);
    EXPECT_NE (dynamic_cast<CqrxfFFTAltiVec*> (fft), nullptr);
    EXPECT_EQ (vectorFunctionTable.destroyFft (&fft), dspResult::success);
    EXPECT_EQ (fft, nullptr);

    ASSERT_EQ (getPortableVectorFunctions().createFft (&fft, 4, 1, 0), dspResult::success);
    EXPECT_NE (dynamic_cast<CqrxfFFTGen*> (fft), nullptr);
    // The accelerated table's destroy refuses a portable transform; the portable table then frees
    // it, so nothing leaks.
    EXPECT_EQ (getAcceleratedVectorFunctions().destroyFft (&fft), dspResult::invalidArgument);
    EXPECT_EQ (getPortableVectorFunctions().destroyFft (&fft), dspResult::success);
}

TEST (FftWindow, KnownValuesForLengthFour)
{
    struct Case
    {
        int32_t type;
        float expected[4];
    };
    // For L = 4, type 5 rises with slope 1 / ((L - 1) / 2) = 1 / 1.5, so the inner points are 2/3,
    // and type 6 squares that to 4/9.
    const float third = 2.0f / 3.0f;
    const Case cases[] = {
        { 0, { 1.0f, 1.0f, 1.0f, 1.0f } },
        { 1, { 0.5877853f, 0.9510565f, 0.9510565f, 0.5877853f } }, // sin(pi/5), sin(2pi/5)
        { 2, { 0.3454915f, 0.9045085f, 0.9045085f, 0.3454915f } }, // no zero end points
        { 3, { 0.08f, 0.77f, 0.77f, 0.08f } },
        { 4, { 0.0f, 0.63f, 0.63f, 0.0f } },
        { 5, { 0.0f, third, third, 0.0f } }, // slope 1/1.5, not 1/1
        { 6, { 0.0f, third * third, third * third, 0.0f } },
        { 7, { 0.0f, 0.0f, 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("window type " + std::to_string (c.type));
        // Prefilled with -9 so any entry the generator skips shows up as a mismatch.
        float w[4] = { -9.0f, -9.0f, -9.0f, -9.0f };
        generateWindow (w, 4, c.type);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (w[i], c.expected[i], 1e-6f) << "i=" << i; // float cos/sin rounding
    }
    float untouched[4] = { -9.0f, -9.0f, -9.0f, -9.0f };
    // Type 8 is unknown here; the check expects the buffer to stay untouched instead of being
    // zeroed.
    generateWindow (untouched, 4, 8);
    EXPECT_EQ (untouched[0], -9.0f);
}

// Both transforms carry the window of their type; long windows are symmetric and follow the
// formulas (checked in double, tolerance for the float evaluation with pi = 3.1415927).
TEST (FftWindow, LongWindowsFollowTheirFormulas)
{
    const int32_t L = 1024;
    // Double-precision reference for each window type; i runs from 0 to L - 1.
    auto formula = [L] (int32_t type, int32_t i) {
        const double pi = M_PI;
        switch (type)
        {
            case 1: return std::sin (pi * (i + 1) / (L + 1));
            case 2: return 0.5 * (1.0 - std::cos (2 * pi * (i + 1) / (L + 1)));
            case 3: return 0.54 - 0.46 * std::cos (2 * pi * i / (L - 1));
            case 4: return 0.42 - 0.5 * std::cos (2 * pi * i / (L - 1)) + 0.08 * std::cos (4 * pi * i / (L - 1));
            case 5:
            {
                // Index folded about the centre so both halves match: for L = 1024, i = 1000 gives
                // k = 23, the same as i = 23.
                const int32_t k = i < L / 2 ? i : L - 1 - i;
                return k / ((L - 1) / 2.0);
            }
            case 6:
            {
                const int32_t k = i < L / 2 ? i : L - 1 - i;
                return std::pow (k / ((L - 1) / 2.0), 2.0);
            }
            // Type 0 is the rectangular window and type 7 the all-zero one; any other type also
            // falls here.
            default: return type == 0 ? 1.0 : 0.0;
        }
    };
    for (int32_t type = 0; type <= 7; ++type)
    {
        CqrxfFFT_If* gen = nullptr;
        CqrxfFFT_If* alti = nullptr;
        ASSERT_EQ (CqrxfFFTGen::create (&gen, L, 1, type), 0);
        ASSERT_EQ (CqrxfFFTAltiVec::create (&alti, L, 1, type), 0);
        const float* wg = static_cast<CqrxfFFTGen*> (gen)->getWindow();
        const float* wa = static_cast<CqrxfFFTAltiVec*> (alti)->getWindow();
        for (int32_t i = 0; i < L; ++i)
        {
            ASSERT_NEAR (wg[i], formula (type, i), 2e-6) << "type " << type << " i=" << i;
            // Both back ends must store bit-identical windows, not merely windows close to the
            // formula.
            ASSERT_EQ (wg[i], wa[i]);
        }
        CqrxfFFTGen::destroy (&gen);
        CqrxfFFTAltiVec::destroy (&alti);
    }
}

TEST_F (FftTest, ForwardMatchesDirectDft)
{
    struct Case
    {
        int32_t blockLength, zeroPad, window;
    };
    const Case cases[] = {
        { 4, 1, 0 },
        { 4, 2, 0 },
        { 8, 1, 2 },
        { 8, 4, 3 },
        { 16, 1, 0 },
        { 32, 2, 4 },
        { 64, 1, 1 },
        { 128, 1, 5 },
        { 256, 2, 6 },
        { 512, 1, 0 },
        { 1024, 1, 2 },
        { 1024, 4, 0 },
    };
    uint32_t seed = 1;
    for (const auto& c : cases)
    {
        // n is the full transform length; the spectrum holds n floats, but only blockLength input
        // samples are read.
        const int32_t n = c.blockLength * c.zeroPad;
        const auto x = randomBlock (c.blockLength, seed++);
        std::vector<float> w (static_cast<size_t> (c.blockLength));
        generateWindow (w.data(), c.blockLength, c.window);
        // The reference applies the same float window in double and then zero-pads, which is what
        // the transform is expected to do internally.
        std::vector<double> padded (static_cast<size_t> (n), 0.0);
        for (int32_t i = 0; i < c.blockLength; ++i)
            padded[size_t (i)] = double (x[size_t (i)]) * double (w[size_t (i)]);
        const auto expected = directDft (padded);
        // Tolerance scales with the windowed signal's norm, as fftTolerance explains.
        const double tol = fftTolerance (n, norm2 (padded));

        for (const auto& b : kBackends)
        {
            SCOPED_TRACE (std::string (b.name) + " L=" + std::to_string (c.blockLength) + " P="
                          + std::to_string (c.zeroPad) + " window=" + std::to_string (c.window));
            Fft fft (b, c.blockLength, c.zeroPad, c.window);
            std::vector<float> spectrum (static_cast<size_t> (n), 123.0f); // padding must be cleared
            fft->forward (spectrum.data(), x.data());
            const auto got = bins (b, spectrum);
            double worst = 0.0;
            for (size_t k = 0; k < got.size(); ++k)
                worst = std::max (worst, std::abs (got[k] - expected[k]));
            EXPECT_LE (worst, tol);
        }
    }
}

// Same input, every length up to 2^16: the two layouts hold the same bins.
TEST_F (FftTest, BackendsAgreeBinForBin)
{
    for (int32_t e = 2; e <= 16; ++e)
    {
        const int32_t n = 1 << e;
        SCOPED_TRACE ("N=" + std::to_string (n));
        const auto x = randomBlock (n, uint32_t (100 + e));
        std::vector<float> sp (static_cast<size_t> (n)), sa (static_cast<size_t> (n));
        // Both back ends use window type 4 on identical input, so only their arithmetic order
        // differs.
        Fft gen (kBackends[0], n, 1, 4);
        Fft alti (kBackends[1], n, 1, 4);
        gen->forward (sp.data(), x.data());
        alti->forward (sa.data(), x.data());
        const auto bp = bins (kBackends[0], sp);
        const auto ba = bins (kBackends[1], sa);
        // scale is the largest portable bin magnitude, which makes the bound relative to the
        // spectrum's size.
        double worst = 0.0, scale = 0.0;
        for (size_t k = 0; k < bp.size(); ++k)
        {
            worst = std::max (worst, std::abs (bp[k] - ba[k]));
            scale = std::max (scale, std::abs (bp[k]));
        }
        // Same arithmetic in a different memory order: at most a few roundings apart.
        EXPECT_LE (worst, 8.0 * FLT_EPSILON * scale);
    }
}

TEST_F (FftTest, ImpulseGivesOneInEveryBinAndConstantOnlyDc)
{
    for (const auto& b : kBackends)
        for (int32_t n : { 4, 8, 64, 4096 })
        {
            SCOPED_TRACE (std::string (b.name) + " N=" + std::to_string (n));
            Fft fft (b, n, 1, 0);
            std::vector<float> data (static_cast<size_t> (n), 0.0f);
            data[0] = 1.0f;
            fft->forward (data.data(), data.data()); // in place
            for (const auto& v : bins (b, data))
            {
                // Exact checks: an impulse at index 0 produces no rounding in any bin.
                EXPECT_EQ (v.real(), 1.0);
                EXPECT_EQ (v.imag(), 0.0);
            }
            std::vector<float> ones (static_cast<size_t> (n), 1.0f), spectrum (static_cast<size_t> (n));
            fft->forward (spectrum.data(), ones.data());
            const auto c = bins (b, spectrum);
            // An all-ones block puts n in the DC bin; the tolerance grows with n because that sum
            // is rounded along the way.
            EXPECT_NEAR (c[0].real(), double (n), 1e-6 * n);
            for (size_t k = 1; k < c.size(); ++k)
                EXPECT_NEAR (std::abs (c[k]), 0.0, 1e-5 * std::sqrt (double (n))) << "bin " << k;
        }
}

// inverse(forward(x)) = N x, for every power-of-two length the factory accepts up to 2^16.
TEST_F (FftTest, RoundTripReturnsNTimesTheBlock)
{
    for (const auto& b : kBackends)
        for (int32_t e = 2; e <= 16; ++e)
            for (int32_t zeroPad : { 1, 2 })
            {
                const int32_t L = 1 << e;
                const int32_t n = L * zeroPad;
                SCOPED_TRACE (std::string (b.name) + " L=" + std::to_string (L) + " P=" + std::to_string (zeroPad));
                const auto x = randomBlock (L, uint32_t (e));
                // Copies kept to prove that neither forward nor inverse writes to its source.
                const auto source = x;
                Fft fft (b, L, zeroPad, 0);
                std::vector<float> spectrum (static_cast<size_t> (n));
                fft->forward (spectrum.data(), x.data());
                const auto spectrumCopy = spectrum;
                // Sized to L, not n: only the original block length comes back from the inverse.
                std::vector<float> back (static_cast<size_t> (L), 0.0f);
                fft->inverse (back.data(), spectrum.data());
                EXPECT_EQ (x, source);              // forward leaves src alone
                EXPECT_EQ (spectrum, spectrumCopy); // inverse leaves src alone
                double worst = 0.0;
                for (int32_t i = 0; i < L; ++i)
                    worst = std::max (worst, std::abs (double (back[size_t (i)]) / n - double (x[size_t (i)])));
                EXPECT_LE (worst, 4.0 * FLT_EPSILON * (e + 1)); // |x| <= 1
            }
}

// Below the factory's smallest length (4) the shared kernel and the split layer still work:
// the round trip of every power of two from 2^1, and the split layer's conventions (forward
// gives twice the DFT packed as DC in realp[0] and Nyquist in imagp[0], inverse the plain sum).
TEST (FftKernel, AllLengthsFromTwoRoundTripAndKeepTheSplitConventions)
{
    for (int32_t e = 1; e <= 16; ++e)
    {
        const int32_t n = 1 << e;
        SCOPED_TRACE ("n=" + std::to_string (n));
        const auto x = randomBlock (n, uint32_t (200 + e));
        std::vector<float> table (static_cast<size_t> (fftKernel::twiddleFloatCount (n)));
        // Twiddle storage stays within 5n/4 + 1 floats; for n = 2 that is 3, matching the array
        // below.
        ASSERT_LE (int32_t (table.size()), 5 * n / 4 + 1);
        fftKernel::computeTwiddles (table.data(), n);

        auto data = x;
        fftKernel::realForwardInterleaved (data.data(), n, table.data());
        const auto interleavedSpectrum = data;
        fftKernel::realInverseInterleaved (data.data(), n, table.data());
        for (int32_t i = 0; i < n; ++i)
            ASSERT_NEAR (data[size_t (i)] / (n / 2), x[size_t (i)], 4.0 * FLT_EPSILON * (e + 1));

        FftSplitSetup* setup = createFftSplitSetup (e);
        std::vector<float> re (static_cast<size_t> (n / 2)), im (static_cast<size_t> (n / 2)), out (static_cast<size_t> (n));
        fftSplitFromInterleaved (x.data(), re.data(), im.data(), n / 2);
        fftSplitReal (setup, re.data(), im.data(), e, kFftSplitForward);
        for (int32_t k = 0; k < n / 2; ++k)
        {
            // Exact equality: the split layer's forward must be exactly twice the interleaved
            // kernel's output, packing included.
            ASSERT_EQ (re[size_t (k)], 2.0f * interleavedSpectrum[size_t (2 * k)]);
            ASSERT_EQ (im[size_t (k)], 2.0f * interleavedSpectrum[size_t (2 * k + 1)]);
        }
        fftSplitReal (setup, re.data(), im.data(), e, kFftSplitInverse);
        fftInterleavedFromSplit (re.data(), im.data(), out.data(), n / 2);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_NEAR (out[size_t (i)] / (2 * n), x[size_t (i)], 4.0 * FLT_EPSILON * (e + 1));
        destroyFftSplitSetup (setup);
    }

    // n = 2: bin 0 = x0 + x1, bin 1 = x0 - x1, exactly.
    float two[2] = { 0.75f, 0.25f };
    // Three floats, the bound checked above for n = 2.
    float table[3];
    fftKernel::computeTwiddles (table, 2);
    fftKernel::realForwardInterleaved (two, 2, table);
    // 0.75 + 0.25 and 0.75 - 0.25 are exact in float, so exact equality holds.
    EXPECT_EQ (two[0], 1.0f);
    EXPECT_EQ (two[1], 0.5f);
}

TEST_F (FftTest, ZeroAndUnknownWindowsGiveAZeroSpectrum)
{
    for (const auto& b : kBackends)
        for (int32_t window : { 7, 8, -1 })
        {
            SCOPED_TRACE (std::string (b.name) + " window " + std::to_string (window));
            Fft fft (b, 64, 2, window);
            const auto x = randomBlock (64, 5);
            // Prefilled with 1.0 so a bin the forward transform does not write would fail the
            // check.
            std::vector<float> spectrum (128, 1.0f);
            fft->forward (spectrum.data(), x.data());
            for (float v : spectrum)
                ASSERT_EQ (v, 0.0f);
        }
}

// An allocation failure at any point of building passes std::bad_alloc on, leaves no
// transform behind and leaks nothing (the leak checker runs at exit).
int gAllocationsLeft = 0;
// Lets gAllocationsLeft calls succeed, then returns null: with 2 allowed, calls one and two get
// memory and the third gets null. The alignment argument is ignored.
void* failingAllocate (int32_t size, int32_t)
{
    if (gAllocationsLeft-- <= 0)
        return nullptr;
    return std::malloc (size_t (size));
}

TEST_F (FftTest, AllocationFailureWhileBuildingThrowsAndLeaksNothing)
{
    // Saved so the process-wide hook can be restored on every path, including after a thrown
    // bad_alloc.
    const auto savedHook = allocationHook;
    for (const auto& b : kBackends)
    {
        bool built = false;
        // Each pass lets one more allocation succeed, so failure is tried at every allocation
        // point in turn until a build completes; 12 passes must be enough.
        for (int allowed = 0; allowed < 12 && ! built; ++allowed)
        {
            gAllocationsLeft = allowed;
            allocationHook = &failingAllocate;
            CqrxfFFT_If* fft = nullptr;
            try
            {
                EXPECT_EQ (b.create (&fft, 256, 2, 2), dspResult::success);
                built = true;
                // Restored as soon as create succeeds, so the checks and destroy below run with
                // normal allocation.
                allocationHook = savedHook;
                EXPECT_NE (fft, nullptr);
                b.destroy (&fft);
            }
            catch (const std::bad_alloc&)
            {
                // After a bad_alloc, the out pointer must still be null, so no half-built
                // transform escapes.
                EXPECT_EQ (fft, nullptr) << b.name << " allowed=" << allowed;
            }
            allocationHook = savedHook;
        }
        // Fails if 12 allowed allocations never suffice, which would mean the later failure points
        // went untested.
        EXPECT_TRUE (built) << b.name;
    }
}
} // namespace
