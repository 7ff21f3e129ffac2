#pragma once

#include <cstdint>

namespace qMetering
{

// Coefficients of the two-stage K-weighting filter (high shelf, then high pass), both
// biquads with single-precision coefficients and state:
//   c[0..2] stage-1 numerator b0 b1 b2, c[3..5] stage-2 numerator,
//   c[6], c[7] stage-1 -a1 -a2,          c[8], c[9] stage-2 -a1 -a2.
struct KWeightingCoefficients
{
    float c[10];
};

// Computed in double from the sample rate and rounded to float; at exactly 48000 Hz the
// published table (rounded to float) is returned instead of the formulas.
KWeightingCoefficients computeKWeightingCoefficients (int32_t sampleRate);

// The formulas alone, for any rate (48000 included): what the table above is checked against.
KWeightingCoefficients computeKWeightingCoefficientsFromFormulas (double sampleRate);

// Per-channel filter state, one float per channel each: stage 1 (z1, z2), stage 2's last two
// inputs (u1, u2) and last two outputs (v1, v2).
struct KWeightingState
{
    float* z1;
    float* z2;
    float* u1;
    float* u2;
    float* v1;
    float* v2;
};

// Filters numFrames samples of every channel in place, state carried over. Per sample:
//   stage 1, direct form II:  w = (x + c7*z2) + c6*z1;  y = (c2*z2 + c1*z1) + c0*w;  z2 = z1; z1 = w
//   stage 2, direct form I:   d = (c5*u2 + c4*u1) + c3*y;  y' = (d + c9*v2) + c8*v1;
//                             u2 = u1; u1 = y; v2 = v1; v1 = y'
// Stage 2 is the high pass: its poles sit so close to DC that a direct-form-II state would
// hold a DC input about 40000 times amplified, and its rounding errors would come out as
// low-frequency signal (a DC offset read as loudness). Applying its zeros first keeps every
// state value at the level of the signal, and a constant input cancels exactly. The sums
// add the older terms first, which shortens the serial chain through the newest state.
// The recursion is serial per channel, so the fast kernels run channels side by side;
// all kernels give bit-identical results (same operations in the same order).
void kWeightingFilterPlanar (const KWeightingCoefficients& k, KWeightingState state,
                             float* const* channels, int32_t numChannels, int32_t numFrames);

// Interleaved block of numFrames frames of numChannels samples, in place.
void kWeightingFilterInterleaved (const KWeightingCoefficients& k, KWeightingState state,
                                  float* samples, int32_t numChannels, int32_t numFrames);

// The plain per-channel loop: the reference the fast kernels are tested against.
void kWeightingFilterPlanarReference (const KWeightingCoefficients& k, KWeightingState state,
                                      float* const* channels, int32_t numChannels, int32_t numFrames);

} // namespace qMetering

namespace qMetering
{
// The shared loudness front end's kernel: filters numFrames samples of every channel from
// in to out, adding the anti-denormal noise on the way in (sample i of the call gets
// noise[(noiseStart + i) & 511]), and adds the square of every output sample, formed in
// double, to energies[ch] in sample order. The filter steps are those of
// kWeightingFilterPlanar, in the same order; both kernels of the table give bit-identical
// results.
using KWeightingEnergyKernel = void (*) (const KWeightingCoefficients& k, KWeightingState state,
                                         const float* const* in, float* const* out, int32_t numChannels,
                                         int32_t numFrames, const float* noise, int32_t noiseStart,
                                         double* energies);

struct KWeightingEnergyKernels
{
    KWeightingEnergyKernel reference;  // channel by channel, sample by sample
    KWeightingEnergyKernel vectorised; // eight channels side by side
};

const KWeightingEnergyKernels& getKWeightingEnergyKernels();

constexpr int32_t kAntiDenormalNoiseSize = 512;
} // namespace qMetering
