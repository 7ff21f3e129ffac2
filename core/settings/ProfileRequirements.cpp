#include "core/settings/ProfileRequirements.h"

#include <set>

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
    return clauses.joinIntoString (" and ");
}

Shortcomings check (const ProcessingProfile& profile, bool forNormalising)
{
    Shortcomings result;

    auto lookFor = [&] (const juce::StringArray& names) {
        for (const auto& name : names)
            if (profile.findValue (name) == nullptr)
                result.missing.add (name);
    };
    lookFor (getScanValueNames());
    if (forNormalising)
        lookFor (getNormaliseValueNames());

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
