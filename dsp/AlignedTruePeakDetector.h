#pragma once

#include "dsp/SimpleUpsample.h"
#include "dsp/TBuffer.h"
#include "dsp/TruePeakReadings.h"

#include <cstdint>
#include <memory>

// True peak per channel like CTruePeakDetector, but on the latency-compensated upsampler:
// the readings line up with the input (no latency), at the price of holding back the
// first `latency` input frames of the stream, which are measured one block later.
// getPeak, getBlockMax, getBlockMaxIndex, getLastFrames, getLastUpsampledFrames and
// getUpsampled are those of truePeakScan::PolyphaseDetector.
class CAlignedTruePeakDetector : public truePeakScan::PolyphaseDetector
{
public:
    // As CTruePeakDetector::init (secondRate must be positive, otherwise unused); a failed
    // upsampler set-up also releases the upsampler.
    int32_t init (float sampleRate, float secondRate, int32_t numChannels, int32_t maxFrames);

    // Returns numFrames (0 for a refused block). perSampleOut, when given, gets for each
    // input frame the largest of its share of this block's n upsampled magnitudes (n/numFrames
    // per frame; all 0 while the first frames are held back). May be the input arrays.
    int32_t process (const float* const* channels, int32_t numFrames, float* const* perSampleOut);

    int32_t getFactor() const { return upsampler ? upsampler->getFactor() : 0; }

private:
    std::unique_ptr<CSimpleUpsample> upsampler;
};
