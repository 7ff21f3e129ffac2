/*
 * Implements the polyphase true-peak detector on the shared stream base. init passes a callback to
 * initStream that sets up the upsampler for the chosen factor and resets the per-channel scan
 * state. process measures every channel in one fused pass and sets allKept, so all upsampled
 * arrays are valid. processPeaks clears allKept after a scan that keeps only some channels, and
 * getPeaksAboveThreshold reads only kept channels.
 */
#include "dsp/TruePeakDetector.h"

#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

#include <cmath>

namespace truePeakScan
{
void perFrameMaxima (const float* u, int32_t n, int32_t numFrames, float* out)
{
    if (numFrames <= 0)
        return;
    // Starting from 0 and taking only larger values passes over NaN magnitudes, as the
    // block maximum does.
    if (n % numFrames == 0)
    {
        // Exact ratio: for n = 4096 and numFrames = 1024, frame k takes u[4k .. 4k+3].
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
    // Uneven ratio, for example n = 10 and numFrames = 4 (ratio 2.5): e runs 1, 4, 6, 9, so the
    // frames take u[0..1], u[2..4], u[5..6] and u[7..9].
    const float ratio = float (n) / float (numFrames);
    int32_t s = 0;
    for (int32_t k = 0; k < numFrames; ++k)
    {
        int32_t e = static_cast<int32_t> (float (k + 1) * ratio - 1.0f);
        // The float product can round past the last index.
        if (e > n - 1)
            e = n - 1;
        float m = 0.0f;
        for (int32_t i = s; i <= e; ++i)
            m = u[i] > m ? u[i] : m;
        out[k] = m;
        // s only moves forward, so a frame whose e lies below s gets an empty range and reads 0.
        if (e + 1 > s)
            s = e + 1;
    }
}
} // namespace truePeakScan

int32_t CTruePeakDetector::init (float newSampleRate, float maxRate, int32_t newNumChannels, int32_t newMaxFrames)
{
    return initStream (newSampleRate, maxRate, newNumChannels, newMaxFrames, [&] (int32_t factor) {
        // A nonzero upsampler result makes initStream fail. Every channel starts as kept with no
        // expected overshoot.
        if (upsampler.init (newNumChannels, newMaxFrames, factor) != 0)
            return false;
        kept.assign (size_t (newNumChannels), 1);
        expectOvershoots.assign (size_t (newNumChannels), 0);
        scanMaxima.assign (size_t (newNumChannels), 0.0f);
        runningPeaks.assign (size_t (newNumChannels), 0.0f);
        allKept = true;
        return true;
    });
}

int32_t CTruePeakDetector::process (const float* const* channels, int32_t numFrames, float* const* perSampleOut)
{
    // Upsampled and rectified in one pass (the same values as `absolute` afterwards).
    if (! measureMagnitudes (&upsampler, channels, numFrames, perSampleOut))
        return 0;
    allKept = true;
    return numFrames;
}

int32_t CTruePeakDetector::processPeaks (const float* const* channels, int32_t numFrames, float threshold)
{
    if (! accepts (numFrames))
        return 0;

    // The upsampler gets the running peaks before the scan so it can skip parts that cannot raise
    // them.
    for (int32_t ch = 0; ch < numChannels; ++ch)
        runningPeaks[size_t (ch)] = readings.peak (ch);
    const int32_t n = upsampler.processPeaks (channels, numFrames, threshold, expectOvershoots.data(),
                                              upsampled.channels, scanMaxima.data(), kept.data(), runningPeaks.data());
    lastUpsampledFrames = n;

    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        if (kept[size_t (ch)] != 0)
        {
            readings.measureChannel (upsampled.channels[ch], ch, n);
            // A block at the threshold is likely followed by another (a loud passage, a
            // square wave): the next one is kept at once.
            expectOvershoots[size_t (ch)] = readings.blockMax (ch) >= threshold ? 1 : 0;
        }
        else
        {
            // An unkept channel's reading comes from the scan maximum, with index -1.
            readings.take (ch, scanMaxima[size_t (ch)], -1);
            expectOvershoots[size_t (ch)] = 0;
        }
    }

    keptThreshold = threshold;
    allKept = false;
    lastFrames = numFrames;
    return numFrames;
}

bool CTruePeakDetector::isKept (int32_t channel) const
{
    return channel >= 0 && channel < numChannels && (allKept || kept[size_t (channel)] != 0);
}

float CTruePeakDetector::getLatencyInSamples() const
{
    return numChannels > 0 ? float (upsampler.getLatency()) : 0.0f;
}

float CTruePeakDetector::getLatencyInSeconds() const
{
    return sampleRate > 0.0f ? getLatencyInSamples() / sampleRate : 0.0f;
}

int32_t CTruePeakDetector::getPeaksAboveThreshold (int32_t channel, PeakDestination dest, int32_t maxEntries,
                                                   float threshold) const
{
    if (maxEntries < 1 || channel < 0 || channel >= numChannels)
        return 0;

    // The -120 and 0 sentinel is written before any early return, so even an unkept channel
    // reports it.
    dest.values[0] = -120.0f;
    dest.positions[0] = 0.0f;
    // After a peak scan a channel that was not kept has nothing at or above the threshold
    // of that scan.
    if (! isKept (channel))
        return 0;

    const float* u = upsampled.channels[channel];
    const float factor = float (upsampler.getFactor());
    int32_t count = 0;
    float lastPeriod = 0.0f;
    for (int32_t i = 0; i < lastUpsampledFrames; ++i)
    {
        // NaN fails this comparison, so a NaN magnitude is counted.
        if (threshold > u[i])
            continue;
        // With factor 4, i = 9 gives x = 2.25 in period 2. Later counted samples of period 2 fold
        // into the same entry, keeping the larger value and the last position.
        const float x = float (i) / factor;
        const float period = std::floor (x);
        if (count == 0 || period != lastPeriod)
        {
            dest.values[count] = u[i];
            dest.positions[count] = x;
            lastPeriod = period;
            // Counting stops once maxEntries entries exist; later periods are dropped.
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
