/*
 * Builds the seven loudness-standard profiles from one table: each StandardDefinition row holds
 * only what differs between standards, and buildProfile turns a row into a ProcessingProfile of 13
 * values in a fixed order. references() builds all seven once, on first use, to derive for each
 * value name the widest range over the rows plus the first row's records as defaults, and
 * getReference answers from that table. createAll and the createProfile functions build fresh
 * profiles on each call, owned by the caller.
 */
#include "core/settings/BuiltInProfiles.h"

#include <limits>
#include <map>

namespace
{
// Lower bound for thresholds that have no floor; the FreeTV OP-59 row also uses it as its absolute
// threshold value.
constexpr float lowestFloat = std::numeric_limits<float>::lowest();

// Arguments follow the record's field order, so the braces fill value, unit, min and max in that
// order.
ProcessingValue::Value rec (float value, const char* unit, float min, float max)
{
    return { value, unit, min, max };
}

// What distinguishes the seven standards; everything else is common to all.
struct StandardDefinition
{
    const char* name;
    const char* loudnessUnit;
    float integratedLoudness;
    float tolerance;
    const char* toleranceUnit;
    float absoluteThreshold;
    float maxTruePeak;
    bool maxTruePeakOn;
    float maxMomentary;
    bool maxMomentaryOn;
    float maxShortTerm;
    bool maxShortTermOn;
    float useLimiter;
    float limiterThreshold;
};

// Row order is relied on: index 0 gives the defaults in references(), and each createProfile
// function below picks its row by a fixed index.
constexpr StandardDefinition standards[] = {
    { "EBU R128 (2011)", "LUFS", -23.0f, 1.0f, "LU", -70.0f, -1.0f, true, -15.0f, false, -18.0f, false, 1.0f, -1.0f },
    { "EBU R128 (2014)", "LUFS", -23.0f, 0.5f, "LU", -70.0f, -1.0f, true, -15.0f, true, -18.0f, true, 1.0f, -1.0f },
    { "EBU R128 (2020)", "LUFS", -23.0f, 1.0f, "LU", -70.0f, -1.0f, true, -15.0f, true, -18.0f, true, 1.0f, -1.0f },
    { "ATSC 85", "LKFS", -24.0f, 2.0f, "dB", -70.0f, -2.0f, true, -23.0f, false, -23.0f, false, 1.0f, -2.0f },
    { "ARIB TR-B32", "LKFS", -24.0f, 1.0f, "dB", -70.0f, -1.0f, true, -23.0f, false, -23.0f, false, 1.0f, -1.0f },
    { "FreeTV OP-59", "LKFS", -24.0f, 1.0f, "dB", lowestFloat, -2.0f, true, -23.0f, false, -23.0f, false, 1.0f, -2.0f },
    { "ITU-R BS. 1770-3", "LUFS", -23.0f, 1.0f, "LU", -70.0f, 0.0f, false, -23.0f, false, -23.0f, false, 0.0f, -1.0f },
};

std::unique_ptr<ProcessingProfile> buildProfile (const StandardDefinition& s)
{
    auto p = std::make_unique<ProcessingProfile> (s.name, juce::String(), true, false);
    const juce::String lu (s.loudnessUnit);

    // The flag `on` sets both scanning and normalizing activity, and ownership passes into
    // p->values through release().
    auto add = [&p] (const char* name, const char* description, const ProcessingValue::Value& v, bool on = true) {
        auto value = std::make_unique<ProcessingValue> (name, description, v);
        value->setActivOnScanning (on);
        value->setActivOnNormalizing (on);
        p->values.add (value.release());
    };

    // The order of these calls must match getValueNames(), which lists the same 13 names by hand
    // rather than deriving them from here.
    add ("Ignore Heads", "Ignores a given time at the begin of the measured file", rec (3.0f, "sec", 0.0f, 1000.0f));
    // Integrated Loudness is the only value that takes a tolerance record from the row; it goes
    // through the shared factory so its name matches what other code creates.
    p->values.add (createIntegratedLoudnessValue (rec (s.integratedLoudness, s.loudnessUnit, -140.0f, 1.0f),
                                                  rec (s.tolerance, s.toleranceUnit, 0.0f, 10.0f))
                       .release());
    add ("AbsoluteLoudnessThreshold", "Absolute loudness threshold for gated programm loudness standards",
         rec (s.absoluteThreshold, s.loudnessUnit, lowestFloat, 0.0f));
    add ("RelativeLoudnessThreshold", "Relative loudness threshold for gated programm loudness standards",
         rec (-10.0f, s.loudnessUnit, lowestFloat, 0.0f));
    // Unlike the other thresholds, this one keeps the unit "LUFS" even in the LKFS standards.
    add ("RelativeLRAThreshold", "Relative loudness threshold for gated loudness range standards",
         rec (-20.0f, "LUFS", lowestFloat, 0.0f));
    add ("Max. True Peak", "Maximum True Peak", rec (s.maxTruePeak, "dBTP", -60.0f, 10.0f), s.maxTruePeakOn);
    add ("Max. Momentary", "Maximum Momentary Loudness", rec (s.maxMomentary, s.loudnessUnit, -140.0f, 0.0f),
         s.maxMomentaryOn);
    add ("Max. Short-Term", "Maximum Short-Term Loudness", rec (s.maxShortTerm, s.loudnessUnit, -140.0f, 0.0f),
         s.maxShortTermOn);
    // Off in every standard; its unit still follows the row's loudness unit.
    add ("Max. Loudness Range", "Maximum Loudness Range", rec (10.0f, s.loudnessUnit, 0.0f, 120.0f), false);
    // An on/off switch stored as a number from 0 to 1; only the ITU-R row sets it to 0.
    add ("Use True Peak Limiter", "Use True Peak Limiter to avoid true peak overshots",
         rec (s.useLimiter, "OnOff", 0.0f, 1.0f));
    add ("Limiter Threshold", "Limiter Threshold", rec (s.limiterThreshold, "dBFS", -160.0f, 0.0f));
    add ("Limiter AttackTime", "Limiter AttackTime", rec (0.01f, "sec", 0.0f, 5.0f));
    add ("Limiter ReleaseTime", "Limiter ReleaseTime", rec (0.15f, "sec", 0.0f, 5.0f));
    return p;
}

// Ranges and defaults by value name, derived once from the built-in profiles themselves.
struct Reference
{
    ProcessingValue::Value valueRange, toleranceRange, defaultValue, defaultTolerance;
};

const std::map<juce::String, Reference>& references()
{
    // A function-local static, so the lambda runs once on the first call and later calls share the
    // finished table.
    static const std::map<juce::String, Reference> table = [] {
        std::map<juce::String, Reference> t;

        for (const auto& s : standards)
        {
            auto p = buildProfile (s);

            // The seven profiles are built only to read their records and are deleted when p goes
            // out of scope.
            for (auto* v : p->values)
            {
                const auto& val = static_cast<const ProcessingValue&> (*v).getValue();
                const auto& tol = static_cast<const ProcessingValue&> (*v).getTolerance();
                auto it = t.find (v->getName());

                if (it == t.end())
                {
                    // The first standard ("EBU R128 (2011)") gives the defaults.
                    t[v->getName()] = { val, tol, val, tol };
                    continue;
                }

                // Only min and max are widened; value and unit stay those of the first row. For
                // example, Max. True Peak has the record range -60 to 10 in every row, so its
                // reference range stays -60 to 10.
                auto& r = it->second;
                r.valueRange.min = juce::jmin (r.valueRange.min, val.min);
                r.valueRange.max = juce::jmax (r.valueRange.max, val.max);
                r.toleranceRange.min = juce::jmin (r.toleranceRange.min, tol.min);
                r.toleranceRange.max = juce::jmax (r.toleranceRange.max, tol.max);
            }
        }

        return t;
    }();

    return table;
}
} // namespace

std::unique_ptr<ProcessingValue> createIntegratedLoudnessValue (const ProcessingValue::Value& value,
                                                                const ProcessingValue::Value& tolerance)
{
    return std::make_unique<ProcessingValue> ("Integrated Loudness", "Integrated Loudness", value, tolerance);
}

// Each index here must stay in step with the row order of standards.
std::unique_ptr<ProcessingProfile> createProfileEbuR128_2011() { return buildProfile (standards[0]); }
std::unique_ptr<ProcessingProfile> createProfileEbuR128_2014() { return buildProfile (standards[1]); }
std::unique_ptr<ProcessingProfile> createProfileEbuR128_2020() { return buildProfile (standards[2]); }
std::unique_ptr<ProcessingProfile> createProfileAtsc85() { return buildProfile (standards[3]); }
std::unique_ptr<ProcessingProfile> createProfileAribTrB32() { return buildProfile (standards[4]); }
std::unique_ptr<ProcessingProfile> createProfileFreeTvOp59() { return buildProfile (standards[5]); }
std::unique_ptr<ProcessingProfile> createProfileItuBs1770_3() { return buildProfile (standards[6]); }

void deleteProcessingProfile (ProcessingProfile* profile)
{
    // The unique_ptr takes ownership and deletes the profile when the function returns.
    std::unique_ptr<ProcessingProfile> owner (profile);
}

namespace BuiltInProfiles
{
// Builds a new set on each call, in table order; the OwnedArray deletes them with itself.
juce::OwnedArray<ProcessingProfile> createAll()
{
    juce::OwnedArray<ProcessingProfile> all;

    for (const auto& s : standards)
        all.add (buildProfile (s).release());

    return all;
}

const juce::StringArray& getValueNames()
{
    static const juce::StringArray names {
        "Ignore Heads", "Integrated Loudness", "AbsoluteLoudnessThreshold", "RelativeLoudnessThreshold",
        "RelativeLRAThreshold", "Max. True Peak", "Max. Momentary", "Max. Short-Term", "Max. Loudness Range",
        "Use True Peak Limiter", "Limiter Threshold", "Limiter AttackTime", "Limiter ReleaseTime"
    };
    return names;
}

bool getReference (const juce::String& valueName,
                   ProcessingValue::Value& valueRange, ProcessingValue::Value& toleranceRange,
                   ProcessingValue::Value& defaultValue, ProcessingValue::Value& defaultTolerance)
{
    // The first call here builds the whole reference table.
    const auto& t = references();
    auto it = t.find (valueName);

    // On an unknown name the four output records are left as the caller passed them.
    if (it == t.end())
        return false;

    valueRange = it->second.valueRange;
    toleranceRange = it->second.toleranceRange;
    defaultValue = it->second.defaultValue;
    defaultTolerance = it->second.defaultTolerance;
    return true;
}
} // namespace BuiltInProfiles
