#pragma once

#include "dsp/FastResample.h"
#include "dsp/TBuffer.h"
#include "dsp/TruePeakReadings.h"

#include <cstdint>
#include <memory>

// A cheaper true-peak estimate: the block is resampled to targetRate (the meters use 4.13
// times the input rate, so the sample grid never lines up with the input's) by cubic
// Hermite interpolation, rectified and scanned. Keeps no running peak; the readings are the
// last block's maxima and the per-input-frame envelope.
class CFastTruePeakDetector
{
public:
    static constexpr int32_t kMaxChannels = truePeakScan::kMaxChannels;

    CFastTruePeakDetector();
    ~CFastTruePeakDetector();

    CFastTruePeakDetector (const CFastTruePeakDetector&) = delete;
    CFastTruePeakDetector& operator= (const CFastTruePeakDetector&) = delete;

    // Result codes as CTruePeakDetector::init: 5000004 for a sample rate or target rate that
    // is not a positive finite number, 5000005, 5000003 (also when the target rate would
    // need buffers beyond 32-bit sizes), 1000001 when the resampler cannot be made (it is
    // then released). Allocation failure throws std::bad_alloc.
    int32_t init (float sampleRate, float targetRate, int32_t numChannels, int32_t maxFrames);

    // Resamples and measures one block; perSampleOut (may be the input arrays) gets the
    // largest resampled magnitude of each input frame's share (n / numFrames, n varying by
    // one around targetRate / sampleRate * numFrames). A block longer than maxFrames (or
    // any block before a good init) is ignored.
    void process (const float* const* channels, int32_t numFrames, float* const* perSampleOut);

    float getBlockMax (int32_t channel) const;
    int32_t getBlockMaxIndex (int32_t channel) const;
    const CTBuffer<float>& getUpsampled() const { return upsampled; }

private:
    void releaseArrays();

    std::unique_ptr<CFastResample> resampler;
    int32_t numChannels = 0;
    int32_t maxFrames = 0;
    float sampleRate = 0.0f;
    float targetRate = 0.0f;
    CTBuffer<float> upsampled;
    truePeakScan::ChannelReadings readings;
};
