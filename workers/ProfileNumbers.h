#pragma once
// The numbers of a job's processing profile that the scan and the normalise passes decide
// by, and the loudness window a result must lie in.
#include <juce_core/juce_core.h>

#include <algorithm>

struct Job;

namespace Levels
{
/** A linear level in dB (20 log10). */
float toDb (float linear);

/** x rounded to 0.1 (ties to even), as the result texts round before a compliance test. */
float roundToTenth (float x);
} // namespace Levels

/** The integrated-loudness window of a profile: lo <= x < hi. A tolerance of 0 (or less)
    would leave no room at all, so then the value rounded to 0.1 LU must lie in the closed
    window, as the result texts judge it. */
struct LoudnessWindow
{
    float target = 0.0f, tolerance = 0.0f;

    float lo() const { return target - tolerance; }
    float hi() const { return std::max (target + tolerance, lo()); }
    bool contains (float x) const;
};

/** The profile numbers the worker uses, read by value name. */
struct ProfileNumbers
{
    float maxTruePeak = 0.0f;
    bool truePeakActiveOnNormalising = true;
    float targetLoudness = 0.0f, loudnessTolerance = 0.0f;
    float absoluteGate = 0.0f, relativeGate = 0.0f, lraRelativeGate = 0.0f;
    float useLimiter = 0.0f, attackSeconds = 0.0f, releaseSeconds = 0.0f;

    LoudnessWindow window() const { return { targetLoudness, loudnessTolerance }; }
};

/** Reads the numbers from the job's profile copy; fails, saying what is wanting, when the
    profile cannot run (ProfileRequirements.h). */
juce::Result readProfileNumbers (Job& job, bool forNormalising, ProfileNumbers& out);
