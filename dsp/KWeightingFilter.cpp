#include "dsp/KWeightingFilter.h"

#include <cmath>

namespace qMetering
{
namespace
{
// Both tangent arguments are pi * f0 with pi in single precision, as the published
// design does it.
constexpr double shelfArgument = 5284.0787256905105;    // pi * 1681.974450955533 Hz
constexpr double highPassArgument = 119.80611847921479; // pi * 38.13547087602444 Hz
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfVh = 1.584864701130855;
constexpr double shelfVb = 1.258720930232562;
constexpr double highPassQ = 0.5003270373238773;

// The ITU-R BS.1770 table for 48 kHz, rounded to float.
constexpr KWeightingCoefficients published48k = { {
    1.53512485958697f, -2.69169618940638f, 1.19839281085285f, // stage 1 b0 b1 b2
    1.0f, -2.0f, 1.0f,                                        // stage 2 b0 b1 b2
    1.69065929318241f, -0.73248077421585f,                    // stage 1 -a1 -a2
    1.99004745483398f, -0.99007225036621f                     // stage 2 -a1 -a2
} };
} // namespace

KWeightingCoefficients computeKWeightingCoefficientsFromFormulas (double sampleRate)
{
    KWeightingCoefficients k {};

    const double ks = std::tan (shelfArgument / sampleRate);
    const double a0s = ks * ks + ks / shelfQ + 1.0;
    k.c[0] = float ((ks * ks + shelfVb * ks / shelfQ + shelfVh) / a0s);
    k.c[1] = float (2.0 * (ks * ks - shelfVh) / a0s);
    k.c[2] = float ((ks * ks - shelfVb * ks / shelfQ + shelfVh) / a0s);
    k.c[6] = float (-(2.0 * (ks * ks - 1.0) / a0s));
    k.c[7] = float (-((ks * ks - ks / shelfQ + 1.0) / a0s));

    const double kh = std::tan (highPassArgument / sampleRate);
    const double a0h = kh * kh + kh / highPassQ + 1.0;
    k.c[3] = 1.0f;
    k.c[4] = -2.0f;
    k.c[5] = 1.0f;
    k.c[8] = float (-(2.0 * (kh * kh - 1.0) / a0h));
    k.c[9] = float (-((kh * kh - kh / highPassQ + 1.0) / a0h));
    return k;
}

KWeightingCoefficients computeKWeightingCoefficients (int32_t sampleRate)
{
    if (sampleRate == 48000)
        return published48k;
    return computeKWeightingCoefficientsFromFormulas (double (sampleRate));
}

namespace
{
inline void setLane (float& v, int, float x) { v = x; }
inline float getLane (float v, int) { return v; }
template <class V>
inline void setLane (V& v, int lane, float x)
{
    v[lane] = x;
}
template <class V>
inline float getLane (const V& v, int lane)
{
    return v[lane];
}

// The filter's state in registers: V is float (one channel) or a vector of floats (a channel
// per lane). Every kernel runs its samples through step, so all of them do the same float
// operations in the same order and give bit-identical results.
template <class V>
struct Recursion
{
    V z1 {}, z2 {}, u1 {}, u2 {}, v1 {}, v2 {};

    void load (const KWeightingState& s, int lane, int32_t channel)
    {
        setLane (z1, lane, s.z1[channel]);
        setLane (z2, lane, s.z2[channel]);
        setLane (u1, lane, s.u1[channel]);
        setLane (u2, lane, s.u2[channel]);
        setLane (v1, lane, s.v1[channel]);
        setLane (v2, lane, s.v2[channel]);
    }

    void store (const KWeightingState& s, int lane, int32_t channel) const
    {
        s.z1[channel] = getLane (z1, lane);
        s.z2[channel] = getLane (z2, lane);
        s.u1[channel] = getLane (u1, lane);
        s.u2[channel] = getLane (u2, lane);
        s.v1[channel] = getLane (v1, lane);
        s.v2[channel] = getLane (v2, lane);
    }

    // One sample through both stages; c[0..9] are the coefficients, of type V or float. The
    // result is the new v1 (by reference: a wide vector is not passed by value).
    template <class Coefficients>
    inline __attribute__ ((always_inline)) const V& step (const Coefficients& c, const V& x)
    {
        const V w = (x + c[7] * z2) + c[6] * z1;
        const V y = (c[2] * z2 + c[1] * z1) + c[0] * w;
        z2 = z1;
        z1 = w;
        const V d = (c[5] * u2 + c[4] * u1) + c[3] * y;
        const V out = (d + c[9] * v2) + c[8] * v1;
        u2 = u1;
        u1 = y;
        v2 = v1;
        v1 = out;
        return v1;
    }
};
} // namespace

void kWeightingFilterPlanarReference (const KWeightingCoefficients& k, KWeightingState s,
                                      float* const* channels, int32_t numChannels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        Recursion<float> r;
        r.load (s, 0, ch);
        float* x = channels[ch];
        for (int32_t i = 0; i < numFrames; ++i)
            x[i] = r.step (k.c, x[i]);
        r.store (s, 0, ch);
    }
}

namespace
{
// Four channels side by side, one per lane: the same float operations in the same order
// as the reference, so the results are bit-identical.
typedef float v4f __attribute__ ((vector_size (16)));

struct Lanes
{
    v4f c[10];
};

Lanes broadcast (const KWeightingCoefficients& k)
{
    Lanes l;
    for (int i = 0; i < 10; ++i)
        l.c[i] = v4f {} + k.c[i];
    return l;
}

// Filters up to four channels whose samples are at base[lane] + i * stride. Unused lanes
// read zeros and write to a sink: never their own output, which would chain every frame
// to the previous one through memory.
inline void filterFourLanes (const Lanes& l, KWeightingState s, int32_t firstChannel, int32_t lanesUsed,
                             float* const base[4], int32_t stride, int32_t numFrames)
{
    Recursion<v4f> r;
    for (int32_t lane = 0; lane < lanesUsed; ++lane)
        r.load (s, lane, firstChannel + lane);

    static const float zero = 0.0f;
    float sink[3];
    const float* in[4];
    float* out[4];
    int32_t step[4];
    for (int32_t lane = 0; lane < 4; ++lane)
    {
        const bool used = lane < lanesUsed;
        in[lane] = used ? base[lane] : &zero;
        out[lane] = used ? base[lane] : &sink[lane - 1];
        step[lane] = used ? stride : 0;
    }

    for (int32_t i = 0; i < numFrames; ++i)
    {
        const v4f result = r.step (l.c, v4f { *in[0], *in[1], *in[2], *in[3] });
        for (int32_t lane = 0; lane < 4; ++lane)
        {
            *out[lane] = result[lane];
            in[lane] += step[lane];
            out[lane] += step[lane];
        }
    }

    for (int32_t lane = 0; lane < lanesUsed; ++lane)
        r.store (s, lane, firstChannel + lane);
}

// Channels in groups of four lanes; firstSample(ch) is where channel ch starts, stride the
// distance between its samples (1 planar, numChannels interleaved).
template <class FirstSample>
void filterInGroupsOfFour (const KWeightingCoefficients& k, KWeightingState s, int32_t numChannels,
                           int32_t numFrames, int32_t stride, FirstSample firstSample)
{
    const Lanes l = broadcast (k);
    for (int32_t first = 0; first < numChannels; first += 4)
    {
        const int32_t used = numChannels - first < 4 ? numChannels - first : 4;
        float* base[4] = {};
        for (int32_t lane = 0; lane < used; ++lane)
            base[lane] = firstSample (first + lane);
        filterFourLanes (l, s, first, used, base, stride, numFrames);
    }
}
} // namespace

void kWeightingFilterPlanar (const KWeightingCoefficients& k, KWeightingState s,
                             float* const* channels, int32_t numChannels, int32_t numFrames)
{
    if (numChannels == 1 || numFrames < 1)
    {
        kWeightingFilterPlanarReference (k, s, channels, numChannels, numFrames);
        return;
    }
    filterInGroupsOfFour (k, s, numChannels, numFrames, 1, [channels] (int32_t ch) { return channels[ch]; });
}

void kWeightingFilterInterleaved (const KWeightingCoefficients& k, KWeightingState s,
                                  float* samples, int32_t numChannels, int32_t numFrames)
{
    if (numChannels < 1 || numFrames < 1)
        return;
    filterInGroupsOfFour (k, s, numChannels, numFrames, numChannels,
                          [samples] (int32_t ch) { return samples + ch; });
}

} // namespace qMetering

// ---------------------------------------------------------------------------------------
// The fused front-end kernel: the plain filter's operations in the plain filter's order (a
// constant input settles into a rounding pattern that any other order changes, and with it
// the reading). Products stay rounded as written (no fused multiply-adds, see
// dsp/CMakeLists.txt): the AVX2 build gives the reference's results bit for bit.

namespace qMetering
{
namespace
{
void kWeightingEnergyReference (const KWeightingCoefficients& k, KWeightingState s, const float* const* in,
                                float* const* out, int32_t numChannels, int32_t numFrames, const float* noise,
                                int32_t noiseStart, double* energies)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        Recursion<float> r;
        r.load (s, 0, ch);
        const float* x = in[ch];
        float* y = out[ch];
        double e = energies[ch];
        for (int32_t i = 0; i < numFrames; ++i)
        {
            const float result = r.step (k.c, x[i] + noise[(noiseStart + i) & (kAntiDenormalNoiseSize - 1)]);
            y[i] = result;
            const double square = double (result);
            e += square * square;
        }
        energies[ch] = e;
        r.store (s, 0, ch);
    }
}

typedef float v8f __attribute__ ((vector_size (32)));
typedef double v4d __attribute__ ((vector_size (32)));

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
#define KELVANE_KW_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define KELVANE_KW_CLONES
#endif

// Used channels (1 to 8) side by side, one per lane; the other lanes filter zeros and are
// never read or stored.
template <int Used>
inline __attribute__ ((always_inline)) void kWeightingEnergyLanes (const KWeightingCoefficients& k, KWeightingState s,
                                                                   const float* const* in, float* const* out, int32_t first,
                                                                   int32_t numFrames, const float* noise, int32_t noiseStart,
                                                                   double* energies)
{
    v8f c[10];
    for (int i = 0; i < 10; ++i)
        c[i] = v8f {} + k.c[i];
    Recursion<v8f> r;
    v4d e0 = {}, e1 = {};
    const float* x[Used];
    float* y[Used];
    for (int lane = 0; lane < Used; ++lane)
    {
        r.load (s, lane, first + lane);
        if (lane < 4)
            e0[lane] = energies[first + lane];
        else
            e1[lane - 4] = energies[first + lane];
        x[lane] = in[first + lane];
        y[lane] = out[first + lane];
    }
    const int32_t mask = kAntiDenormalNoiseSize - 1;
    for (int32_t i = 0; i < numFrames; ++i)
    {
        v8f input = {};
        for (int lane = 0; lane < Used; ++lane)
            input[lane] = x[lane][i];
        const v8f result = r.step (c, input + noise[(noiseStart + i) & mask]);
        for (int lane = 0; lane < Used; ++lane)
            y[lane][i] = result[lane];
        const v4d lo = __builtin_convertvector(__builtin_shufflevector (result, result, 0, 1, 2, 3), v4d);
        e0 += lo * lo;
        if constexpr (Used > 4)
        {
            const v4d hi = __builtin_convertvector(__builtin_shufflevector (result, result, 4, 5, 6, 7), v4d);
            e1 += hi * hi;
        }
    }
    for (int lane = 0; lane < Used; ++lane)
    {
        r.store (s, lane, first + lane);
        energies[first + lane] = lane < 4 ? e0[lane] : e1[lane - 4];
    }
}

KELVANE_KW_CLONES
void kWeightingEnergyGroup (const KWeightingCoefficients& k, KWeightingState s, const float* const* in,
                            float* const* out, int32_t first, int32_t used, int32_t numFrames, const float* noise,
                            int32_t noiseStart, double* energies)
{
    switch (used)
    {
        case 1: kWeightingEnergyLanes<1> (k, s, in, out, first, numFrames, noise, noiseStart, energies); break;
        case 2: kWeightingEnergyLanes<2> (k, s, in, out, first, numFrames, noise, noiseStart, energies); break;
        case 3: kWeightingEnergyLanes<3> (k, s, in, out, first, numFrames, noise, noiseStart, energies); break;
        case 4: kWeightingEnergyLanes<4> (k, s, in, out, first, numFrames, noise, noiseStart, energies); break;
        case 5: kWeightingEnergyLanes<5> (k, s, in, out, first, numFrames, noise, noiseStart, energies); break;
        case 6: kWeightingEnergyLanes<6> (k, s, in, out, first, numFrames, noise, noiseStart, energies); break;
        case 7: kWeightingEnergyLanes<7> (k, s, in, out, first, numFrames, noise, noiseStart, energies); break;
        default: kWeightingEnergyLanes<8> (k, s, in, out, first, numFrames, noise, noiseStart, energies); break;
    }
}

void kWeightingEnergyVectorised (const KWeightingCoefficients& k, KWeightingState s, const float* const* in,
                                 float* const* out, int32_t numChannels, int32_t numFrames, const float* noise,
                                 int32_t noiseStart, double* energies)
{
    if (numFrames < 1)
        return;
    for (int32_t first = 0; first < numChannels; first += 8)
        kWeightingEnergyGroup (k, s, in, out, first, numChannels - first < 8 ? numChannels - first : 8, numFrames,
                               noise, noiseStart, energies);
}
} // namespace

const KWeightingEnergyKernels& getKWeightingEnergyKernels()
{
    static const KWeightingEnergyKernels kernels { &kWeightingEnergyReference, &kWeightingEnergyVectorised };
    return kernels;
}
} // namespace qMetering
