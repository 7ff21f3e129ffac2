#pragma once

#include <cstdint>

// Fills w[0 ... length-1] with the analysis window of the given type, in float with
// pi = 3.1415927 and 2*pi = 6.2831855:
//   0 rectangular  1
//   1 sine         sin(pi (i+1) / (L+1))                    (no zero end points)
//   2 Hann         0.5 (1 - cos(2 pi (i+1) / (L+1)))        (no zero end points)
//   3 Hamming      0.54 - 0.46 cos(2 pi i / (L-1))
//   4 Blackman     0.42 - 0.5 cos(2 pi i / (L-1)) + 0.08 cos(2 pi 2i / (L-1))
//   5 triangular   w[k] = w[L-1-k] = k / ((L-1)/2), k = 0 ... L/2-1
//   6 the square of type 5
//   7 zero
// Any other type leaves w unchanged. length must be even and at least 2 (the transforms
// pass a multiple of 4).
void generateWindow (float* w, int32_t length, int32_t windowType);
