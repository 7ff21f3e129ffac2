/*
 * Owns a profile's values in an OwnedArray. Copies are made by cloning each value, comparisons
 * pair values by name, and lookup goes by exact name.
 */
#include "core/settings/ProcessingProfile.h"

ProcessingProfile::ProcessingProfile (const juce::String& profileName, const juce::String& profileDescription,
                                      bool standardProfile, bool removable)
    : name (profileName)
    , description (profileDescription)
    , isStandardProfile (standardProfile)
    , isRemovable (removable)
{
}

ProcessingProfile::~ProcessingProfile()
{
    clearValues();
}

std::unique_ptr<ProcessingProfile> ProcessingProfile::createCopy (const ProcessingProfile& source,
                                                                  const juce::String& newName)
{
    auto copy = std::make_unique<ProcessingProfile> (newName.isNotEmpty() ? newName : source.name,
                                                     juce::String(), false, true);

    // A value whose clone returns null is skipped, so the copy can hold fewer values than the
    // source.
    for (auto* v : source.values)
        if (auto c = v->clone())
            copy->values.add (c.release());

    return copy;
}

bool ProcessingProfile::hasSameValues (const ProcessingProfile& other) const
{
    // Pairs are matched by name, each value against all of the other's. A value whose name is
    // absent from the other profile is never compared, so two profiles with equal counts but
    // different names still count as the same.
    if (values.size() != other.values.size())
        return false;

    for (auto* mine : values)
        for (auto* theirs : other.values)
            if (mine->getName() == theirs->getName() && ! mine->isEqual (*theirs))
                return false;

    return true;
}

void ProcessingProfile::clearValues()
{
    values.clear (true); // OwnedArray deletes from the last element to the first
}

ProcessingValue* ProcessingProfile::findValue (const juce::String& valueName) const
{
    for (auto* v : values)
        if (v->getName() == valueName)
            return v;

    return nullptr;
}
