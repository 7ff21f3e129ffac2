#pragma once

#include "dsp/MeteringIf.h"

#include <cstdint>

namespace qMetering
{

// The engine every meter type derives from: input conditioning (anti-denormal noise),
// then rectify -> ballistics -> output, then per-block and held maxima. Types override
// single steps. Used by one thread at a time.
class CMetering : public CMeteringIf
{
public:
    static constexpr int32_t noiseTableSize = 512;
    static constexpr float noReading = -1e20f; // current/hold before anything was measured

    // Allocates every array through dspAllocate (throws std::bad_alloc, leaking nothing); the
    // noise table is one shared by every meter. Attack and release times are set by the
    // derived meter types through setParameter.
    CMetering (int32_t sampleRate, int32_t numChannels, int32_t type);
    ~CMetering() override;

    CMetering (const CMetering&) = delete;
    CMetering& operator= (const CMetering&) = delete;

    int32_t processInterleaved (const float* in, float* out, int32_t numFrames) override;
    int32_t preprocessInterleaved (const float* in, float* out, int32_t numFrames) override;
    int32_t processPlanar (const float* const* in, float* const* out, int32_t numFrames) override;
    int32_t preprocessPlanar (const float* const* in, float* const* out, int32_t numFrames) override;
    int32_t setParameter (int32_t index, float value) override;
    float getParameter (int32_t index) override;
    int32_t setAntiDenormal (bool enabled) override;
    bool getAntiDenormal() override;
    int32_t setDecibelOutput (bool enabled) override;
    bool getDecibelOutput() override;
    int32_t getValues (int32_t which, float* out) override;
    int32_t reset (int32_t which) override;

    // The steps the meter types override.
    virtual int32_t rectifyInterleaved (float* buffer, int32_t numFrames);
    virtual int32_t ballisticsInterleaved (float* buffer, int32_t numFrames);
    virtual int32_t outputInterleaved (float* buffer, int32_t numFrames);
    virtual int32_t rectifyPlanar (float* const* channels, int32_t numFrames);
    virtual int32_t ballisticsPlanar (float* const* channels, int32_t numFrames);
    virtual int32_t outputPlanar (float* const* channels, int32_t numFrames);

    void setCalibrationGain (float gain) { calibrationGain = gain; }

    int32_t getSampleRate() const { return sampleRate; }
    int32_t getNumChannels() const { return numChannels; }
    int32_t getType() const { return type; }
    float getAttackCoeff() const { return attackCoeff; }
    float getReleaseCoeff() const { return releaseCoeff; }
    float getCalibrationGain() const { return calibrationGain; }
    const float* getNoiseTable() const { return noise; }

protected:
    // out = in (+ noise[i mod 512] when antiDenormal), shared by process and preprocess.
    void conditionInterleaved (const float* in, float* out, int32_t numFrames) const;
    void conditionPlanar (const float* const* in, float* const* out, int32_t numFrames) const;

    int32_t sampleRate;
    int32_t numChannels;
    int32_t type;
    float attackCoeff = 1.0f;
    float releaseCoeff = 0.0f;
    float params[2] = { 0.0f, 0.0f };
    float* state = nullptr; // ballistic state per channel
    bool antiDenormal = true;
    bool decibelOutput = true;
    float* current = nullptr; // largest reading of the last block
    float* hold = nullptr;    // largest reading since the last reset
    float calibrationGain = 1.0f;
    const float* const noise; // noiseTableSize values within +-1e-16, shared by every meter

private:
    void releaseArrays();
};

} // namespace qMetering
