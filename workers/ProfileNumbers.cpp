#include "workers/ProfileNumbers.h"

#include <cmath>

#include "core/Job.h"

namespace
{
namespace ValueName
{
const char* const maxTruePeak = "Max. True Peak";
const char* const integratedLoudness = "Integrated Loudness";
const char* const absoluteThreshold = "AbsoluteLoudnessThreshold";
const char* const relativeThreshold = "RelativeLoudnessThreshold";
const char* const lraThreshold = "RelativeLRAThreshold";
const char* const useLimiter = "Use True Peak Limiter";
const char* const attackTime = "Limiter AttackTime";
const char* const releaseTime = "Limiter ReleaseTime";
} // namespace ValueName
} // namespace

float Levels::toDb (float linear) { return 20.0f * std::log10 (linear); }

float Levels::roundToTenth (float x)
{
    return static_cast<float> (std::nearbyint (static_cast<double> (x) * 10.0) / 10.0);
}

bool LoudnessWindow::contains (float x) const
{
    if (tolerance > 0.0f)
        return lo() <= x && x < hi();

    const float t = std::abs (tolerance);
    const float r = Levels::roundToTenth (x);
    return Levels::roundToTenth (target - t) <= r && r <= Levels::roundToTenth (target + t);
}

juce::Result readProfileNumbers (Job& job, bool forNormalising, ProfileNumbers& out)
{
    const juce::ScopedLock sl (job.lock);
    if (job.profile == nullptr)
        return juce::Result::fail ("The job has no processing profile");

    juce::String missing;
    auto find = [&] (const char* name) -> ProcessingValue* {
        auto* v = job.profile->findValue (name);
        if (v == nullptr && missing.isEmpty())
            missing = name;
        return v;
    };

    if (auto* v = find (ValueName::maxTruePeak))
    {
        out.maxTruePeak = v->getValue().value;
        out.truePeakActiveOnNormalising = v->isActivOnNormalizing();
    }
    if (auto* v = find (ValueName::integratedLoudness))
    {
        out.targetLoudness = v->getValue().value;
        out.loudnessTolerance = v->getTolerance().value;
    }
    if (auto* v = find (ValueName::absoluteThreshold)) out.absoluteGate = v->getValue().value;
    if (auto* v = find (ValueName::relativeThreshold)) out.relativeGate = v->getValue().value;
    if (auto* v = find (ValueName::lraThreshold)) out.lraRelativeGate = v->getValue().value;

    if (forNormalising)
    {
        if (auto* v = find (ValueName::useLimiter)) out.useLimiter = v->getValue().value;
        if (auto* v = find (ValueName::attackTime)) out.attackSeconds = v->getValue().value;
        if (auto* v = find (ValueName::releaseTime)) out.releaseSeconds = v->getValue().value;
    }

    if (missing.isNotEmpty())
        return juce::Result::fail ("The processing profile \"" + job.profile->name
                                   + "\" lacks the value \"" + missing + "\"");
    return juce::Result::ok();
}
