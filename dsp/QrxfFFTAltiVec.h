#pragma once

#include <cstdint>

#include "dsp/FFTSplitLayer.h"
#include "dsp/QrxfFFT.h"

// The accelerated FFT back end: split spectrum layout. It drives the split-complex real FFT
// of FFTSplitLayer.h (our stand-in for the platform routine it was designed around).
class CqrxfFFTAltiVec final : public CqrxfFFT_If
{
public:
    // Sizes are checked by create(); init() allocates.
    CqrxfFFTAltiVec (int32_t blockLength, int32_t zeroPadFactor, int32_t windowType);
    ~CqrxfFFTAltiVec() override;

    // The back end's factory and destroyer (vector slots 34 and 35 when it is installed).
    // create: sets *out to null, then 5000003 for sizes that break the rules of
    // isValidFftSize, else builds the transform (std::bad_alloc passes on, nothing leaks).
    // destroy: 5000003 when instance or *instance is null or of the other back end; else
    // deletes it, nulls the pointer and returns 0.
    static int32_t create (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType);
    static int32_t destroy (CqrxfFFT_If** instance);

    CqrxfFFTAltiVec (const CqrxfFFTAltiVec&) = delete;
    CqrxfFFTAltiVec& operator= (const CqrxfFFTAltiVec&) = delete;

    void forward (float* dst, const float* src) override;
    void inverse (float* dst, const float* src) override;
    int32_t createSetup() override;
    void destroySetup() override;
    void init() override;

    int32_t getTransformLength() const { return transformLength; }
    int32_t getBlockLength() const { return blockLength; }
    int32_t getStatus() const { return status; }
    const float* getWindow() const { return window; }

private:
    void releaseArrays();
    int32_t transformLength;
    int32_t blockLength;
    int32_t status = 0;
    float* window = nullptr;
    int32_t order;
    int32_t stride = 1;
    int32_t half;
    FftSplitSetup* setup = nullptr;
    float* real = nullptr;
    float* imag = nullptr;
    float* temp = nullptr;
    int32_t windowType;
};
