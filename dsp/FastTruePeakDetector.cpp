/*
 * Estimates true peaks by resampling each block with a Hermite CFastResample, rectifying the
 * result and scanning it. init checks its arguments and sizes the resampled buffer so that no
 * allowed block can overflow it. process resamples, takes absolute values, records per-channel
 * maxima and writes the per-input-frame envelope. numChannels stays 0 until init fully succeeds,
 * and that is what makes process and the getters refuse.
 */
#include "dsp/FastTruePeakDetector.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/TruePeakDetector.h"
#include "dsp/VectorFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>

CFastTruePeakDetector::CFastTruePeakDetector()
{
    initVectorFunctions (-1);
}

CFastTruePeakDetector::~CFastTruePeakDetector()
{
    releaseArrays();
}

void CFastTruePeakDetector::releaseArrays()
{
    readings.release();
    numChannels = 0;
    maxFrames = 0;
}

int32_t CFastTruePeakDetector::init (float newSampleRate, float newTargetRate, int32_t newNumChannels,
                                     int32_t newMaxFrames)
{
    // Every init starts from nothing, so a failed init leaves process ignoring blocks.
    releaseArrays();
    resampler.reset();

    if (! (std::isfinite (newSampleRate) && newSampleRate > 0.0f)
        || ! (std::isfinite (newTargetRate) && newTargetRate > 0.0f))
        return dspResult::invalidSampleRate;
    if (newNumChannels <= 0 || newNumChannels > kMaxChannels)
        return dspResult::invalidChannelCount;
    if (newMaxFrames <= 0)
        return dspResult::invalidArgument;

    // U = trunc(targetRate / sampleRate * maxFrames + 1), rounded up to four. The resampler
    // may answer a block with up to trunc(numFrames / step) + 2 samples; never size below that.
    const float step = newSampleRate / newTargetRate;
    // Example with sampleRate 48000, targetRate 198240 and maxFrames 512: nominal is
    // trunc(2115.56) = 2115. bound is trunc(512 / 0.2421) + 2 = 2116. Rounded up to four, that
    // gives 2116 frames.
    const double nominal = std::trunc (double (newTargetRate / newSampleRate * float (newMaxFrames) + 1.0f));
    const double bound = std::trunc (double (newMaxFrames) / double (step)) + 2.0;
    const double frames = std::ceil (std::max (nominal, bound) / 4.0) * 4.0;
    // The negated form also refuses an infinite count.
    if (! (frames <= double (std::numeric_limits<int32_t>::max() / 4 - 64)))
        return dspResult::invalidArgument;

    resampler = std::make_unique<CFastResample> (newNumChannels, newMaxFrames, 1);
    if (resampler->init() != dspResult::success)
    {
        resampler.reset();
        return dspResult::creationFailed;
    }

    sampleRate = newSampleRate;
    targetRate = newTargetRate;
    upsampled.init (newNumChannels, static_cast<int32_t> (frames), true);

    if (! readings.allocate (newNumChannels, false))
    {
        // The resampler and buffer stay allocated, but numChannels left at 0 keeps process and the
        // getters refusing.
        releaseArrays();
        return dspResult::creationFailed;
    }

    numChannels = newNumChannels;
    maxFrames = newMaxFrames;
    return dspResult::success;
}

void CFastTruePeakDetector::process (const float* const* channels, int32_t numFrames, float* const* perSampleOut)
{
    if (numChannels == 0 || numFrames < 0 || numFrames > maxFrames)
        return;

    // n is the resampled count per channel, and the size chosen in init bounds it.
    const int32_t n = resampler->process (channels, numFrames, upsampled.channels, sampleRate / targetRate);
    for (int32_t ch = 0; ch < numChannels; ++ch)
        vectorFunctionTable.absolute (upsampled.channels[ch], n);
    readings.measure (upsampled.channels, numChannels, n);
    truePeakScan::writeEnvelopes (upsampled.channels, numChannels, n, numFrames, perSampleOut);
}

float CFastTruePeakDetector::getBlockMax (int32_t channel) const
{
    // Channels out of range read as 0, and their index as -1.
    return channel >= 0 && channel < numChannels ? readings.blockMax (channel) : 0.0f;
}

int32_t CFastTruePeakDetector::getBlockMaxIndex (int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? readings.blockMaxIndex (channel) : -1;
}
