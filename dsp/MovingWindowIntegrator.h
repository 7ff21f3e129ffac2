#pragma once

#include <cstdint>

namespace qMetering
{

// Running mean (or mean square, or sum) of the last windowLength samples of every channel.
// The sums are kept by adding new values and subtracting dropped ones, never recomputed,
// so the cost per sample is constant whatever the window.
class CMovingWindowIntegrator
{
public:
    enum Mode : int32_t
    {
        modeMean = 0,
        modeMeanSquare = 1,
        modeSum = 2
    };

    // Allocates through dspAllocate (std::bad_alloc on failure, nothing leaked).
    // windowLength and numChannels must be at least 1.
    CMovingWindowIntegrator (int32_t mode, int32_t windowLength, int32_t numChannels);
    virtual ~CMovingWindowIntegrator();

    CMovingWindowIntegrator (const CMovingWindowIntegrator&) = delete;
    CMovingWindowIntegrator& operator= (const CMovingWindowIntegrator&) = delete;

    // Adds n samples per channel. Blocks longer than the window are taken in window-sized
    // segments, which keeps the ring from being overrun.
    void process (const float* const* channels, int32_t n);

    // 0 while the window is empty; the running sum over the filled part divided by the
    // filled count (mode 2: the sum itself); values below FLT_MIN read 0.
    float getMean (int32_t channel) const;

    int32_t getWindowLength() const { return windowLength; }
    int32_t getNumFilled() const { return filled; }
    int32_t getNumChannels() const { return numChannels; }

    void reset();

private:
    struct Ring
    {
        int32_t readIndex = 0;
        int32_t writeIndex = 0;
        int32_t lastWritten = 0;
        int32_t size = 0; // power of two >= windowLength, so indices wrap by masking
        int32_t mask = 0;
        double* values = nullptr;
    };

    void processSegment (const float* const* channels, int32_t offset, int32_t n);
    void releaseArrays();

    int32_t mode;
    int32_t windowLength;
    int32_t numChannels;
    Ring* rings = nullptr;
    int32_t filled = 0;
    double* sums = nullptr;
};

} // namespace qMetering
