#pragma once

#include <cstdint>

#include "dsp/VectorFunctions.h"

// Real-to-complex FFT of a block of float samples, zero-padded to the transform length and
// weighted by an analysis window. Clients never name a back end: they create and destroy a
// transform through vectorFunctionTable.createFft / destroyFft (slots 34, 35), and read the
// spectrum through realIndex / imagIndex or unpackSpectrum, because the two back ends order
// the N floats of the spectrum differently:
//   portable (interleaved): [0] DC, [1] Nyquist, [2k] re, [2k+1] im of bin k = 1 ... N/2-1
//   accelerated (split):    [0 ... N/2-1] re with [0] DC, [N/2] Nyquist, [N/2+k] im of bin k
// Bin k is the unnormalised DFT sum_n x[n] e^(-2*pi*i*k*n/N) of the windowed, padded block.
//
// Sizes: blockLength L (a power of two, multiple of 4), zeroPadFactor P (a power of two),
// transform length N = L*P. Window types: 0 rectangular, 1 sine, 2 Hann, 3 Hamming,
// 4 Blackman, 5 triangular, 6 squared triangular, 7 zero (see WindowGenerator.h).
//
// A transform has work arrays: one thread at a time. forward/inverse allocate nothing.
class CqrxfFFT_If
{
public:
    // src holds L samples, dst receives N floats of spectrum; src may equal dst.
    virtual void forward (float* dst, const float* src) = 0;
    // src holds a spectrum of N floats (left unchanged); dst receives the first L samples of
    // N times the inverse DFT, so inverse after forward gives N times the windowed block.
    virtual void inverse (float* dst, const float* src) = 0;
    virtual int32_t createSetup() = 0;
    virtual void destroySetup() = 0;
    virtual void init() = 0;
    virtual ~CqrxfFFT_If() = default;
};

// Largest transform length the factories accept: beyond it the byte sizes of the work
// arrays would no longer fit the allocator's 32-bit size argument.
constexpr int32_t kMaxFftLength = int32_t (1) << 28;

// The size rules shared by both factories: L > 0, L a power of two and a multiple of 4,
// P > 0 a power of two, L*P <= kMaxFftLength.
bool isValidFftSize (int32_t blockLength, int32_t zeroPadFactor);
