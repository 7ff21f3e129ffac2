/*
 * Shared groundwork of the polyphase true-peak detectors: argument checks, the upsampled buffer's
 * size, the per-channel block readings and the stream setup. initStream in the header runs
 * checkArguments, then takeStream, which sizes the upsampled buffer with upsampledFrames and
 * allocates the ChannelReadings. For each block, measureMagnitudes fills that buffer and hands it
 * to ChannelReadings::measure and then to writeEnvelopes. numChannels and maxFrames stay 0 until
 * takeStream succeeds, and accepts and hasChannel test them, so a detector whose init failed
 * refuses every block and reads 0.
 */
#include "dsp/TruePeakReadings.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/TruePeakDetector.h"
#include "dsp/VectorFunctions.h"

#include <cmath>

namespace truePeakScan
{
int32_t checkArguments (float sampleRate, float secondRate, int32_t numChannels, int32_t maxFrames)
{
    // The negated tests also reject NaN, since every comparison with NaN is false; secondRate only
    // has to be above 0, so an infinite one passes.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0f) || ! (secondRate > 0.0f))
        return dspResult::invalidSampleRate;
    if (numChannels <= 0 || numChannels > kMaxChannels)
        return dspResult::invalidChannelCount;
    if (maxFrames <= 0 || maxFrames > kLargestFrames)
        return dspResult::invalidArgument;
    return dspResult::success;
}

int32_t upsampledFrames (float sampleRate, float upsampledRate, int32_t factor, int32_t maxFrames)
{
    // Example: 48000 Hz at factor 4 with maxFrames 512 gives 192000 / 48000 * 512 + 1 = 2049, the
    // same as the floor 4 * 512 + 1, and rounding up to four gives 2052.
    const float estimate = std::trunc (upsampledRate / sampleRate * float (maxFrames) + 1.0f);
    int64_t frames = static_cast<int64_t> (estimate);
    if (frames < int64_t (factor) * maxFrames + 1)
        frames = int64_t (factor) * maxFrames + 1;
    // Adding 3 before the integer division by 4 rounds up to the next multiple of four.
    return static_cast<int32_t> ((frames + 3) / 4 * 4);
}

bool ChannelReadings::allocate (int32_t numChannels, bool withRunningPeak)
{
    // Releasing first makes allocate repeatable; a second call would otherwise lose the earlier
    // arrays.
    release();
    if (withRunningPeak)
        peaks = vectorFunctionTable.allocateFloats (numChannels);
    maxima = vectorFunctionTable.allocateFloats (numChannels);
    indices = static_cast<int32_t*> (dspAllocate (numChannels * int32_t (sizeof (int32_t)), 8));
    // Any null array releases everything made so far, so the object is either complete or empty.
    if ((withRunningPeak && peaks == nullptr) || maxima == nullptr || indices == nullptr)
    {
        release();
        return false;
    }
    // peaks stays null when no running peak was asked for.
    if (peaks != nullptr)
        vectorFunctionTable.clearFloats (peaks, numChannels);
    vectorFunctionTable.clearFloats (maxima, numChannels);
    for (int32_t ch = 0; ch < numChannels; ++ch)
        indices[ch] = -1;
    return true;
}

void ChannelReadings::release()
{
    if (maxima != nullptr)
        vectorFunctionTable.freeFloats (&maxima);
    // The pointers are nulled here so a later allocate or the destructor sees them as released.
    dspFree (peaks);
    peaks = nullptr;
    dspFree (indices);
    indices = nullptr;
}

void ChannelReadings::measure (const float* const* magnitudes, int32_t numChannels, int32_t n)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
        measureChannel (magnitudes[ch], ch, n);
}

void ChannelReadings::measureChannel (const float* magnitudes, int32_t ch, int32_t n)
{
    uint32_t index = 0;
    // With the portable back end, ties report the last position, and an empty block leaves its
    // start value with index 0.
    vectorFunctionTable.maxWithIndex (magnitudes, &maxima[ch], &index, n);
    indices[ch] = static_cast<int32_t> (index);
    // The running peak only grows: it keeps the larger of itself and this block's maximum.
    if (peaks != nullptr)
        peaks[ch] = peaks[ch] > maxima[ch] ? peaks[ch] : maxima[ch];
}

void ChannelReadings::take (int32_t ch, float blockMaximum, int32_t index)
{
    maxima[ch] = blockMaximum;
    indices[ch] = index;
    if (peaks != nullptr)
        peaks[ch] = peaks[ch] > maxima[ch] ? peaks[ch] : maxima[ch];
}

void writeEnvelopes (const float* const* magnitudes, int32_t numChannels, int32_t n, int32_t numFrames,
                     float* const* perSampleOut)
{
    if (perSampleOut == nullptr || numFrames <= 0)
        return;
    for (int32_t ch = 0; ch < numChannels; ++ch)
        perFrameMaxima (magnitudes[ch], n, numFrames, perSampleOut[ch]);
}

PolyphaseDetector::PolyphaseDetector()
{
    // Fills the vector table before any member uses it, whatever the order of static
    // initialisation; with -1 it returns at once when a table is already installed.
    initVectorFunctions (-1);
}

void PolyphaseDetector::releaseArrays()
{
    readings.release();
    // Whatever the outcome of the init that follows, nothing may reach the released arrays.
    numChannels = 0;
    maxFrames = 0;
    lastFrames = 0;
    lastUpsampledFrames = 0;
}

int32_t PolyphaseDetector::takeStream (float newSampleRate, int32_t factor, int32_t newNumChannels, int32_t newMaxFrames)
{
    sampleRate = newSampleRate;
    // E.g. 48000 Hz at factor 4 gives 192000 Hz.
    upsampledRate = float (factor) * newSampleRate;
    // The buffer is made before the readings; if the readings fail, releaseArrays zeroes the
    // counts, so accepts keeps every block away from the buffer.
    upsampled.init (newNumChannels, upsampledFrames (sampleRate, upsampledRate, factor, newMaxFrames), true);
    if (! readings.allocate (newNumChannels, true))
    {
        releaseArrays();
        return dspResult::creationFailed;
    }

    // The counts are stored last, so accepts stays false until everything has been made.
    numChannels = newNumChannels;
    maxFrames = newMaxFrames;
    return dspResult::success;
}
} // namespace truePeakScan
