#pragma once

#include <cstdint>

// Interface of the library's level meters. A meter of a numbered type is made for a sample
// rate and channel count by CreateInstance, fed interleaved or planar float blocks, and
// gives per channel the largest reading of the last block and the largest since reset.
// Blocks: interleaved = numFrames * numChannels samples; planar = numChannels pointers to
// numFrames samples. `in` may equal `out`. Results are result codes (dsp/ResultCodes.h).
class CMeteringIf
{
public:
    // Meter types of the factory.
    enum Type : int32_t
    {
        typePPM10ms = 0,
        typePPM5ms = 1,
        typePPMSlow = 2,
        typeRMS = 3,
        typeVU = 4,
        typeLEQA = 5,
        typeLeq1770 = 6,
        typeFastTruePeak = 7,
        typeTruePeak = 8
    };

    // Sets *out to null first. Then: an unknown type gives 5000003; a sample rate <= 0 gives
    // 5000004; a channel count <= 0 (or above 64 for the true-peak types 7 and 8, whose
    // detectors take at most 64) gives 5000005; an allocation
    // failure while building gives 1000001. On success *out owns the meter and 0 is returned.
    // A null out gives 5000003 and writes nothing.
    static int32_t CreateInstance (CMeteringIf** out, int32_t sampleRate, int32_t numChannels, int32_t type);

    // Deletes *instance and nulls it: 0. A null instance (or null *instance) gives 5000003.
    static int32_t DestroyInstance (CMeteringIf** instance);

    virtual int32_t processInterleaved (const float* in, float* out, int32_t numFrames) = 0;
    virtual int32_t preprocessInterleaved (const float* in, float* out, int32_t numFrames) = 0;
    virtual int32_t processPlanar (const float* const* in, float* const* out, int32_t numFrames) = 0;
    virtual int32_t preprocessPlanar (const float* const* in, float* const* out, int32_t numFrames) = 0;
    virtual int32_t setParameter (int32_t index, float value) = 0; // 0 attack ms, 1 release ms
    virtual float getParameter (int32_t index) = 0;
    virtual int32_t setAntiDenormal (bool enabled) = 0;
    virtual bool getAntiDenormal() = 0;
    virtual int32_t setDecibelOutput (bool enabled) = 0;
    virtual bool getDecibelOutput() = 0;
    virtual int32_t getValues (int32_t which, float* out) = 0; // 0 last block, 1 held
    virtual int32_t reset (int32_t which) = 0;                 // 0 full, else held values only
    virtual ~CMeteringIf() = default;
};
