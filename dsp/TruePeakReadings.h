#pragma once

#include <cstdint>

// What the true-peak detectors have in common, kept in one place: their argument checks,
// the size of the upsampled buffer, and the per-channel readings of a block.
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
} // namespace truePeakScan
