/*
 * Fills a caller's buffer with one of eight window shapes chosen by a type code. The triangular
 * cases fill both halves at once from the outer ends inward.
 */
#include "dsp/WindowGenerator.h"

#include <cmath>

void generateWindow (float* w, int32_t length, int32_t windowType)
{
    constexpr float pi = 3.1415927f;
    constexpr float twoPi = 6.2831855f;
    const int32_t L = length;

    switch (windowType)
    {
        case 0:
            for (int32_t i = 0; i < L; ++i)
                w[i] = 1.0f;
            break;
        case 1:
            // Using i+1 over L+1 keeps the end points off zero: for L = 2 both values are
            // sin(pi/3), about 0.866.
            for (int32_t i = 0; i < L; ++i)
                w[i] = std::sin (pi * float (i + 1) / float (L + 1));
            break;
        case 2:
            for (int32_t i = 0; i < L; ++i)
                w[i] = 0.5f * (1.0f - std::cos (twoPi * float (i + 1) / float (L + 1)));
            break;
        case 3:
            // Dividing by L-1 puts i = 0 and i = L-1 at the ends of the cosine, so both end values
            // are 0.54 - 0.46 = 0.08.
            for (int32_t i = 0; i < L; ++i)
                w[i] = 0.54f - 0.46f * std::cos (twoPi * float (i) / float (L - 1));
            break;
        case 4:
            // At both ends the terms sum to 0.42 - 0.5 + 0.08, so each end point comes out as 0
            // (up to float rounding).
            for (int32_t i = 0; i < L; ++i)
                w[i] = 0.42f - 0.5f * std::cos (twoPi * float (i) / float (L - 1))
                    + 0.08f * std::cos (twoPi * float (2 * i) / float (L - 1));
            break;
        case 5:
        case 6:
        {
            // Half the length in float: for L = 4 the slope is 1/1.5, not 1/1.
            const float half = float (L - 1) / 2.0f;
            // Each pass writes entry k and its mirror, so L/2 passes cover an even length. For L =
            // 4, half = 1.5 gives 0, 0.667, 0.667, 0, and type 6 squares the middle values to
            // 0.444.
            for (int32_t k = 0; k < L / 2; ++k)
            {
                float v = float (k) / half;
                if (windowType == 6)
                    v *= v;
                w[k] = v;
                w[L - 1 - k] = v;
            }
            break;
        }
        case 7:
            for (int32_t i = 0; i < L; ++i)
                w[i] = 0.0f;
            break;
        default:
            break;
    }
}
