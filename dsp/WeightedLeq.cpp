/*
 * Puts a per-channel two-stage weighting filter in front of the RMS base class's squaring and
 * averaging. Preprocessing conditions the input into out, then filters out in place. Rectifying
 * filters the caller's buffer in place, then hands it to CRMS. Both paths advance the same filter
 * memory through filterState().
 */
#include "dsp/WeightedLeq.h"

#include "dsp/ResultCodes.h"

namespace qMetering
{
CWeightedLeq::CWeightedLeq (int32_t sampleRate_, int32_t numChannels_, int32_t type_,
                            const KWeightingCoefficients& coefficients_)
    : CRMS (sampleRate_, numChannels_, type_)
    , coefficients (coefficients_)
    , filter (numChannels_)
{}

CWeightedLeq::~CWeightedLeq() = default;

int32_t CWeightedLeq::preprocessInterleaved (const float* in, float* out, int32_t numFrames)
{
    conditionInterleaved (in, out, numFrames);
    // The filter runs on out after conditioning, so it sees the conditioned signal and not the raw
    // input.
    kWeightingFilterInterleaved (coefficients, filterState(), out, numChannels, numFrames);
    return dspResult::success;
}

int32_t CWeightedLeq::preprocessPlanar (const float* const* in, float* const* out, int32_t numFrames)
{
    conditionPlanar (in, out, numFrames);
    kWeightingFilterPlanar (coefficients, filterState(), out, numChannels, numFrames);
    return dspResult::success;
}

int32_t CWeightedLeq::reset (int32_t which)
{
    CRMS::reset (which);
    // Only a reset of 0 zeroes the filter memory; any other value reaches CRMS::reset alone, and
    // the filter keeps its history.
    if (which == 0)
        filter.clear();
    return dspResult::success;
}

int32_t CWeightedLeq::rectifyInterleaved (float* buffer, int32_t numFrames)
{
    // Filtering first means the base class squares the weighted signal; the caller's buffer is
    // overwritten.
    kWeightingFilterInterleaved (coefficients, filterState(), buffer, numChannels, numFrames);
    return CRMS::rectifyInterleaved (buffer, numFrames);
}

int32_t CWeightedLeq::rectifyPlanar (float* const* channels, int32_t numFrames)
{
    kWeightingFilterPlanar (coefficients, filterState(), channels, numChannels, numFrames);
    return CRMS::rectifyPlanar (channels, numFrames);
}

} // namespace qMetering
