/*
 * Builds the LEQA weighting's two biquads in float from the sample rate and runs them through the
 * CWeightedLeq pipeline. Its only step of its own is squaring, which adds a small floor to each
 * magnitude first.
 */
#include "dsp/LEQA.h"

#include <cmath>

namespace qMetering
{
KWeightingCoefficients computeLEQACoefficients (int32_t sampleRate)
{
    const float fs = float (sampleRate);
    KWeightingCoefficients k;

    // Stage 1: band-pass, 2700 Hz, Q 0.25, gain 1.1614486.
    const float w1 = 16964.602f / fs;
    // Alpha for Q 0.25 is sin w over 0.5. The stage-1 numerator is plus and minus
    // g·alpha/(1+alpha) with a zero middle term, so the band-pass passes neither DC nor Nyquist.
    const float a1 = 2.0f * std::sin (w1);
    const float g = 1.1614486f;
    k.c[0] = g * a1 / (1.0f + a1);
    k.c[1] = 0.0f;
    k.c[2] = -(g * a1 / (1.0f + a1));
    k.c[6] = 2.0f * std::cos (w1) / (1.0f + a1);
    k.c[7] = -(1.0f - a1) / (1.0f + a1);

    // Stage 2: high-pass, 120 Hz, Q 0.7071.
    const float w2 = 753.98224f / fs;
    // Alpha here is sin w over 2Q with Q 0.7071, and the numerator is the usual high-pass
    // (1+cos)/2, -(1+cos), (1+cos)/2, scaled by 1/(1+alpha).
    const float a2 = std::sin (w2) / 1.4142135f;
    const float cosW2 = std::cos (w2);
    k.c[3] = (1.0f + cosW2) / 2.0f / (1.0f + a2);
    k.c[4] = -(1.0f + cosW2) / (1.0f + a2);
    k.c[5] = k.c[3];
    k.c[8] = 2.0f * cosW2 / (1.0f + a2);
    k.c[9] = -(1.0f - a2) / (1.0f + a2);
    return k;
}

CLEQA::CLEQA (int32_t sampleRate_, int32_t numChannels_, int32_t type_)
    : CWeightedLeq (sampleRate_, numChannels_, type_, computeLEQACoefficients (sampleRate_))
{}

// (|x| + 1e-17)^2: the floor keeps the power away from zero.
void CLEQA::square (float* x, int32_t n) const
{
    for (int32_t i = 0; i < n; ++i)
    {
        const float v = std::fabs (x[i]) + 1e-17f;
        // With the 1e-17 added, a zero sample squares to about 1e-34 rather than 0, still a normal
        // float.
        x[i] = v * v;
    }
}

} // namespace qMetering
