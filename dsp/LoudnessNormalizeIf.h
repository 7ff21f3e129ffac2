#pragma once

#include <cstdint>

// The application's loudness object: EBU R128 momentary, short-term and gated integrated
// loudness, their maxima and the loudness range of planar float audio fed block by block,
// and, once measuring has ended (disable), the linear gain that brings the programme to a
// target loudness. Used by one thread at a time.
class CLoudnessIf
{
public:
    // One channel type per channel: 0 normal, 1 surround (+1.5 dB), 2 excluded (LFE).
    virtual void setChannelTypes (const int32_t* types) = 0;
    // numSamples per channel, at most the block size given to CreateInstance; allocates nothing.
    virtual void process (const float* const* channels, int32_t numSamples) = 0;
    virtual float getZero() = 0;
    virtual float getMomentaryLoudness() = 0;
    virtual float getShortTermLoudness() = 0;
    virtual float getMaxMomentaryLoudness() = 0;
    virtual float getMaxShortTermLoudness() = 0;
    virtual float getIntegratedLoudness() = 0;
    virtual float getLoudnessRange() = 0;
    virtual float getLoudnessRange (float& low, float& high) = 0;
    virtual bool isEnabled() = 0;
    virtual void requestReset() = 0;
    virtual void disable() = 0;
    virtual void enable() = 0;
    virtual void resetNow() = 0;
    virtual ~CLoudnessIf() = default;
};

class CLoudnessNormalizeIf : public CLoudnessIf
{
public:
    // Linear amplitude factor for the target (LUFS); 1.0 while enabled or before any block.
    // Always finite.
    virtual float getGainForTargetLoudness (float targetLufs) = 0;

    // 5000003 with *instance untouched for a zero sample rate, channel count, sample count or
    // block size (or a null instance). Otherwise *instance is the new object and 0 is
    // returned, or it is set to null and the code returned: 5000005 for channel counts outside
    // 1..64, 5000003 for a window or hop of 0 samples or a negative block size, 5000004 for a
    // sample rate too large to measure, 1000001 when the K-weighting meter cannot be made.
    // An allocation failure throws std::bad_alloc after releasing the partly built object.
    static int32_t CreateInstance (CLoudnessNormalizeIf** instance, int32_t sampleRate, int32_t numChannels,
                                   uint64_t maxNumSamples, int32_t maxBlockSize, float absoluteGate,
                                   float relativeGate, float lraRelativeGate);

    // Deletes the object and nulls the pointer; 0 in every case.
    static int32_t DestroyInstance (CLoudnessNormalizeIf** instance);
};
