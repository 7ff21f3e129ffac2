#pragma once
// The seven built-in processing profiles of the broadcast loudness standards.
// They are built in code on every start and never stored.
#include "core/settings/ProcessingProfile.h"

#include <memory>

std::unique_ptr<ProcessingProfile> createProfileEbuR128_2011();
std::unique_ptr<ProcessingProfile> createProfileEbuR128_2014();
std::unique_ptr<ProcessingProfile> createProfileEbuR128_2020();
std::unique_ptr<ProcessingProfile> createProfileAtsc85();
std::unique_ptr<ProcessingProfile> createProfileAribTrB32();
std::unique_ptr<ProcessingProfile> createProfileFreeTvOp59();
std::unique_ptr<ProcessingProfile> createProfileItuBs1770_3();

/** The "Integrated Loudness" value: name and description "Integrated Loudness", flags on. */
std::unique_ptr<ProcessingValue> createIntegratedLoudnessValue (const ProcessingValue::Value& value,
                                                                const ProcessingValue::Value& tolerance);

/** Deletes a profile with its values (null does nothing). */
void deleteProcessingProfile (ProcessingProfile* profile);

namespace BuiltInProfiles
{
/** All seven in the order of creation ("EBU R128 (2011)" first). */
juce::OwnedArray<ProcessingProfile> createAll();

/** Names of the 13 values, in the order every built-in profile holds them. */
const juce::StringArray& getValueNames();

/** The range the built-in profiles give a value's number and its tolerance's number
    (the widest over all seven), and the "EBU R128 (2011)" records of that name.
    Returns false for a name no built-in profile uses. */
bool getReference (const juce::String& valueName,
                   ProcessingValue::Value& valueRange, ProcessingValue::Value& toleranceRange,
                   ProcessingValue::Value& defaultValue, ProcessingValue::Value& defaultTolerance);
} // namespace BuiltInProfiles
