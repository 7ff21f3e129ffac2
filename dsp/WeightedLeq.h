#pragma once

#include "dsp/KWeightingFilter.h"
#include "dsp/RMS.h"
#include "dsp/WeightingFilterMemory.h"

#include <cstdint>

namespace qMetering
{

// A Leq meter behind a two-stage weighting filter (LEQA, type 5; K-weighted, type 6): the RMS
// meter's squaring, 300 ms smoothing and reading, on the input through the weighting. Its
// preprocessing adds the anti-denormal noise and filters, without measuring. The meters
// differ only in their coefficients and in how they square.
class CWeightedLeq : public CRMS
{
public:
    CWeightedLeq (int32_t sampleRate, int32_t numChannels, int32_t type, const KWeightingCoefficients& coefficients);
    ~CWeightedLeq() override;

    int32_t preprocessInterleaved (const float* in, float* out, int32_t numFrames) override;
    int32_t preprocessPlanar (const float* const* in, float* const* out, int32_t numFrames) override;
    int32_t reset (int32_t which) override; // 0 also clears the filter state

    int32_t rectifyInterleaved (float* buffer, int32_t numFrames) override;
    int32_t rectifyPlanar (float* const* channels, int32_t numFrames) override;

    const KWeightingCoefficients& getCoefficients() const { return coefficients; }

private:
    KWeightingState filterState() const { return filter.view(); }

    KWeightingCoefficients coefficients;
    WeightingFilterMemory filter;
};

} // namespace qMetering
