#pragma once

#include "dsp/SimpleUpsampleWithFixedLatency.h"

#include <cstdint>

// Polyphase upsampler by 4 or 6 (the fixed 96-tap sets) that compensates its own latency:
// it holds back the first `latency` input frames and from then on answers each block with
// F samples per input frame, the first belonging to input frame 0 of the stream. The
// last `latency` input frames always stay buffered.
class CSimpleUpsample
{
public:
    CSimpleUpsample();
    virtual ~CSimpleUpsample();

    CSimpleUpsample (const CSimpleUpsample&) = delete;
    CSimpleUpsample& operator= (const CSimpleUpsample&) = delete;

    // Releases earlier arrays, makes new zeroed ones. 0; -1 for a factor other than 4 and 6;
    // 5000005 / 5000003 for a channel count / maxFrames below 1; 1000001 when an array
    // cannot be made. Allocation failure otherwise throws std::bad_alloc.
    int32_t init (int32_t numChannels, int32_t maxFrames, int32_t factor);

    // in: numChannels arrays of numFrames <= maxFrames samples; out: numChannels arrays of
    // F*numFrames. Returns the upsampled frames written per channel (0 while the first
    // `latency` frames are being held back). Refuses oversized blocks with 0.
    int32_t process (const float* const* in, int32_t numFrames, float* const* out);
    // The same, writing the magnitudes |out| (the detectors' rectification, fused).
    int32_t processMagnitudes (const float* const* in, int32_t numFrames, float* const* out);

    int32_t getFactor() const { return factor; }
    int32_t getTapsPerPhase() const { return tapsPerPhase; }
    int32_t getHalfLength() const { return halfLength; }
    int32_t getLatency() const { return latency; }
    int32_t getBuffered() const { return buffered; }
    int32_t getNumChannels() const { return numChannels; }
    int32_t getMaxFrames() const { return maxFrames; }

private:
    void release();
    int32_t run (const float* const* in, int32_t numFrames, float* const* out, upsamplingFilters::PolyphaseKernel fir);

    float** history = nullptr; // numChannels arrays of maxFrames + 48 floats
    float** phases = nullptr;  // six arrays of 48 floats
    int32_t factor = 1;
    int32_t tapsPerPhase = 0;
    int32_t halfLength = 0;
    int32_t latency = 0;
    int32_t buffered = 0;
    int32_t numChannels = 0;
    int32_t maxFrames = 0;
    float* lanes = nullptr; // the phases in the vectorised kernel's order
    upsamplingFilters::PolyphaseKernel kernel = nullptr;
    upsamplingFilters::PolyphaseKernel rectifyingKernel = nullptr;
};
