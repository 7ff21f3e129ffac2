#pragma once

#include "dsp/KWeightingFilter.h"
#include "dsp/Metering.h"
#include "dsp/WeightingFilterMemory.h"

#include <cstdint>

namespace qMetering
{

// Coefficients of the LEQA weighting, in the two-stage layout of the K-weighting filter
// (c0..c2 stage-1 numerator, c3..c5 stage-2 numerator, c6/c7 and c8/c9 the stages' -a1/-a2),
// computed in float from the sample rate:
//   stage 1: band-pass at 2700 Hz, Q 0.25 (alpha = 2 sin w0), gain 1.1614486
//   stage 2: high-pass at 120 Hz, Q 0.7071
KWeightingCoefficients computeLEQACoefficients (int32_t sampleRate);

// Weighted Leq meter (type 5): the input through the LEQA weighting, squared, smoothed
// with the engine's 300 ms one-pole step, read as its root or its power in dB.
// Its preprocessing adds the anti-denormal noise and filters, without measuring.
class CLEQA : public CMetering
{
public:
    CLEQA (int32_t sampleRate, int32_t numChannels, int32_t type);
    ~CLEQA() override;

    int32_t preprocessInterleaved (const float* in, float* out, int32_t numFrames) override;
    int32_t preprocessPlanar (const float* const* in, float* const* out, int32_t numFrames) override;
    int32_t reset (int32_t which) override; // 0 also clears the filter state

    int32_t rectifyInterleaved (float* buffer, int32_t numFrames) override;
    int32_t rectifyPlanar (float* const* channels, int32_t numFrames) override;
    int32_t outputInterleaved (float* buffer, int32_t numFrames) override;
    int32_t outputPlanar (float* const* channels, int32_t numFrames) override;

    const KWeightingCoefficients& getCoefficients() const { return coefficients; }

private:
    KWeightingState filterState() const { return filter.view(); }

    KWeightingCoefficients coefficients;
    WeightingFilterMemory filter;
};

} // namespace qMetering
