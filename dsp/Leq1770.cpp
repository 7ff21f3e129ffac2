/*
 * Gives meter type 6 the CWeightedLeq pipeline with the K-weighting coefficients for its sample
 * rate.
 */
#include "dsp/Leq1770.h"

namespace qMetering
{
CLeq1770::CLeq1770 (int32_t sampleRate_, int32_t numChannels_, int32_t type_)
    : CWeightedLeq (sampleRate_, numChannels_, type_, computeKWeightingCoefficients (sampleRate_))
{}

} // namespace qMetering
