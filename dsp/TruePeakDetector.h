#pragma once

#include "dsp/SimpleUpsampleWithFixedLatency.h"
#include "dsp/TBuffer.h"
#include "dsp/TruePeakReadings.h"

#include <cstdint>
#include <vector>

// Shared by the true-peak detectors: the largest upsampled magnitude that belongs to each
// input frame. Frame k takes magnitudes[s .. e] with e = trunc((k+1) * n / numFrames - 1)
// (in float) and s the previous e + 1 (0 for k = 0); n magnitudes for numFrames frames.
// Magnitudes are never negative, so an empty range or NaN magnitudes give 0.
namespace truePeakScan
{
void perFrameMaxima (const float* magnitudes, int32_t n, int32_t numFrames, float* out);
}

// Per-channel true peak of float audio: each block is upsampled by 4 (sample rates of
// 44.1 kHz and above) or 6 (below) with the fixed 96-tap sets, rectified and scanned.
// Readings are linear magnitudes (1.0 = full scale). Three views of the same work:
// the running peak per channel since init, a per-input-sample peak envelope, and the
// overshoots of the last block at or above a threshold with their positions.
// The upsampled time line lags the input by getLatencyInSamples() input samples.
// getPeak, getBlockMax, getBlockMaxIndex, getLastFrames, getLastUpsampledFrames and
// getUpsampled are those of truePeakScan::PolyphaseDetector.
class CTruePeakDetector : public truePeakScan::PolyphaseDetector
{
public:
    // Where getPeaksAboveThreshold writes: two arrays of at least maxEntries floats.
    struct PeakDestination
    {
        float* values = nullptr;
        float* positions = nullptr;
    };

    // Sets the detector up for one stream (again for each new stream: running peaks and
    // filter history start from zero). maxRate must be positive and is otherwise unused.
    // Result codes: 5000004 sample rate not a positive finite number (or maxRate <= 0),
    // 5000005 channel count outside 1..64, 5000003 maxFrames < 1 or too large to size the
    // buffers, 1000001 upsampler set-up failed. After a failure the detector refuses
    // every block until an init succeeds. Allocation failure throws std::bad_alloc.
    int32_t init (float sampleRate, float maxRate, int32_t numChannels, int32_t maxFrames);

    // Upsamples and measures one block (numChannels arrays of numFrames samples) and, when
    // perSampleOut is given, writes the largest upsampled magnitude that follows each input
    // frame through the filter. Returns numFrames; a block longer than maxFrames (or any
    // block before a good init) is refused with 0 and leaves every reading unchanged.
    // Allocates nothing.
    int32_t process (const float* const* channels, int32_t numFrames, float* const* perSampleOut);

    // Measures one block for the running peak and the overshoot scan at `threshold`: the
    // upsampled magnitudes are kept only for the channels whose block reaches it (a NaN
    // magnitude counts, as in getPeaksAboveThreshold), since only those can have
    // overshoots, and parts of a block whose input bounds every upsampled magnitude below
    // both the threshold and the running peak are not upsampled at all. The running peak
    // and the overshoots are exactly those of process. getPeaksAboveThreshold then answers
    // for this threshold or any higher one, and finds nothing in a channel that was not
    // kept; for such a channel getBlockMax is the largest magnitude upsampled (0 when none
    // was) and getBlockMaxIndex is -1. Same return and refusals as process. Allocates nothing.
    int32_t processPeaks (const float* const* channels, int32_t numFrames, float threshold);

    // Whether the last block's magnitudes of the channel are in getUpsampled().
    bool isKept (int32_t channel) const;

    float getLatencyInSamples() const; // 12 (factor 4) or 8 (factor 6); 0 before init
    float getLatencyInSeconds() const;

    // Overshoots of the last block: runs of upsampled magnitudes >= threshold, one entry per
    // input period touched (value = the largest magnitude, position = input-sample position
    // of its last counted sample, in steps of 1/factor from the start of the block, not
    // corrected for latency). Returns the entry count (at most maxEntries); values[0] = -120
    // and positions[0] = 0 when nothing counts.
    int32_t getPeaksAboveThreshold (int32_t channel, PeakDestination dest, int32_t maxEntries, float threshold) const;

    int32_t getNumChannels() const { return numChannels; }
    int32_t getMaxFrames() const { return maxFrames; }
    int32_t getFactor() const { return upsampler.getFactor(); }
    float getSampleRate() const { return sampleRate; }
    float getUpsampledRate() const { return upsampledRate; }

private:
    CSimpleUpsampleWithFixedLatency upsampler;
    // The peak scan: which channels' magnitudes the last block kept, which are expected to
    // reach the threshold again (kept straight away: scanning first would filter twice), and
    // the scan's maxima.
    std::vector<uint8_t> kept;
    std::vector<uint8_t> expectOvershoots;
    std::vector<float> scanMaxima;
    std::vector<float> runningPeaks;
    float keptThreshold = 0.0f;
    bool allKept = true;
};
