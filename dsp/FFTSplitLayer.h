#pragma once

#include <cstdint>

// Our own stand-in for the platform's split-complex real FFT, which the accelerated FFT back
// end was written against. It keeps that routine's conventions, so the back end above it
// follows its original steps unchanged:
//
// - A real block of n = 2^order samples is held as n/2 pairs in two arrays ("split"):
//   realp[j] = x[2j], imagp[j] = x[2j+1] (see fftSplitFromInterleaved).
// - Forward, in place, gives TWICE the DFT (negative exponent) in packed form:
//   realp[0] = 2 X[0], imagp[0] = 2 X[n/2], realp[k] = 2 Re X[k], imagp[k] = 2 Im X[k].
// - Inverse, in place, takes a packed spectrum V and gives sum_k V[k] e^(+2*pi*i*k*j/n)
//   (no scaling) in split form: forward then inverse returns 2n times the block.
//
// It builds on the portable back end's transform kernel (FFTRealKernel.h).
struct FftSplitSetup
{
    int32_t order = 0; // log2 of the real transform length
    float* twiddles = nullptr;
};

// Allocates through dspAllocate (std::bad_alloc on failure); order >= 1.
FftSplitSetup* createFftSplitSetup (int32_t order);
void destroyFftSplitSetup (FftSplitSetup* setup); // null is allowed

constexpr int32_t kFftSplitForward = 1;
constexpr int32_t kFftSplitInverse = -1;

// order must equal the setup's order.
void fftSplitReal (const FftSplitSetup* setup, float* realp, float* imagp, int32_t order, int32_t direction);

// Pairs of interleaved samples to split form and back (numPairs = n/2).
void fftSplitFromInterleaved (const float* interleaved, float* realp, float* imagp, int32_t numPairs);
void fftInterleavedFromSplit (const float* realp, const float* imagp, float* interleaved, int32_t numPairs);
