#include "dsp/Leq1770.h"

#include "dsp/RMS.h"
#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

namespace qMetering
{
CLeq1770::CLeq1770 (int32_t sampleRate_, int32_t numChannels_, int32_t type_)
    : CMetering (sampleRate_, numChannels_, type_)
    , coefficients (computeKWeightingCoefficients (sampleRate_))
    , filter (numChannels_)
{
    setParameter (0, 300.0f);
    setParameter (1, 0.0f);
}

CLeq1770::~CLeq1770() = default;

int32_t CLeq1770::preprocessInterleaved (const float* in, float* out, int32_t numFrames)
{
    conditionInterleaved (in, out, numFrames);
    kWeightingFilterInterleaved (coefficients, filterState(), out, numChannels, numFrames);
    return dspResult::success;
}

int32_t CLeq1770::preprocessPlanar (const float* const* in, float* const* out, int32_t numFrames)
{
    conditionPlanar (in, out, numFrames);
    kWeightingFilterPlanar (coefficients, filterState(), out, numChannels, numFrames);
    return dspResult::success;
}

int32_t CLeq1770::reset (int32_t which)
{
    CMetering::reset (which);
    if (which == 0)
        filter.clear();
    return dspResult::success;
}

int32_t CLeq1770::rectifyInterleaved (float* buffer, int32_t numFrames)
{
    kWeightingFilterInterleaved (coefficients, filterState(), buffer, numChannels, numFrames);
    vectorFunctionTable.multiply (buffer, buffer, numFrames * numChannels);
    return dspResult::success;
}

int32_t CLeq1770::rectifyPlanar (float* const* channels, int32_t numFrames)
{
    kWeightingFilterPlanar (coefficients, filterState(), channels, numChannels, numFrames);
    for (int32_t ch = 0; ch < numChannels; ++ch)
        vectorFunctionTable.multiply (channels[ch], channels[ch], numFrames);
    return dspResult::success;
}

int32_t CLeq1770::outputInterleaved (float* buffer, int32_t numFrames)
{
    meanSquareToReading (buffer, numFrames * numChannels, getDecibelOutput());
    return dspResult::success;
}

int32_t CLeq1770::outputPlanar (float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
        meanSquareToReading (channels[ch], numFrames, getDecibelOutput());
    return dspResult::success;
}

} // namespace qMetering
