#pragma once

#include <cstdint>

// Changes the sample rate of a multichannel float stream by any ratio with four-point
// interpolation, block by block. Mode 1 is cubic Hermite, every other mode a four-point
// cubic polynomial. The output at read position t is the input at t - 2 (two samples of
// delay); three input samples per channel carry over to the next block. One stream per
// object: nothing resets the read position.
class CFastResample
{
public:
    CFastResample (int32_t numChannels, int32_t maxFrames, int32_t mode);
    virtual ~CFastResample();

    CFastResample (const CFastResample&) = delete;
    CFastResample& operator= (const CFastResample&) = delete;

    // Makes the zeroed history arrays. 0 on success; 5000005 for a channel count below 1,
    // 5000003 for maxFrames below 1, 1000001 when an array cannot be made (allocation
    // failure otherwise throws std::bad_alloc; what was made is released by the destructor).
    int32_t init();

    // in: numChannels arrays of numFrames <= maxFrames samples; out: numChannels arrays of
    // at least trunc(numFrames / step) + 2 samples. step = input rate / output rate.
    // Returns the output samples written per channel. Refuses (returns 0, changes nothing)
    // a block longer than maxFrames or negative, a step that is not a positive finite
    // number, or any call before a successful init.
    int32_t process (const float* const* in, int32_t numFrames, float* const* out, float step);

    int32_t getNumChannels() const { return numChannels; }
    int32_t getMaxFrames() const { return maxFrames; }
    bool isHermite() const { return hermite; }
    double getPhase() const { return phase; }

private:
    static constexpr int32_t kHistoryLead = 4;

    float** history = nullptr; // each pointer 4 floats into its allocation
    float weights[4] = {};
    float fraction = 0.0f;
    float fraction2 = 0.0f;
    float fraction3 = 0.0f;
    int32_t position = 0;
    int32_t numChannels = 0;
    int32_t maxFrames = 0;
    double phase = 0.0;
    bool hermite = false;
    bool ready = false;
};
