#pragma once

#include <cstdint>

#include "dsp/QrxfFFT.h"

// The portable FFT back end: interleaved spectrum layout, plain single-precision code.
// The twiddle tables are computed on the first transform and kept.
class CqrxfFFTGen final : public CqrxfFFT_If
{
public:
    // Sizes are checked by create(); init() allocates.
    CqrxfFFTGen (int32_t blockLength, int32_t zeroPadFactor, int32_t windowType);
    ~CqrxfFFTGen() override;

    // The back end's factory and destroyer (vector slots 34 and 35 when it is installed).
    // create: sets *out to null, then 5000003 for sizes that break the rules of
    // isValidFftSize, else builds the transform (std::bad_alloc passes on, nothing leaks).
    // destroy: 5000003 when instance or *instance is null or of the other back end; else
    // deletes it, nulls the pointer and returns 0.
    static int32_t create (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType);
    static int32_t destroy (CqrxfFFT_If** instance);

    CqrxfFFTGen (const CqrxfFFTGen&) = delete;
    CqrxfFFTGen& operator= (const CqrxfFFTGen&) = delete;

    void forward (float* dst, const float* src) override;
    void inverse (float* dst, const float* src) override;
    int32_t createSetup() override { return 0; }
    void destroySetup() override {}
    void init() override;

    int32_t getTransformLength() const { return transformLength; }
    int32_t getBlockLength() const { return blockLength; }
    const float* getWindow() const { return window; }

private:
    void releaseArrays();
    void prepareTables();

    int32_t transformLength;
    int32_t blockLength;
    float* window = nullptr;
    // [0]: quarter length the complex-FFT twiddles were made for, [1]: the same for the
    // real-split twiddles; 0 until the first transform.
    int32_t* bitReversal = nullptr;
    float* twiddles = nullptr;
    float* temp = nullptr;
    int32_t windowType;
};
