#pragma once

#include "dsp/KWeightingFilter.h"
#include "dsp/WeightedLeq.h"

#include <cstdint>

namespace qMetering
{

// Coefficients of the LEQA weighting, in the two-stage layout of the K-weighting filter
// (c0..c2 stage-1 numerator, c3..c5 stage-2 numerator, c6/c7 and c8/c9 the stages' -a1/-a2),
// computed in float from the sample rate:
//   stage 1: band-pass at 2700 Hz, Q 0.25 (alpha = 2 sin w0), gain 1.1614486
//   stage 2: high-pass at 120 Hz, Q 0.7071
KWeightingCoefficients computeLEQACoefficients (int32_t sampleRate);

// Weighted Leq meter (type 5): the Leq behind the LEQA weighting, each sample squared with a
// floor that keeps its power away from zero.
class CLEQA : public CWeightedLeq
{
public:
    CLEQA (int32_t sampleRate, int32_t numChannels, int32_t type);

private:
    void square (float* x, int32_t n) const override;
};

} // namespace qMetering
