#include "dsp/AlignedTruePeakDetector.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/TruePeakDetector.h"
#include "dsp/VectorFunctions.h"

#include <cmath>
#include <limits>

CAlignedTruePeakDetector::CAlignedTruePeakDetector()
{
    initVectorFunctions(-1);
}

CAlignedTruePeakDetector::~CAlignedTruePeakDetector()
{
    releaseArrays();
}

void CAlignedTruePeakDetector::releaseArrays()
{
    if (blockMax != nullptr)
        vectorFunctionTable.freeFloats(&blockMax);
    dspFree(peak);
    peak = nullptr;
    dspFree(blockMaxIndex);
    blockMaxIndex = nullptr;
    numChannels = 0;
    maxFrames = 0;
    lastFrames = 0;
    lastUpsampledFrames = 0;
}

int32_t CAlignedTruePeakDetector::init(float newSampleRate, float secondRate, int32_t newNumChannels,
                                       int32_t newMaxFrames)
{
    releaseArrays();
    upsampler.reset();

    if (!(std::isfinite(newSampleRate) && newSampleRate > 0.0f) || !(secondRate > 0.0f))
        return dspResult::invalidSampleRate;
    if (newNumChannels <= 0 || newNumChannels > kMaxChannels)
        return dspResult::invalidChannelCount;
    constexpr int32_t largestFrames = (std::numeric_limits<int32_t>::max() / 4 - 64) / 6;
    if (newMaxFrames <= 0 || newMaxFrames > largestFrames)
        return dspResult::invalidArgument;

    const int32_t factor = 44100.0f > newSampleRate ? 6 : 4;
    upsampler = std::make_unique<CSimpleUpsample>();
    if (upsampler->init(newNumChannels, newMaxFrames, factor) != 0)
    {
        upsampler.reset();
        return dspResult::creationFailed;
    }

    sampleRate = newSampleRate;
    upsampledRate = float(factor) * newSampleRate;
    const float estimate = std::trunc(upsampledRate / sampleRate * float(newMaxFrames) + 1.0f);
    int64_t frames = static_cast<int64_t>(estimate);
    if (frames < int64_t(factor) * newMaxFrames + 1)
        frames = int64_t(factor) * newMaxFrames + 1;
    frames = (frames + 3) / 4 * 4;
    upsampled.init(newNumChannels, static_cast<int32_t>(frames), true);

    peak = vectorFunctionTable.allocateFloats(newNumChannels);
    blockMax = vectorFunctionTable.allocateFloats(newNumChannels);
    blockMaxIndex = static_cast<int32_t*>(dspAllocate(newNumChannels * int32_t(sizeof(int32_t)), 8));
    if (peak == nullptr || blockMax == nullptr || blockMaxIndex == nullptr)
    {
        releaseArrays();
        return dspResult::creationFailed;
    }
    vectorFunctionTable.clearFloats(peak, newNumChannels);
    vectorFunctionTable.clearFloats(blockMax, newNumChannels);
    for (int32_t ch = 0; ch < newNumChannels; ++ch)
        blockMaxIndex[ch] = -1;

    numChannels = newNumChannels;
    maxFrames = newMaxFrames;
    return dspResult::success;
}

int32_t CAlignedTruePeakDetector::process(const float* const* channels, int32_t numFrames, float* const* perSampleOut)
{
    if (numChannels == 0 || numFrames < 0 || numFrames > maxFrames)
        return 0;

    const int32_t n = upsampler->processMagnitudes(channels, numFrames, upsampled.channels);
    lastUpsampledFrames = n;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        uint32_t index = 0;
        vectorFunctionTable.maxWithIndex(upsampled.channels[ch], &blockMax[ch], &index, n);
        blockMaxIndex[ch] = static_cast<int32_t>(index);
        peak[ch] = peak[ch] > blockMax[ch] ? peak[ch] : blockMax[ch];
    }
    if (perSampleOut != nullptr && numFrames > 0)
        for (int32_t ch = 0; ch < numChannels; ++ch)
            truePeakScan::perFrameMaxima(upsampled.channels[ch], n, numFrames, perSampleOut[ch]);

    lastFrames = numFrames;
    return numFrames;
}

float CAlignedTruePeakDetector::getPeak(int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? peak[channel] : 0.0f;
}

float CAlignedTruePeakDetector::getBlockMax(int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? blockMax[channel] : 0.0f;
}

int32_t CAlignedTruePeakDetector::getBlockMaxIndex(int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? blockMaxIndex[channel] : -1;
}
