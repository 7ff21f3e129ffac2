#pragma once

#include "dsp/Metering.h"

#include <cstdint>

namespace qMetering
{

// Mean square -> reading, in place: 10 log10(x + 1e-34) in dB (as 4.3429446 ln) when
// decibels is set, else the root. Shared by the power-type meters (RMS, LEQA, Leq1770).
void meanSquareToReading (float* x, int32_t n, bool decibels);

// RMS meter (type 3): squares the input, smooths it with the engine's one-pole step
// (300 ms: an exponential mean square) and reads its root, or its power in dB.
// No calibration gain is applied.
class CRMS : public CMetering
{
public:
    CRMS (int32_t sampleRate, int32_t numChannels, int32_t type);

    int32_t rectifyInterleaved (float* buffer, int32_t numFrames) override;
    int32_t rectifyPlanar (float* const* channels, int32_t numFrames) override;
    int32_t outputInterleaved (float* buffer, int32_t numFrames) override;
    int32_t outputPlanar (float* const* channels, int32_t numFrames) override;

protected:
    // Replaces each of the n samples by its power; the weighted meters built on this one
    // square their own way.
    virtual void square (float* x, int32_t n) const;
};

} // namespace qMetering
