#pragma once

#include "dsp/Metering.h"

#include <cstdint>

namespace qMetering
{

// Coefficients of the VU meter's 2.1 Hz, Q 0.62 low-pass (cookbook form): w0 in float,
// the rest in double; the numerator is kept in float, the feedback in double.
struct VUCoefficients
{
    float b0, b1, b2;
    double f1, f2; // -a1, -a2
};
VUCoefficients computeVUCoefficients (int32_t sampleRate);

// VU meter (type 4): the rectified input through the 2.1 Hz low-pass, in double per
// channel, never below 0. The filter runs while the attack time is exactly 300 ms (as set
// here); any other attack time switches to the engine's one-pole step.
class CVU : public CMetering
{
public:
    CVU (int32_t sampleRate, int32_t numChannels, int32_t type);
    ~CVU() override;

    int32_t reset (int32_t which) override;
    int32_t ballisticsInterleaved (float* buffer, int32_t numFrames) override;
    int32_t ballisticsPlanar (float* const* channels, int32_t numFrames) override;

    const VUCoefficients& getCoefficients() const { return coefficients; }

private:
    bool usesFilter() const { return params[0] == 300.0f; }
    // One channel of numFrames samples at the given spacing, in place.
    void filterChannel (float* x, int32_t numFrames, int32_t spacing, int32_t ch);

    VUCoefficients coefficients;
    double* s1 = nullptr;
    double* s2 = nullptr;
};

} // namespace qMetering
