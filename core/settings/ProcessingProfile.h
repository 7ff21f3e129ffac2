#pragma once
// A named set of processing values against which a job is measured and normalised.
#include "core/settings/ProcessingValue.h"

#include <memory>

struct ProcessingProfile
{
    ProcessingProfile() = default;
    ProcessingProfile (const juce::String& profileName, const juce::String& profileDescription,
                       bool standardProfile, bool removable);
    ~ProcessingProfile();

    ProcessingProfile (const ProcessingProfile&) = delete;
    ProcessingProfile& operator= (const ProcessingProfile&) = delete;

    juce::String name;
    juce::String description;
    bool isStandardProfile = false;
    bool isRemovable = true;
    juce::OwnedArray<ProcessingValue> values; // in order; deleted last first

    /** A copy named `newName` (the source's name when empty): empty description,
        not standard, removable, a clone of every value in order. */
    static std::unique_ptr<ProcessingProfile> createCopy (const ProcessingProfile& source,
                                                          const juce::String& newName);

    /** Same value count, and every pair of values with the same name is isEqual. */
    bool hasSameValues (const ProcessingProfile& other) const;

    /** Deletes every value, the last first. */
    void clearValues();

    /** The first value whose name equals `valueName` exactly, or null. */
    ProcessingValue* findValue (const juce::String& valueName) const;

    JUCE_LEAK_DETECTOR (ProcessingProfile)
};
