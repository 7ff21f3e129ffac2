#include "dsp/TruePeakDetector.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

#include <cmath>
#include <limits>

namespace truePeakScan
{
void perFrameMaxima(const float* u, int32_t n, int32_t numFrames, float* out)
{
    if (numFrames <= 0)
        return;
    // Starting from 0 and taking only larger values passes over NaN magnitudes, as the
    // block maximum does.
    if (n % numFrames == 0)
    {
        const int32_t ratio = n / numFrames;
        for (int32_t k = 0; k < numFrames; ++k)
        {
            float m = 0.0f;
            for (int32_t i = k * ratio; i < (k + 1) * ratio; ++i)
                m = u[i] > m ? u[i] : m;
            out[k] = m;
        }
        return;
    }
    const float ratio = float(n) / float(numFrames);
    int32_t s = 0;
    for (int32_t k = 0; k < numFrames; ++k)
    {
        int32_t e = static_cast<int32_t>(float(k + 1) * ratio - 1.0f);
        if (e > n - 1)
            e = n - 1;
        float m = 0.0f;
        for (int32_t i = s; i <= e; ++i)
            m = u[i] > m ? u[i] : m;
        out[k] = m;
        if (e + 1 > s)
            s = e + 1;
    }
}
} // namespace truePeakScan

CTruePeakDetector::CTruePeakDetector()
{
    initVectorFunctions(-1);
}

CTruePeakDetector::~CTruePeakDetector()
{
    releaseArrays();
}

void CTruePeakDetector::releaseArrays()
{
    if (blockMax != nullptr)
        vectorFunctionTable.freeFloats(&blockMax);
    dspFree(peak);
    peak = nullptr;
    dspFree(blockMaxIndex);
    blockMaxIndex = nullptr;
    // Whatever the outcome of the init that follows, nothing may reach the released arrays.
    numChannels = 0;
    maxFrames = 0;
    lastFrames = 0;
    lastUpsampledFrames = 0;
}

int32_t CTruePeakDetector::init(float newSampleRate, float maxRate, int32_t newNumChannels, int32_t newMaxFrames)
{
    releaseArrays();

    if (!(std::isfinite(newSampleRate) && newSampleRate > 0.0f) || !(maxRate > 0.0f))
        return dspResult::invalidSampleRate;
    if (newNumChannels <= 0 || newNumChannels > kMaxChannels)
        return dspResult::invalidChannelCount;
    // Buffer sizes are 32-bit byte counts: six upsampled floats per frame must fit.
    constexpr int32_t largestFrames = (std::numeric_limits<int32_t>::max() / 4 - 64) / 6;
    if (newMaxFrames <= 0 || newMaxFrames > largestFrames)
        return dspResult::invalidArgument;

    const int32_t factor = 44100.0f > newSampleRate ? 6 : 4;
    if (upsampler.init(newNumChannels, newMaxFrames, factor) != 0)
        return dspResult::creationFailed;

    sampleRate = newSampleRate;
    upsampledRate = float(factor) * newSampleRate;

    // One spare frame, rounded up to a multiple of four. The float formula can round below
    // the exact product for very large blocks; never go below it.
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

int32_t CTruePeakDetector::process(const float* const* channels, int32_t numFrames, float* const* perSampleOut)
{
    if (numChannels == 0 || numFrames < 0 || numFrames > maxFrames)
        return 0;

    // Upsampled and rectified in one pass (the same values as `absolute` afterwards).
    const int32_t n = upsampler.processMagnitudes(channels, numFrames, upsampled.channels);
    lastUpsampledFrames = n;

    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        const float* u = upsampled.channels[ch];
        uint32_t index = 0;
        vectorFunctionTable.maxWithIndex(u, &blockMax[ch], &index, n);
        blockMaxIndex[ch] = static_cast<int32_t>(index);
        peak[ch] = peak[ch] > blockMax[ch] ? peak[ch] : blockMax[ch];
    }

    if (perSampleOut != nullptr && numFrames > 0)
        for (int32_t ch = 0; ch < numChannels; ++ch)
            truePeakScan::perFrameMaxima(upsampled.channels[ch], n, numFrames, perSampleOut[ch]);

    lastFrames = numFrames;
    return numFrames;
}

float CTruePeakDetector::getPeak(int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? peak[channel] : 0.0f;
}

float CTruePeakDetector::getBlockMax(int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? blockMax[channel] : 0.0f;
}

int32_t CTruePeakDetector::getBlockMaxIndex(int32_t channel) const
{
    return channel >= 0 && channel < numChannels ? blockMaxIndex[channel] : -1;
}

float CTruePeakDetector::getLatencyInSamples() const
{
    return numChannels > 0 ? float(upsampler.getLatency()) : 0.0f;
}

float CTruePeakDetector::getLatencyInSeconds() const
{
    return sampleRate > 0.0f ? getLatencyInSamples() / sampleRate : 0.0f;
}

int32_t CTruePeakDetector::getPeaksAboveThreshold(int32_t channel, PeakDestination dest, int32_t maxEntries,
                                                  float threshold) const
{
    if (maxEntries < 1 || channel < 0 || channel >= numChannels)
        return 0;

    dest.values[0] = -120.0f;
    dest.positions[0] = 0.0f;

    const float* u = upsampled.channels[channel];
    const float factor = float(upsampler.getFactor());
    int32_t count = 0;
    float lastPeriod = 0.0f;
    for (int32_t i = 0; i < lastUpsampledFrames; ++i)
    {
        if (threshold > u[i])
            continue;
        const float x = float(i) / factor;
        const float period = std::floor(x);
        if (count == 0 || period != lastPeriod)
        {
            dest.values[count] = u[i];
            dest.positions[count] = x;
            lastPeriod = period;
            if (++count == maxEntries)
                break;
        }
        else
        {
            float& value = dest.values[count - 1];
            value = u[i] > value ? u[i] : value;
            dest.positions[count - 1] = x;
        }
    }
    return count;
}
