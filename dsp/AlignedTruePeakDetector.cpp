#include "dsp/AlignedTruePeakDetector.h"

#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

CAlignedTruePeakDetector::CAlignedTruePeakDetector()
{
    initVectorFunctions (-1);
}

CAlignedTruePeakDetector::~CAlignedTruePeakDetector()
{
    releaseArrays();
}

void CAlignedTruePeakDetector::releaseArrays()
{
    readings.release();
    numChannels = 0;
    maxFrames = 0;
    lastFrames = 0;
    lastUpsampledFrames = 0;
}

int32_t CAlignedTruePeakDetector::init (float newSampleRate, float secondRate, int32_t newNumChannels,
                                        int32_t newMaxFrames)
{
    releaseArrays();
    upsampler.reset();

    const int32_t check = truePeakScan::checkArguments (newSampleRate, secondRate, newNumChannels, newMaxFrames);
    if (check != dspResult::success)
        return check;

    const int32_t factor = 44100.0f > newSampleRate ? 6 : 4;
    upsampler = std::make_unique<CSimpleUpsample>();
    if (upsampler->init (newNumChannels, newMaxFrames, factor) != 0)
    {
        upsampler.reset();
        return dspResult::creationFailed;
    }

    sampleRate = newSampleRate;
    upsampledRate = float (factor) * newSampleRate;
    upsampled.init (newNumChannels, truePeakScan::upsampledFrames (sampleRate, upsampledRate, factor, newMaxFrames), true);
    if (! readings.allocate (newNumChannels, true))
    {
        releaseArrays();
        return dspResult::creationFailed;
    }

    numChannels = newNumChannels;
    maxFrames = newMaxFrames;
    return dspResult::success;
}

int32_t CAlignedTruePeakDetector::process (const float* const* channels, int32_t numFrames, float* const* perSampleOut)
{
    if (numChannels == 0 || numFrames < 0 || numFrames > maxFrames)
        return 0;

    const int32_t n = upsampler->processMagnitudes (channels, numFrames, upsampled.channels);
    lastUpsampledFrames = n;
    readings.measure (upsampled.channels, numChannels, n);
    truePeakScan::writeEnvelopes (upsampled.channels, numChannels, n, numFrames, perSampleOut);

    lastFrames = numFrames;
    return numFrames;
}

float CAlignedTruePeakDetector::getPeak (int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? readings.peak (channel) : 0.0f;
}

float CAlignedTruePeakDetector::getBlockMax (int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? readings.blockMax (channel) : 0.0f;
}

int32_t CAlignedTruePeakDetector::getBlockMaxIndex (int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? readings.blockMaxIndex (channel) : -1;
}
