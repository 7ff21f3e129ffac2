#pragma once

#include "dsp/KWeightingFilter.h"
#include "dsp/Metering.h"
#include "dsp/WeightingFilterMemory.h"

namespace qMetering
{

// Meter type 6: K-weighted (ITU-R BS.1770) Leq. Its preprocessing filters without
// measuring; measuring gives the 300 ms smoothed K-weighted mean square.
class CLeq1770 : public CMetering
{
public:
    CLeq1770 (int32_t sampleRate, int32_t numChannels, int32_t type);
    ~CLeq1770() override;

    int32_t preprocessInterleaved (const float* in, float* out, int32_t numFrames) override;
    int32_t preprocessPlanar (const float* const* in, float* const* out, int32_t numFrames) override;
    int32_t reset (int32_t which) override;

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
