/*
 * Runs the latency-compensated true-peak scan: init gives initStream a callback that builds the
 * upsampler for the factor it is handed and reports success, and process measures each block
 * through that upsampler.
 */
#include "dsp/AlignedTruePeakDetector.h"

int32_t CAlignedTruePeakDetector::init (float newSampleRate, float secondRate, int32_t newNumChannels,
                                        int32_t newMaxFrames)
{
    upsampler.reset();
    return initStream (newSampleRate, secondRate, newNumChannels, newMaxFrames, [&] (int32_t factor) {
        upsampler = std::make_unique<CSimpleUpsample>();
        if (upsampler->init (newNumChannels, newMaxFrames, factor) == 0)
            return true;
        // A failed upsampler set-up leaves no half-made upsampler behind, so getFactor then
        // returns 0.
        upsampler.reset();
        return false;
    });
}

int32_t CAlignedTruePeakDetector::process (const float* const* channels, int32_t numFrames, float* const* perSampleOut)
{
    return measureMagnitudes (upsampler.get(), channels, numFrames, perSampleOut) ? numFrames : 0;
}
