/*
 * Turns a stream of samples into RMS readings for CRMS in two in-place passes. The rectify calls
 * square every sample, and the output calls turn each mean square into its root or its power in
 * dB. Interleaved buffers are handled as one run of numFrames times numChannels values, and planar
 * buffers one channel at a time.
 */
#include "dsp/RMS.h"

#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

#include <limits>

namespace qMetering
{

void meanSquareToReading (float* x, int32_t n, bool decibels)
{
    if (decibels)
    {
        // The floor keeps the log finite for silence: a mean square of 0 becomes 1e-34, which
        // reads -340 dB.
        constexpr float powerFloor = 1e-34f;
        // 10/ln 10 turns the natural log into 10 log10. For example, x = 100 gives ln 100 = 4.605,
        // which times 4.343 is 20 dB.
        constexpr float tenOverLn10 = 4.3429446f;
        const float noReplacement = -std::numeric_limits<float>::infinity();
        vectorFunctionTable.addScalar (x, n, powerFloor);
        vectorFunctionTable.clampedLog (x, n, noReplacement, noReplacement);
        vectorFunctionTable.scale (x, n, tenOverLn10);
    }
    else
    {
        vectorFunctionTable.squareRoot (x, n);
    }
}

CRMS::CRMS (int32_t sampleRate_, int32_t numChannels_, int32_t type_)
    : CMetering (sampleRate_, numChannels_, type_)
{
    // A new meter starts with parameter 0 at 300 and parameter 1 at 0.
    setParameter (0, 300.0f);
    setParameter (1, 0.0f);
}

void CRMS::square (float* x, int32_t n) const
{
    vectorFunctionTable.multiply (x, x, n);
}

int32_t CRMS::rectifyInterleaved (float* buffer, int32_t numFrames)
{
    // Every value of the interleaved block is squared in one call, whatever channel it belongs to.
    square (buffer, numFrames * numChannels);
    return dspResult::success;
}

int32_t CRMS::rectifyPlanar (float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
        square (channels[ch], numFrames);
    return dspResult::success;
}

int32_t CRMS::outputInterleaved (float* buffer, int32_t numFrames)
{
    meanSquareToReading (buffer, numFrames * numChannels, getDecibelOutput());
    return dspResult::success;
}

int32_t CRMS::outputPlanar (float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
        meanSquareToReading (channels[ch], numFrames, getDecibelOutput());
    return dspResult::success;
}

} // namespace qMetering
