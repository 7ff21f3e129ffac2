#pragma once

#include "dsp/Metering.h"

#include <cstdint>

namespace qMetering
{

// Peak programme meter (types 0, 1, 2; type 7 under the true-peak adapters).
//
// Types 1 and 2 rise with the attack coefficient while the rectified input exceeds the
// reading and otherwise fall by a constant factor per sample (24 dB over the release time).
// They are calibrated so that a steady full-scale 1 kHz sine reads 1.0 (0 dB): every
// setParameter re-runs the calibration (250 seconds of sine, see calibrate()).
// Other types: s = s (1 - release) + attack * max(0, |x| - s), in double.
//
// Settings made here (ms): type 1 attack 5 / release 1800, type 2 10 / 2800, others 10 / 1500.
class CPPM : public CMetering
{
public:
    CPPM (int32_t sampleRate, int32_t numChannels, int32_t type);

    // The engine's setParameter, then for types 1 and 2 the calibration (whatever the
    // engine's result); returns the engine's result.
    int32_t setParameter (int32_t index, float value) override;

    int32_t ballisticsInterleaved (float* buffer, int32_t numFrames) override;
    int32_t ballisticsPlanar (float* const* channels, int32_t numFrames) override;

    // Seconds of sine the calibration runs over, times the sample rate of the first meter
    // that ever calibrated in the process.
    static constexpr int32_t calibrationSeconds = 250;

protected:
    // Measures the peak reading of a full-scale 1 kHz sine (as float samples of
    // sin(k * 6.2831855 * 1000 / rate)) through rectify and ballistics, then resets the
    // meter (reset(0)) and sets the calibration gain to 1 / peak. Allocates the sine
    // (std::bad_alloc passes on; the meter keeps its previous gain and state then).
    void calibrate();

private:
    bool usesDroppingRelease() const { return type == 1 || type == 2; }
    // One channel of numFrames samples at the given spacing, in place, state s carried.
    void dropBallistics (float* x, int32_t numFrames, int32_t spacing, float& s) const;
    void exponentialBallistics (float* x, int32_t numFrames, int32_t spacing, float& s) const;

    // The peak of the last calibration and the coefficients it was measured with.
    float calibratedPeak = 0.0f;
    float calibratedAttack = 0.0f;
    float calibratedRelease = 0.0f;
};

} // namespace qMetering
