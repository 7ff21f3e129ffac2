/*
 * Converts linear levels to dB, rounds to tenths, tests whether a loudness lies in a profile's
 * window, and copies a job's profile numbers into ProfileNumbers under the job's lock once the
 * profile passes its requirement check.
 */
#include "workers/ProfileNumbers.h"

#include <cmath>

#include "core/jobs/Job.h"
#include "core/settings/ProfileRequirements.h"

// A linear 0 gives minus infinity, so a silent input measures as -inf dB.
float Levels::toDb (float linear) { return 20.0f * std::log10 (linear); }

float Levels::roundToTenth (float x)
{
    return static_cast<float> (std::nearbyint (static_cast<double> (x) * 10.0) / 10.0);
}

bool LoudnessWindow::contains (float x) const
{
    // Positive tolerance gives a half-open window: target -23, tolerance 1 accepts -24 <= x < -22.
    if (tolerance > 0.0f)
        return lo() <= x && x < hi();

    // Zero or negative tolerance uses its magnitude and a closed window on rounded values: target
    // -23, tolerance 0 accepts only x that rounds to -23.0.
    const float t = std::abs (tolerance);
    const float r = Levels::roundToTenth (x);
    return Levels::roundToTenth (target - t) <= r && r <= Levels::roundToTenth (target + t);
}

juce::Result readProfileNumbers (Job& job, bool forNormalising, ProfileNumbers& out)
{
    using namespace ProfileRequirements;
    const juce::ScopedLock sl (job.lock);
    if (job.profile == nullptr)
        return juce::Result::fail ("The job has no processing profile");

    // The same check the import makes: a profile taken in can always run.
    const auto& profile = *job.profile;
    if (const auto wanting = check (profile, forNormalising); ! wanting.isEmpty())
        return juce::Result::fail ("The processing profile \"" + profile.name + "\" " + wanting.describe());

    const auto& truePeak = *profile.findValue (ValueName::maxTruePeak);
    out.maxTruePeak = truePeak.getValue().value;
    out.truePeakActiveOnNormalising = truePeak.isActivOnNormalizing();

    const auto& integrated = *profile.findValue (ValueName::integratedLoudness);
    out.targetLoudness = integrated.getValue().value;
    out.loudnessTolerance = integrated.getTolerance().value;

    auto number = [&profile] (const char* name) { return profile.findValue (name)->getValue().value; };
    out.absoluteGate = number (ValueName::absoluteThreshold);
    out.relativeGate = number (ValueName::relativeThreshold);
    out.lraRelativeGate = number (ValueName::lraThreshold);

    // The limiter fields are read only when normalising; otherwise out keeps whatever they held.
    if (forNormalising)
    {
        out.useLimiter = number (ValueName::useLimiter);
        out.attackSeconds = number (ValueName::attackTime);
        out.releaseSeconds = number (ValueName::releaseTime);
    }
    return juce::Result::ok();
}
