#pragma once

#include <cstdint>

// The real-to-complex transform shared by both FFT back ends.
//
// A real block of n samples (n a power of two, n >= 2) is viewed as m = n/2 complex pairs
// (x[2j], x[2j+1]) held at re[j*stride] and im[j*stride]: stride 2 with im = re + 1 is the
// interleaved form of the portable back end, stride 1 with two arrays the split form of
// the accelerated one. An m-point complex FFT (bit reversal, one radix-2 stage when the
// order of m is odd, then radix-4 stages) is followed by the split step that turns it into
// the spectrum of the n real samples, in single precision.
//
// Spectrum after realForward (unnormalised DFT with the negative exponent):
//   re[0] = bin 0 (DC), im[0] = bin n/2 (Nyquist), (re[k*stride], im[k*stride]) = bin k,
//   k = 1 ... n/2 - 1.
// realInverse takes that spectrum and gives back n/2 times the block in the same pairs.
namespace fftKernel
{
// Floats of the twiddle table for a transform of n real samples (at most 5n/4 + 1).
int32_t twiddleFloatCount (int32_t n);

// Fills the table (twiddleFloatCount(n) floats) for a transform of n real samples.
void computeTwiddles (float* table, int32_t n);

void realForwardInterleaved (float* data, int32_t n, const float* table);
void realInverseInterleaved (float* data, int32_t n, const float* table);
void realForwardSplit (float* re, float* im, int32_t n, const float* table);
void realInverseSplit (float* re, float* im, int32_t n, const float* table);
} // namespace fftKernel
