#pragma once

#include "dsp/ResultCodes.h"
#include "dsp/TBuffer.h"

#include <cstdint>

// What the true-peak detectors have in common, kept in one place: their argument checks,
// the size of the upsampled buffer, the per-channel readings of a block, and the part the
// polyphase detectors share.
namespace truePeakScan
{
// The channel limit of every detector.
constexpr int32_t kMaxChannels = 64;

// Buffer sizes are 32-bit byte counts: six upsampled floats per frame must fit.
constexpr int32_t kLargestFrames = (INT32_MAX / 4 - 64) / 6;

// The checks of the polyphase detectors' init, in their order: 5000004 for a sample rate
// that is not a positive finite number or a second rate <= 0, 5000005 for a channel count
// outside 1..64, 5000003 for maxFrames outside 1..kLargestFrames; 0 when all pass.
int32_t checkArguments (float sampleRate, float secondRate, int32_t numChannels, int32_t maxFrames);

// Frames per channel of the upsampled buffer: trunc(upsampledRate / sampleRate * maxFrames + 1)
// in float, never below factor * maxFrames + 1 (the float formula can round under it for
// very large blocks), rounded up to a multiple of four.
int32_t upsampledFrames (float sampleRate, float upsampledRate, int32_t factor, int32_t maxFrames);

// The block maximum of each channel with its index, and optionally the running peak since
// the arrays were made. Owns its arrays (through the vector table and dspAllocate).
class ChannelReadings
{
public:
    ChannelReadings() = default;
    ~ChannelReadings() { release(); }

    ChannelReadings (const ChannelReadings&) = delete;
    ChannelReadings& operator= (const ChannelReadings&) = delete;

    // Makes the arrays (the running peak only when asked), peaks and maxima 0, indices -1.
    // False when the allocator gave a null array (everything is released then); allocation
    // failure otherwise throws std::bad_alloc.
    bool allocate (int32_t numChannels, bool withRunningPeak);
    void release();

    // Scans n magnitudes per channel: block maximum, its index and the running peak.
    void measure (const float* const* magnitudes, int32_t numChannels, int32_t n);
    // The same for one channel.
    void measureChannel (const float* magnitudes, int32_t channel, int32_t n);
    // A block maximum found elsewhere (index -1: not known); the running peak follows it.
    void take (int32_t channel, float blockMaximum, int32_t index);

    // Unchecked: the detectors check the channel against their own count.
    float peak (int32_t channel) const { return peaks[channel]; }
    float blockMax (int32_t channel) const { return maxima[channel]; }
    int32_t blockMaxIndex (int32_t channel) const { return indices[channel]; }

private:
    float* peaks = nullptr;
    float* maxima = nullptr;
    int32_t* indices = nullptr;
};

// The per-input-frame envelope of every channel (perFrameMaxima per channel), when asked
// for (perSampleOut not null) and the block is not empty.
void writeEnvelopes (const float* const* magnitudes, int32_t numChannels, int32_t n, int32_t numFrames,
                     float* const* perSampleOut);

// The part the polyphase detectors (CTruePeakDetector, CAlignedTruePeakDetector) share: the
// stream's shape and rates, the last block's rectified upsampled samples and the readings,
// with their init, their block measurement and the reads. Each detector brings its upsampler.
class PolyphaseDetector
{
public:
    static constexpr int32_t kMaxChannels = truePeakScan::kMaxChannels;

    // The running peak, the last block's maximum and its index; 0 (index -1) for a channel
    // that does not exist.
    float getPeak (int32_t channel) const { return hasChannel (channel) ? readings.peak (channel) : 0.0f; }
    float getBlockMax (int32_t channel) const { return hasChannel (channel) ? readings.blockMax (channel) : 0.0f; }
    int32_t getBlockMaxIndex (int32_t channel) const { return hasChannel (channel) ? readings.blockMaxIndex (channel) : -1; }
    int32_t getLastFrames() const { return lastFrames; }
    int32_t getLastUpsampledFrames() const { return lastUpsampledFrames; }
    // The rectified upsampled samples of the last block (upsampledFrames() per channel).
    const CTBuffer<float>& getUpsampled() const { return upsampled; }

protected:
    PolyphaseDetector();
    ~PolyphaseDetector() = default; // the readings release their arrays

    PolyphaseDetector (const PolyphaseDetector&) = delete;
    PolyphaseDetector& operator= (const PolyphaseDetector&) = delete;

    // Releases the stream, then: checkArguments, the factor for the rate (6 below 44.1 kHz,
    // else 4), setUpUpsampler (factor) (false: creationFailed), the rates and arrays. The
    // stream is taken only when all of it succeeded.
    template <class SetUpUpsampler>
    int32_t initStream (float newSampleRate, float secondRate, int32_t newNumChannels, int32_t newMaxFrames,
                        SetUpUpsampler&& setUpUpsampler)
    {
        releaseArrays();
        const int32_t check = checkArguments (newSampleRate, secondRate, newNumChannels, newMaxFrames);
        if (check != dspResult::success)
            return check;
        const int32_t factor = 44100.0f > newSampleRate ? 6 : 4;
        if (! setUpUpsampler (factor))
            return dspResult::creationFailed;
        return takeStream (newSampleRate, factor, newNumChannels, newMaxFrames);
    }

    // Upsamples and rectifies a block (upsampler->processMagnitudes), measures it and writes
    // the per-frame envelopes; false, with nothing touched, for a block the stream refuses.
    template <class Upsampler>
    bool measureMagnitudes (Upsampler* upsampler, const float* const* channels, int32_t numFrames,
                            float* const* perSampleOut)
    {
        if (! accepts (numFrames))
            return false;
        const int32_t n = upsampler->processMagnitudes (channels, numFrames, upsampled.channels);
        lastUpsampledFrames = n;
        readings.measure (upsampled.channels, numChannels, n);
        writeEnvelopes (upsampled.channels, numChannels, n, numFrames, perSampleOut);
        lastFrames = numFrames;
        return true;
    }

    // After a good init, a block of 0 .. maxFrames frames.
    bool accepts (int32_t numFrames) const { return numChannels != 0 && numFrames >= 0 && numFrames <= maxFrames; }
    bool hasChannel (int32_t channel) const { return channel >= 0 && channel < numChannels; }

    int32_t numChannels = 0;
    int32_t maxFrames = 0;
    int32_t lastFrames = 0;
    int32_t lastUpsampledFrames = 0;
    float sampleRate = 0.0f;
    float upsampledRate = 0.0f;
    CTBuffer<float> upsampled;
    ChannelReadings readings;

private:
    void releaseArrays();
    int32_t takeStream (float newSampleRate, int32_t factor, int32_t newNumChannels, int32_t newMaxFrames);
};
} // namespace truePeakScan
