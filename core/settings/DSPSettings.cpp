#include "core/settings/DSPSettings.h"

#include "core/settings/BuiltInProfiles.h"

#include <cmath>
#include <cstdlib>

namespace
{
// A number is readable when the text starts (after blanks) with one, as the
// framework's reader would take it; "nan" counts as unreadable, "inf" as a number.
bool readNumber (const juce::String& text, double& result)
{
    auto t = text.trimStart();
    auto body = (t.startsWithChar ('-') || t.startsWithChar ('+')) ? t.substring (1) : t;

    const bool startsWithDigit = body.isNotEmpty()
        && (juce::CharacterFunctions::isDigit (body[0])
            || (body[0] == '.' && juce::CharacterFunctions::isDigit (body[1])));
    const bool isInfinity = body.startsWithIgnoreCase ("inf");

    if (! startsWithDigit && ! isInfinity)
        return false;

    result = t.getDoubleValue();
    return ! std::isnan (result);
}

float clampInto (double v, float lo, float hi)
{
    return (float) juce::jlimit ((double) lo, (double) hi, v);
}

// Makes one record read from XML safe: a missing/unreadable number takes the
// reference default, anything else is clamped into the reference range; a range
// whose bounds end up reversed falls back to the default range.
void sanitiseRecord (ProcessingValue::Value& record, const juce::XmlElement* recordElement,
                     const ProcessingValue::Value& range, const ProcessingValue::Value& defaults)
{
    double number = 0.0;

    if (recordElement != nullptr && readNumber (recordElement->getStringAttribute ("value"), number))
        record.value = clampInto (number, range.min, range.max);
    else
        record.value = defaults.value;

    juce::StringArray tokens;

    if (recordElement != nullptr)
        tokens.addTokens (recordElement->getStringAttribute ("range"), ";", "");

    record.min = readNumber (tokens[0], number) ? clampInto (number, range.min, range.max) : defaults.min;
    record.max = readNumber (tokens[1], number) ? clampInto (number, range.min, range.max) : defaults.max;

    if (record.min > record.max)
    {
        record.min = defaults.min;
        record.max = defaults.max;
    }
}

// Values of a name no built-in profile uses have no known range: only
// non-finite numbers are replaced (by 0).
void removeNonFinite (ProcessingValue::Value& record)
{
    for (auto* f : { &record.value, &record.min, &record.max })
        if (! std::isfinite (*f))
            *f = 0.0f;
}

void makeValueSafe (ProcessingValue& value, const juce::XmlElement& valueElement)
{
    ProcessingValue::Value valueRange, toleranceRange, defaultValue, defaultTolerance;

    if (! BuiltInProfiles::getReference (value.getName(), valueRange, toleranceRange, defaultValue, defaultTolerance))
    {
        removeNonFinite (value.getValue());
        removeNonFinite (value.getTolerance());
        return;
    }

    sanitiseRecord (value.getValue(), findChildElementIgnoringCase (valueElement, "Value"), valueRange, defaultValue);
    sanitiseRecord (value.getTolerance(), findChildElementIgnoringCase (valueElement, "Tolerance"),
                    toleranceRange, defaultTolerance);
}
} // namespace

DSPSettings::DSPSettings()
    : InternalStateModul (modulName)
{
    profiles = BuiltInProfiles::createAll();
    currentProfile = profiles.getFirst();
    setCurrentProfileName (currentProfile->name);
}

DSPSettings::~DSPSettings()
{
    currentProfile = nullptr;
    profiles.clear (true); // the last first
}

ProcessingProfile* DSPSettings::getProfile (const juce::String& profileName) const
{
    for (auto* p : profiles)
        if (p->name == profileName)
            return p;

    return nullptr;
}

bool DSPSettings::addProfile (std::unique_ptr<ProcessingProfile>& profile, bool replaceExisting, bool renameOnClash)
{
    if (profile == nullptr)
        return false;

    auto* existing = getProfile (profile->name);

    if (existing == nullptr)
    {
        profiles.add (profile.release());
        return true;
    }

    if (replaceExisting)
    {
        const bool wasCurrent = existing == currentProfile;
        auto* added = profiles.add (profile.release());
        profiles.removeObject (existing, true);

        // The replaced profile is gone: its successor under the same name takes over,
        // so currentProfile never points at a deleted profile.
        if (wasCurrent)
        {
            currentProfile = added;
            sendChangeMessage();
        }

        return true;
    }

    if (renameOnClash)
    {
        for (int n = 1; n <= 1000; ++n)
        {
            const auto candidate = profile->name + "_" + juce::String (n);

            if (getProfile (candidate) == nullptr)
            {
                auto copy = ProcessingProfile::createCopy (*profile, candidate);
                profile.reset();
                profiles.add (copy.release());
                return true;
            }
        }
    }

    return false;
}

void DSPSettings::removeProfile (int index)
{
    if (! juce::isPositiveAndBelow (index, profiles.size()) || profiles.size() <= 1)
        return;

    deleteProfileAt (index);
}

void DSPSettings::deleteProfileAt (int index)
{
    const bool wasCurrent = profiles[index] == currentProfile;
    profiles.remove (index, true);

    if (wasCurrent)
    {
        currentProfile = profiles[juce::jmax (0, index - 1)];
        sendChangeMessage();
    }
}

void DSPSettings::setCurrentProfileName (const juce::String& profileName)
{
    if (auto* p = getProfile (profileName))
    {
        currentProfile = p;
        sendChangeMessage();
    }
}

juce::String DSPSettings::getCurrentProfileName() const
{
    return currentProfile->name;
}

void DSPSettings::restoreState (const juce::XmlElement& element)
{
    int numRead = 0;
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        // Each addition searches the list by name: a damaged file with a flood of profiles
        // would take quadratic time at every start.
        if (++numRead > maxStoredProfiles)
            break;

        auto profile = readProfileFromXml (*child, {});

        if (profile == nullptr || profile->isStandardProfile)
            continue; // built-in profiles come from code only

        addProfile (profile, true, true); // when refused, the unique_ptr deletes it
    }

    setCurrentProfileName (element.getStringAttribute (currentProfileNameAttribute));
}

void DSPSettings::saveState (juce::XmlElement& element)
{
    element.setAttribute (currentProfileNameAttribute, getCurrentProfileName());

    for (auto* p : profiles)
        if (! p->isStandardProfile)
            writeProfileToXml (*p, *element.createNewChildElement (profileTag));
}

void DSPSettings::writeProfileToXml (const ProcessingProfile& profile, juce::XmlElement& element)
{
    element.setAttribute ("profileName", profile.name);
    element.setAttribute ("profileDescription", profile.description);
    element.setAttribute ("isStandardProfile", profile.isStandardProfile ? "1" : "0");
    element.setAttribute ("isRemovable", (! profile.isStandardProfile && profile.isRemovable) ? "1" : "0");
    element.setAttribute ("numValues", juce::String (profile.values.size()));

    // Appending walks the child list each time; put in front, last value first, the whole
    // element takes linear time.
    if (element.getNumChildElements() == 0)
    {
        for (int i = profile.values.size(); --i >= 0;)
            element.prependChildElement (profile.values.getUnchecked (i)->createXml().release());
        return;
    }

    for (auto* v : profile.values)
        element.addChildElement (v->createXml().release());
}

std::unique_ptr<ProcessingProfile> DSPSettings::readProfileFromXml (const juce::XmlElement& element,
                                                                    const juce::String& nameOverride)
{
    if (! element.hasAttribute ("profileName"))
        return nullptr;

    auto profile = std::make_unique<ProcessingProfile>();
    profile->name = nameOverride.isNotEmpty() ? nameOverride : element.getStringAttribute ("profileName");
    profile->isStandardProfile = element.getBoolAttribute ("isStandardProfile", false);
    profile->isRemovable = ! profile->isStandardProfile && element.getBoolAttribute ("isRemovable", false);
    profile->description = element.getStringAttribute ("profileDescription");

    // A profile holds at most one value per known name: more can only be a damaged or
    // hostile file, and every store of the tree would have to write them all.
    int numChildren = 0;
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement() && ++numChildren > BuiltInProfiles::getValueNames().size())
            return nullptr;

    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            continue;

        auto value = std::make_unique<ProcessingValue> (*child);
        makeValueSafe (*value, *child);
        profile->values.add (value.release());
    }

    const int numValues = std::atoi (element.getStringAttribute ("numValues").toRawUTF8());

    if (numValues != profile->values.size())
        return nullptr;

    return profile;
}
