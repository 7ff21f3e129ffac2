#pragma once
// What a processing profile must hold for a job to run with it: the values the scan and the
// normalise passes read by name, each there exactly once. The worker checks a job's profile
// with this before it reads a number, and the import of an exchange file refuses a profile
// this finds wanting, so a profile that is taken in can run, and the two cannot disagree.
#include "core/settings/ProcessingProfile.h"

namespace ProfileRequirements
{
namespace ValueName
{
constexpr const char* integratedLoudness = "Integrated Loudness";
constexpr const char* maxTruePeak = "Max. True Peak";
constexpr const char* absoluteThreshold = "AbsoluteLoudnessThreshold";
constexpr const char* relativeThreshold = "RelativeLoudnessThreshold";
constexpr const char* lraThreshold = "RelativeLRAThreshold";
constexpr const char* useLimiter = "Use True Peak Limiter";
constexpr const char* attackTime = "Limiter AttackTime";
constexpr const char* releaseTime = "Limiter ReleaseTime";
constexpr const char* maxMomentary = "Max. Momentary";
constexpr const char* maxShortTerm = "Max. Short-Term";
constexpr const char* maxLoudnessRange = "Max. Loudness Range";
} // namespace ValueName

/** The values a scan reads: the target with its tolerance, the true-peak limit and the gates. */
const juce::StringArray& getScanValueNames();

/** The values normalising reads besides those: the limiter's switch and times. */
const juce::StringArray& getNormaliseValueNames();

/** What keeps a profile from running. */
struct Shortcomings
{
    juce::StringArray missing; // values the run reads that the profile lacks, in the order they are read
    juce::StringArray repeated; // names the profile holds more than once (any name: each is found by it)
    // Numbers the run reads that lie outside what it takes (it would use another), each as
    // "50 for "Integrated Loudness", where a run takes -140 to 1 LUFS".
    juce::StringArray outOfRange;

    bool isEmpty() const noexcept { return missing.isEmpty() && repeated.isEmpty() && outOfRange.isEmpty(); }

    /** A clause for the user, without the subject: lacks the value "X", lacks the values "X"
        and "Y", holds the value "Z" more than once, holds 50 for "Integrated Loudness", where
        a run takes -140 to 1 LUFS; several joined by "and". Empty when there is nothing
        wanting. */
    juce::String describe() const;
};

/** Checks a profile for a scan, and for normalising too when asked: the values there, each
    once, and their numbers (and the target's tolerance) within what a run takes, as are the
    limits the judgement reads (momentary, short-term, loudness range) where it holds them. A profile that is to be
    kept for later runs (an imported one) is checked for normalising: either mode may use it. */
Shortcomings check (const ProcessingProfile& profile, bool forNormalising);
} // namespace ProfileRequirements
