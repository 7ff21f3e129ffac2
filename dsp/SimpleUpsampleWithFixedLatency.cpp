// Every product stays rounded as written (no fused multiply-adds, see dsp/CMakeLists.txt):
// the vectorised kernel's results must not depend on the processor it runs on.

#include "dsp/SimpleUpsampleWithFixedLatency.h"

#include "dsp/VectorFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace upsamplingFilters
{
// Factor 4: windowed sinc, cut-off at half the input rate, three-term cosine window
// (0.052 at the ends). Factor 6: equiripple-style low-pass of the same length.
// Both symmetric about 47.5; every phase has a DC gain close to 1.
const double kTapsFactor4[kNumTaps] = {
    -0.00053721231289999998,
    -0.0018855007597747744,
    -0.0025180773741319239,
    -0.0013241085152170926,
    0.0016245233476128509,
    0.0046980407502493736,
    0.0055258690018208812,
    0.0026541900083878805,
    -0.0030435555344746823,
    -0.0083463310833339979,
    -0.0094079011613185815,
    -0.0043640673742616227,
    0.0048599370291641771,
    0.013004762207105643,
    0.014355125691328668,
    0.0065401422659601286,
    -0.0071712669001459005,
    -0.018932862397480602,
    -0.020656270908439651,
    -0.0093163071808371155,
    0.010127248424711841,
    0.026539322489402075,
    0.028775395183867326,
    0.012912165036935683,
    -0.013978735607017782,
    -0.036523301516961773,
    -0.039523143517504605,
    -0.017718788433844349,
    0.019187196881224628,
    0.050199900362052366,
    0.054465941767017391,
    0.024516127715376489,
    -0.026694902735132114,
    -0.070355603944243492,
    -0.077051709560639448,
    -0.035092564551251738,
    0.038776059655947312,
    0.10407502513427476,
    0.11659666772782529,
    0.054635416114901053,
    -0.062587227124661568,
    -0.1759805084567288,
    -0.20964244223438613,
    -0.10683952801047805,
    0.1380935848,
    0.46859425380000003,
    0.78305214879999996,
    0.97433497300000005,
    0.97433497300000005,
    0.78305214879999996,
    0.46859425380000003,
    0.1380935848,
    -0.10683952801047805,
    -0.20964244223438613,
    -0.1759805084567288,
    -0.062587227124661568,
    0.054635416114901053,
    0.11659666772782529,
    0.10407502513427476,
    0.038776059655947312,
    -0.035092564551251738,
    -0.077051709560639448,
    -0.070355603944243492,
    -0.026694902735132114,
    0.024516127715376489,
    0.054465941767017391,
    0.050199900362052366,
    0.019187196881224628,
    -0.017718788433844349,
    -0.039523143517504605,
    -0.036523301516961773,
    -0.013978735607017782,
    0.012912165036935683,
    0.028775395183867326,
    0.026539322489402075,
    0.010127248424711841,
    -0.0093163071808371155,
    -0.020656270908439651,
    -0.018932862397480602,
    -0.0071712669001459005,
    0.0065401422659601286,
    0.014355125691328668,
    0.013004762207105643,
    0.0048599370291641771,
    -0.0043640673742616227,
    -0.0094079011613185815,
    -0.0083463310833339979,
    -0.0030435555344746823,
    0.0026541900083878805,
    0.0055258690018208812,
    0.0046980407502493736,
    0.0016245233476128509,
    -0.0013241085152170926,
    -0.0025180773741319239,
    -0.0018855007597747744,
    -0.00053721231289999998,
};

const double kTapsFactor6[kNumTaps] = {
    0.0029229943050010877,
    -0.001481569292332762,
    -0.0043138050727759888,
    -0.0053680991982788051,
    -0.0048024666071686661,
    0.00010394215650030226,
    0.0022370131256523144,
    0.0071238826409309522,
    0.010630263770762632,
    0.010586558173347138,
    0.0064643753544228796,
    -0.00033039220270543728,
    -0.0079469612519942265,
    -0.014345923163486601,
    -0.017773461749876068,
    -0.017331356358554921,
    -0.012113388614702791,
    -0.0016943459111797578,
    0.012157327077517209,
    0.02578829217383698,
    0.034514757549784586,
    0.033880837525931941,
    0.022391548150115691,
    0.0023344779088379126,
    -0.021674654283591322,
    -0.043428383750850647,
    -0.056581958231121665,
    -0.056468691173277304,
    -0.040379331688408203,
    -0.0089883618528614519,
    0.031862684734503328,
    0.072005935985898745,
    0.099148521940305656,
    0.10195442984546048,
    0.074742178467054096,
    0.019896824712552191,
    -0.052709985764628625,
    -0.12667885739337895,
    -0.18184198194837192,
    -0.19837471487333549,
    -0.15999049966157775,
    -0.058221940274845493,
    0.10325387302124654,
    0.30812162499964463,
    0.52293348689999963,
    0.73054501289999974,
    0.89115278239999818,
    0.97870250449999774,
    0.97870250449999774,
    0.89115278239999818,
    0.73054501289999974,
    0.52293348689999963,
    0.30812162499964463,
    0.10325387302124654,
    -0.058221940274845493,
    -0.15999049966157775,
    -0.19837471487333549,
    -0.18184198194837192,
    -0.12667885739337895,
    -0.052709985764628625,
    0.019896824712552191,
    0.074742178467054096,
    0.10195442984546048,
    0.099148521940305656,
    0.072005935985898745,
    0.031862684734503328,
    -0.0089883618528614519,
    -0.040379331688408203,
    -0.056468691173277304,
    -0.056581958231121665,
    -0.043428383750850647,
    -0.021674654283591322,
    0.0023344779088379126,
    0.022391548150115691,
    0.033880837525931941,
    0.034514757549784586,
    0.02578829217383698,
    0.012157327077517209,
    -0.0016943459111797578,
    -0.012113388614702791,
    -0.017331356358554921,
    -0.017773461749876068,
    -0.014345923163486601,
    -0.0079469612519942265,
    -0.00033039220270543728,
    0.0064643753544228796,
    0.010586558173347138,
    0.010630263770762632,
    0.0071238826409309522,
    0.0022370131256523144,
    0.00010394215650030226,
    -0.0048024666071686661,
    -0.0053680991982788051,
    -0.0043138050727759888,
    -0.001481569292332762,
    0.0029229943050010877,
};

namespace
{
// What belongs to factor 4 and to factor 6; empty (zero, null) for any other factor.
template <class T>
T byFactor (int32_t factor, T forFour, T forSix)
{
    return factor == 4 ? forFour : factor == 6 ? forSix
                                               : T {};
}
} // namespace

int32_t tapsPerPhaseFor (int32_t factor)
{
    return byFactor (factor, 24, 16);
}

bool splitIntoPhases (int32_t factor, float* const* phases)
{
    const double* taps = byFactor<const double*> (factor, kTapsFactor4, kTapsFactor6);
    if (taps == nullptr)
        return false;
    for (int32_t k = 0; k < kNumTaps; ++k)
        phases[k % factor][k / factor] = static_cast<float> (taps[k]);
    return true;
}

void makeLaneTable (int32_t factor, const float* const* phases, float* lanes)
{
    const int32_t taps = tapsPerPhaseFor (factor);
    for (int32_t k = 0; k < taps; ++k)
        for (int32_t p = 0; p < factor; ++p)
            lanes[k * factor + p] = phases[factor - 1 - p][k];
}

namespace
{
// One upsampled sample of the reference kernels: T products of a phase and the history
// from `first` on, summed in k order.
template <int T>
inline float referenceSample (const float* phase, const float* first)
{
    float sum = 0.0f;
    for (int32_t k = 0; k < T; ++k)
        sum += phase[k] * first[k];
    return sum;
}

template <int F, int T>
void referenceKernel (const float* history, int32_t numFrames, const float* const* phases, const float*, float* out)
{
    for (int32_t p = 0; p < F; ++p)
    {
        const float* phase = phases[F - 1 - p];
        for (int32_t j = 0; j < numFrames; ++j)
            out[j * F + p] = referenceSample<T> (phase, history + j);
    }
}

// GCC's generic vectors: eight lanes, split into two SSE registers where AVX is missing.
typedef float Lanes8 __attribute__ ((vector_size (32)));

// All F phases of the frames from `first` on, summed in k order: eight consecutive frames
// with Frames = Lanes8 (each phase keeps one accumulator over them, so one unaligned load of
// the history feeds all F phases), one frame with Frames = float (the scalar tails). The
// coefficients are the lane table's, as floats or each spread over a whole register (an
// array: taken as a pointer, it keeps the compiler from unrolling the SSE build's loop).
template <int F, int T, class Frames, class Coefficients>
inline __attribute__ ((always_inline)) void sumFrames (const float* first, const Coefficients& lanes, Frames (&acc)[F])
{
    for (int p = 0; p < F; ++p)
        acc[p] = Frames {};
    for (int k = 0; k < T; ++k)
    {
        Frames x;
        std::memcpy (&x, first + k, sizeof x);
        for (int p = 0; p < F; ++p)
            acc[p] += x * lanes[k * F + p];
    }
}

// Eight frames per pass, the accumulators then written out frame by frame; the scalar tail
// frame by frame.
template <int F, int T, bool Rectify>
inline __attribute__ ((always_inline)) void vectorisedBody (const float* history, int32_t numFrames, const float* lanes,
                                                            float* out)
{
    int32_t j = 0;
    for (; j + 8 <= numFrames; j += 8)
    {
        Lanes8 acc[F];
        sumFrames<F, T> (history + j, lanes, acc);
        float* o = out + j * F;
        for (int b = 0; b < 8; ++b)
            for (int p = 0; p < F; ++p)
                o[b * F + p] = Rectify ? std::fabs (acc[p][b]) : acc[p][b];
    }
    for (; j < numFrames; ++j)
    {
        float acc[F];
        sumFrames<F, T> (history + j, lanes, acc);
        for (int p = 0; p < F; ++p)
            out[j * F + p] = Rectify ? std::fabs (acc[p]) : acc[p];
    }
}

// On x86-64 the loader picks an AVX2 build of the kernel where the processor has it. Not
// under ThreadSanitizer: the loader runs the resolver before the sanitizer has started.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
#define KELVANE_FIR_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define KELVANE_FIR_CLONES
#endif

KELVANE_FIR_CLONES
void vectorisedKernel4 (const float* history, int32_t numFrames, const float* const*, const float* lanes, float* out)
{
    vectorisedBody<4, 24, false> (history, numFrames, lanes, out);
}

KELVANE_FIR_CLONES
void vectorisedKernel6 (const float* history, int32_t numFrames, const float* const*, const float* lanes, float* out)
{
    vectorisedBody<6, 16, false> (history, numFrames, lanes, out);
}

// The same with the magnitudes written, for the detectors: rectifying while the samples are
// still in registers saves a pass over the upsampled block.
KELVANE_FIR_CLONES
void rectifyingKernel4 (const float* history, int32_t numFrames, const float* const*, const float* lanes, float* out)
{
    vectorisedBody<4, 24, true> (history, numFrames, lanes, out);
}

KELVANE_FIR_CLONES
void rectifyingKernel6 (const float* history, int32_t numFrames, const float* const*, const float* lanes, float* out)
{
    vectorisedBody<6, 16, true> (history, numFrames, lanes, out);
}
} // namespace

namespace
{
// Peak scans. The reference forms every upsampled sample as referenceKernel does.
template <int F, int T>
float referencePeakScan (const float* history, int32_t numFrames, const float* const* phases, const float*,
                         float threshold, bool* reaches)
{
    float best = -std::numeric_limits<float>::infinity();
    bool reached = false;
    for (int32_t p = 0; p < F; ++p)
    {
        const float* phase = phases[F - 1 - p];
        for (int32_t j = 0; j < numFrames; ++j)
        {
            const float magnitude = std::fabs (referenceSample<T> (phase, history + j));
            best = magnitude > best ? magnitude : best;
            reached = reached || ! (threshold > magnitude);
        }
    }
    *reaches = reached;
    return best;
}

typedef int32_t Ints8 __attribute__ ((vector_size (32)));

template <int F, int T>
inline __attribute__ ((always_inline)) float vectorisedPeakBody (const float* history, int32_t numFrames,
                                                                 const float* lanes, float threshold, bool* reaches)
{
    const float negInf = -std::numeric_limits<float>::infinity();
    Lanes8 best = Lanes8 {} + negInf;
    const Lanes8 limit = Lanes8 {} + threshold;
    const Ints8 magnitudeBits = Ints8 {} + 0x7fffffff;
    Ints8 reached = Ints8 {};
    // Every coefficient spread over a whole register once per call, so that the products
    // take it straight from memory instead of broadcasting it for every eight frames.
    Lanes8 spread[T * F];
    for (int i = 0; i < T * F; ++i)
        spread[i] = Lanes8 {} + lanes[i];
    int32_t j = 0;
    for (; j + 8 <= numFrames; j += 8)
    {
        Lanes8 acc[F];
        sumFrames<F, T> (history + j, spread, acc);
        for (int p = 0; p < F; ++p)
        {
            const Lanes8 magnitude = (Lanes8) ((Ints8) acc[p] & magnitudeBits);
            best = magnitude > best ? magnitude : best;
            reached |= ~(limit > magnitude);
        }
    }
    float result = negInf;
    bool any = false;
    for (int lane = 0; lane < 8; ++lane)
    {
        result = best[lane] > result ? best[lane] : result;
        any = any || reached[lane] != 0;
    }
    for (; j < numFrames; ++j)
    {
        float acc[F];
        sumFrames<F, T> (history + j, lanes, acc);
        for (int p = 0; p < F; ++p)
        {
            const float magnitude = std::fabs (acc[p]);
            result = magnitude > result ? magnitude : result;
            any = any || ! (threshold > magnitude);
        }
    }
    *reaches = any;
    return result;
}

bool referenceInputMagnitude (const float* x, int32_t n, float* largest)
{
    float m = 0.0f;
    bool finite = true;
    for (int32_t i = 0; i < n; ++i)
    {
        const float a = std::fabs (x[i]);
        m = a > m ? a : m;
        finite = finite && a <= std::numeric_limits<float>::max();
    }
    *largest = m;
    return finite;
}

KELVANE_FIR_CLONES
bool vectorisedInputMagnitude (const float* x, int32_t n, float* largest)
{
    const Ints8 magnitudeBits = Ints8 {} + 0x7fffffff;
    const Lanes8 largestFinite = Lanes8 {} + std::numeric_limits<float>::max();
    Lanes8 m = Lanes8 {};
    Ints8 bad = Ints8 {};
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Lanes8 v;
        std::memcpy (&v, x + i, sizeof v);
        const Lanes8 a = (Lanes8) ((Ints8) v & magnitudeBits);
        m = a > m ? a : m;
        bad |= ~(a <= largestFinite);
    }
    float result = 0.0f;
    bool finite = true;
    for (int lane = 0; lane < 8; ++lane)
    {
        result = m[lane] > result ? m[lane] : result;
        finite = finite && bad[lane] == 0;
    }
    for (; i < n; ++i)
    {
        const float a = std::fabs (x[i]);
        result = a > result ? a : result;
        finite = finite && a <= std::numeric_limits<float>::max();
    }
    *largest = result;
    return finite;
}

KELVANE_FIR_CLONES
float vectorisedPeakScan4 (const float* history, int32_t numFrames, const float* const*, const float* lanes,
                           float threshold, bool* reaches)
{
    return vectorisedPeakBody<4, 24> (history, numFrames, lanes, threshold, reaches);
}

KELVANE_FIR_CLONES
float vectorisedPeakScan6 (const float* history, int32_t numFrames, const float* const*, const float* lanes,
                           float threshold, bool* reaches)
{
    return vectorisedPeakBody<6, 16> (history, numFrames, lanes, threshold, reaches);
}
} // namespace

PeakScanKernels getPeakScanKernels (int32_t factor)
{
    return byFactor (factor,
                     PeakScanKernels { &referencePeakScan<4, 24>, &vectorisedPeakScan4, &referenceInputMagnitude,
                                       &vectorisedInputMagnitude },
                     PeakScanKernels { &referencePeakScan<6, 16>, &vectorisedPeakScan6, &referenceInputMagnitude,
                                       &vectorisedInputMagnitude });
}

float gainBound (int32_t factor)
{
    const double* taps = byFactor<const double*> (factor, kTapsFactor4, kTapsFactor6);
    if (taps == nullptr)
        return 0.0f;
    double largest = 0.0;
    for (int32_t p = 0; p < factor; ++p)
    {
        double sum = 0.0;
        for (int32_t k = p; k < kNumTaps; k += factor)
            sum += std::fabs (double (static_cast<float> (taps[k])));
        largest = sum > largest ? sum : largest;
    }
    // A float sum of T products is within T * 2^-24 (relative to the sum of magnitudes) of
    // the exact one; 1e-3 is far above that and above the rounding of the bound itself.
    return static_cast<float> (largest * 1.001);
}

PolyphaseKernel getReferenceKernel (int32_t factor)
{
    return byFactor<PolyphaseKernel> (factor, &referenceKernel<4, 24>, &referenceKernel<6, 16>);
}

PolyphaseKernel getVectorisedKernel (int32_t factor)
{
    return byFactor<PolyphaseKernel> (factor, &vectorisedKernel4, &vectorisedKernel6);
}

PolyphaseKernel getRectifyingKernel (int32_t factor)
{
    return byFactor<PolyphaseKernel> (factor, &rectifyingKernel4, &rectifyingKernel6);
}
} // namespace upsamplingFilters

CSimpleUpsampleWithFixedLatency::CSimpleUpsampleWithFixedLatency()
{
    initVectorFunctions (-1);
}

CSimpleUpsampleWithFixedLatency::~CSimpleUpsampleWithFixedLatency() = default;

int32_t CSimpleUpsampleWithFixedLatency::init (int32_t newNumChannels, int32_t newMaxFrames, int32_t newFactor)
{
    using namespace upsamplingFilters;

    kernel = nullptr; // unusable until the factor is known good
    rectifyingKernel = nullptr;
    peakScanKernel = nullptr;
    inputMagnitudeKernel = nullptr;
    // Sizes are 32-bit byte counts: refuse what cannot be sized rather than wrap around.
    if (newNumChannels <= 0 || newMaxFrames < 0 || newMaxFrames > 0x7fffffff / 4 - kMaxHistoryLead)
    {
        numChannels = 0;
        maxFrames = 0;
        return -1;
    }
    numChannels = newNumChannels;
    maxFrames = newMaxFrames;

    history.init (numChannels, maxFrames + kMaxHistoryLead, true);
    phases.init (kNumPhaseArrays, kPhaseLength, true);
    lanes.init (1, kLaneTableSize, true);

    const int32_t taps = tapsPerPhaseFor (newFactor);
    if (taps == 0)
        return -1;

    factor = newFactor;
    tapsPerPhase = taps;
    splitIntoPhases (factor, phases.channels);
    makeLaneTable (factor, phases.channels, lanes.channels[0]);
    halfLength = tapsPerPhase * factor / 2;
    latency = halfLength / factor;
    kernel = getVectorisedKernel (factor);
    rectifyingKernel = getRectifyingKernel (factor);
    peakScanKernel = getPeakScanKernels (factor).vectorised;
    inputMagnitudeKernel = getPeakScanKernels (factor).inputMagnitudeVectorised;
    outputBound = gainBound (factor);
    return 0;
}

template <class PerChannel>
int32_t CSimpleUpsampleWithFixedLatency::walkChannels (const float* const* in, int32_t numFrames, PerChannel&& perChannel)
{
    if (numFrames < 0 || numFrames > maxFrames)
        return 0;

    const int32_t lead = tapsPerPhase - 1;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        float* h = history.channels[ch];
        if (numFrames > 0)
            std::memcpy (h + lead, in[ch], size_t (numFrames) * sizeof (float));
        perChannel (ch, h);
        // The last T-1 samples lead the next block (T floats moved; the history has room).
        std::memmove (h, h + numFrames, size_t (tapsPerPhase) * sizeof (float));
    }
    return factor * numFrames;
}

int32_t CSimpleUpsampleWithFixedLatency::process (const float* const* in, int32_t numFrames, float* const* out)
{
    return run (in, numFrames, out, kernel);
}

int32_t CSimpleUpsampleWithFixedLatency::processMagnitudes (const float* const* in, int32_t numFrames, float* const* out)
{
    return run (in, numFrames, out, rectifyingKernel);
}

int32_t CSimpleUpsampleWithFixedLatency::processPeaks (const float* const* in, int32_t numFrames, float threshold,
                                                       const uint8_t* writeAnyway, float* const* out, float* maxima,
                                                       uint8_t* written, const float* runningPeaks)
{
    using namespace upsamplingFilters;
    if (peakScanKernel == nullptr || rectifyingKernel == nullptr)
        return 0;

    const int32_t lead = tapsPerPhase - 1;
    return walkChannels (in, numFrames, [&] (int32_t ch, float* h) {
        bool write = writeAnyway != nullptr && writeAnyway[ch] != 0;
        if (! write)
        {
            const float peak = runningPeaks != nullptr ? runningPeaks[ch] : -1.0f;
            float largest = 0.0f;
            bool reaches = false;
            for (int32_t start = 0; start < numFrames && ! reaches; start += kPeakScanPart)
            {
                const int32_t length = std::min (kPeakScanPart, numFrames - start);
                // Outputs start .. start+length-1 read history start .. start+length-1+lead.
                float inputLargest = 0.0f;
                if (runningPeaks != nullptr && inputMagnitudeKernel (h + start, length + lead, &inputLargest))
                {
                    // FLT_MIN covers what underflow in the products can add (at most T
                    // steps of the smallest subnormal).
                    const float bound = inputLargest * outputBound + std::numeric_limits<float>::min();
                    // All zero in, all zero out: nothing above a peak of 0 either.
                    if (bound < threshold && (bound < peak || inputLargest == 0.0f))
                        continue;
                }
                bool partReaches = false;
                const float m = peakScanKernel (h + start, length, phases.channels, lanes.channels[0], threshold, &partReaches);
                largest = m > largest ? m : largest;
                reaches = partReaches;
            }
            maxima[ch] = largest;
            write = reaches;
        }
        // The block is still in the history: the magnitudes come from the same samples.
        if (write)
            rectifyingKernel (h, numFrames, phases.channels, lanes.channels[0], out[ch]);
        written[ch] = write ? 1 : 0;
    });
}

int32_t CSimpleUpsampleWithFixedLatency::run (const float* const* in, int32_t numFrames, float* const* out,
                                              upsamplingFilters::PolyphaseKernel fir)
{
    if (fir == nullptr)
        return 0;
    return walkChannels (in, numFrames, [&] (int32_t ch, float* h) {
        fir (h, numFrames, phases.channels, lanes.channels[0], out[ch]);
    });
}
