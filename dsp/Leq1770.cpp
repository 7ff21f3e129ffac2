#include "dsp/Leq1770.h"

#include "dsp/ResultCodes.h"
#include "dsp/VectorBackends.h"
#include "dsp/VectorFunctions.h"

#include <limits>

namespace qMetering
{
namespace
{
float* makeZeroed(int32_t n)
{
    float* a = allocateFloatArray(n, 16);
    for (int32_t i = 0; i < n; ++i)
        a[i] = 0.0f;
    return a;
}

constexpr float tenOverLn10 = 4.3429446f;  // 10 / ln 10
constexpr float powerFloor = 1e-34f;
} // namespace

CLeq1770::CLeq1770(int32_t sampleRate_, int32_t numChannels_, int32_t type_)
    : CMetering(sampleRate_, numChannels_, type_),
      coefficients(computeKWeightingCoefficients(sampleRate_))
{
    const int32_t channelCount = numChannels > 0 ? numChannels : 0;
    try
    {
        z1 = makeZeroed(channelCount);
        z2 = makeZeroed(channelCount);
        u1 = makeZeroed(channelCount);
        u2 = makeZeroed(channelCount);
    }
    catch (...)
    {
        freeFloatArray(&z1);
        freeFloatArray(&z2);
        freeFloatArray(&u1);
        freeFloatArray(&u2);
        throw;
    }
    setParameter(0, 300.0f);
    setParameter(1, 0.0f);
}

CLeq1770::~CLeq1770()
{
    freeFloatArray(&z1);
    freeFloatArray(&z2);
    freeFloatArray(&u1);
    freeFloatArray(&u2);
}

int32_t CLeq1770::preprocessInterleaved(const float* in, float* out, int32_t numFrames)
{
    conditionInterleaved(in, out, numFrames);
    kWeightingFilterInterleaved(coefficients, filterState(), out, numChannels, numFrames);
    return dspResult::success;
}

int32_t CLeq1770::preprocessPlanar(const float* const* in, float* const* out, int32_t numFrames)
{
    conditionPlanar(in, out, numFrames);
    kWeightingFilterPlanar(coefficients, filterState(), out, numChannels, numFrames);
    return dspResult::success;
}

int32_t CLeq1770::reset(int32_t which)
{
    CMetering::reset(which);
    if (which == 0)
        for (int32_t ch = 0; ch < numChannels; ++ch)
            z1[ch] = z2[ch] = u1[ch] = u2[ch] = 0.0f;
    return dspResult::success;
}

int32_t CLeq1770::rectifyInterleaved(float* buffer, int32_t numFrames)
{
    kWeightingFilterInterleaved(coefficients, filterState(), buffer, numChannels, numFrames);
    vectorFunctionTable.multiply(buffer, buffer, numFrames * numChannels);
    return dspResult::success;
}

int32_t CLeq1770::rectifyPlanar(float* const* channels, int32_t numFrames)
{
    kWeightingFilterPlanar(coefficients, filterState(), channels, numChannels, numFrames);
    for (int32_t ch = 0; ch < numChannels; ++ch)
        vectorFunctionTable.multiply(channels[ch], channels[ch], numFrames);
    return dspResult::success;
}

namespace
{
// Mean square -> reading: 10 log10(x + 1e-34) in dB, else the root (RMS). No calibration.
void meanSquareToReading(float* x, int32_t n, bool decibels)
{
    if (decibels)
    {
        const float never = -std::numeric_limits<float>::infinity();  // no replacement step
        vectorFunctionTable.addScalar(x, n, powerFloor);
        vectorFunctionTable.clampedLog(x, n, never, never);
        vectorFunctionTable.scale(x, n, tenOverLn10);
    }
    else
    {
        vectorFunctionTable.squareRoot(x, n);
    }
}
} // namespace

int32_t CLeq1770::outputInterleaved(float* buffer, int32_t numFrames)
{
    meanSquareToReading(buffer, numFrames * numChannels, getDecibelOutput());
    return dspResult::success;
}

int32_t CLeq1770::outputPlanar(float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
        meanSquareToReading(channels[ch], numFrames, getDecibelOutput());
    return dspResult::success;
}

} // namespace qMetering
