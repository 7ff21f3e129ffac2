#include "core/settings/ProfileRequirements.h"

#include "core/settings/BuiltInProfiles.h"

#include <limits>
#include <set>
#include <sstream>
#include <utility>

namespace ProfileRequirements
{
namespace
{
// "X", "X" and "Y", "X", "Y" and "Z"
juce::String quotedList (const juce::StringArray& names)
{
    juce::String text;
    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            text << (i == names.size() - 1 ? " and " : ", ");
        text << "\"" << names[i] << "\"";
    }
    return text;
}

juce::String valueOrValues (const juce::StringArray& names)
{
    return names.size() == 1 ? "the value " : "the values ";
}

/** A number as short as it reads ("50", "-23.5", "1e+30"). */
juce::String numberText (float x)
{
    std::ostringstream text;
    text << x;
    return text.str();
}

/** The ranges a run takes for a value's number and tolerance, with their units (every name
    the run or the judgement reads has one). */
std::pair<ProcessingValue::Value, ProcessingValue::Value> referenceOf (const juce::String& name)
{
    ProcessingValue::Value valueRange, toleranceRange, defaultValue, defaultTolerance;
    if (! BuiltInProfiles::getReference (name, valueRange, toleranceRange, defaultValue, defaultTolerance))
    {
        // No limits known: every finite number is taken.
        valueRange = toleranceRange = { 0.0f, {}, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max() };
    }
    valueRange.unit = defaultValue.unit;
    toleranceRange.unit = defaultTolerance.unit;
    return { valueRange, toleranceRange };
}

/** Adds to `out` the record's number when it lies outside the range the run takes for the name. */
void checkRange (const juce::String& what, float number, const ProcessingValue::Value& range, juce::StringArray& out)
{
    if (number >= range.min && number <= range.max)
        return;
    const auto unit = range.unit.isNotEmpty() ? " " + range.unit : juce::String();
    const auto taken = range.min == std::numeric_limits<float>::lowest() ? "at most " + numberText (range.max) + unit
                                                                         : numberText (range.min) + " to " + numberText (range.max) + unit;
    out.add (numberText (number) + " for " + what + ", where a run takes " + taken);
}
} // namespace

const juce::StringArray& getScanValueNames()
{
    static const juce::StringArray names { ValueName::maxTruePeak, ValueName::integratedLoudness,
                                           ValueName::absoluteThreshold, ValueName::relativeThreshold,
                                           ValueName::lraThreshold };
    return names;
}

const juce::StringArray& getNormaliseValueNames()
{
    static const juce::StringArray names { ValueName::useLimiter, ValueName::attackTime, ValueName::releaseTime };
    return names;
}

juce::String Shortcomings::describe() const
{
    juce::StringArray clauses;
    if (! missing.isEmpty())
        clauses.add ("lacks " + valueOrValues (missing) + quotedList (missing));
    if (! repeated.isEmpty())
        clauses.add ("holds " + valueOrValues (repeated) + quotedList (repeated) + " more than once");
    for (const auto& number : outOfRange)
        clauses.add ("holds " + number);
    return clauses.joinIntoString (" and ");
}

Shortcomings check (const ProcessingProfile& profile, bool forNormalising)
{
    Shortcomings result;

    auto lookFor = [&] (const juce::StringArray& names) {
        for (const auto& name : names)
        {
            auto* value = profile.findValue (name);
            if (value == nullptr)
            {
                result.missing.add (name);
                continue;
            }
            // A number outside what the run takes would be clamped into it: the run would
            // measure against another value than the profile shows.
            const auto [valueRange, toleranceRange] = referenceOf (name);
            checkRange ("\"" + name + "\"", value->getValue().value, valueRange, result.outOfRange);
            if (name == ValueName::integratedLoudness)
                checkRange ("the tolerance of \"" + name + "\"", value->getTolerance().value, toleranceRange, result.outOfRange);
        }
    };
    lookFor (getScanValueNames());
    if (forNormalising)
        lookFor (getNormaliseValueNames());
    // The limits the judgement reads where the profile holds them.
    for (const auto* name : { ValueName::maxMomentary, ValueName::maxShortTerm, ValueName::maxLoudnessRange })
        if (auto* value = profile.findValue (name))
            checkRange ("\"" + juce::String (name) + "\"", value->getValue().value, referenceOf (name).first, result.outOfRange);

    // Every part of the program finds a value by its name and takes the first: a second one of
    // a name would be shown and edited but never used, and a profile holding two differing
    // ones never compares equal to itself, value by value.
    std::set<juce::String> seen;
    for (auto* value : profile.values)
        if (! seen.insert (value->getName()).second)
            result.repeated.addIfNotAlreadyThere (value->getName());

    return result;
}
} // namespace ProfileRequirements
