#pragma once
// The state module "MeasureSettings": owns every processing profile (the seven
// built-in standards first, then the user's), marks one as current, keeps the
// user's profiles in the state tree and announces a change of the current profile.
#include <juce_events/juce_events.h>

#include "core/settings/InternalStateModul.h"
#include "core/settings/ProcessingProfile.h"

#include <memory>

class DSPSettings : public InternalStateModul,
                    public juce::ChangeBroadcaster
{
public:
    static constexpr const char* modulName = "MeasureSettings";
    static constexpr const char* currentProfileNameAttribute = "currentProfileName";
    static constexpr const char* profileTag = "ProcessingProfile";
    /** Stored profiles read at start-up; any beyond are left out. */
    static constexpr int maxStoredProfiles = 1000;

    /** Holds the seven built-in profiles in their fixed order; the first
        ("EBU R128 (2011)") is current. The owner need not append them. */
    DSPSettings();
    ~DSPSettings();

    /** The first profile whose name equals `name` exactly, or null. */
    ProcessingProfile* getProfile (const juce::String& name) const;

    /** True when the profile (or its renamed copy) now belongs to the list; `profile`
        is then empty. On false the caller keeps it. replaceExisting wins over
        renameOnClash; a replaced current profile is succeeded by the replacement. */
    bool addProfile (std::unique_ptr<ProcessingProfile>& profile, bool replaceExisting, bool renameOnClash);

    /** Deletes the profile at index (out of range: nothing). When it was current, the
        preceding profile (or the new first one) becomes current; the last remaining
        profile is never removed. */
    void removeProfile (int index);

    /** Makes the named profile current and sends a change message; unknown names do nothing. */
    void setCurrentProfileName (const juce::String& name);
    juce::String getCurrentProfileName() const;

    /** Never null. */
    ProcessingProfile* getCurrentProfile() const noexcept { return currentProfile; }
    const juce::OwnedArray<ProcessingProfile>& getProfiles() const noexcept { return profiles; }
    int getNumProfiles() const noexcept { return profiles.size(); }
    ProcessingProfile* getProfileAt (int index) const noexcept { return profiles[index]; }

    void restoreState (const juce::XmlElement& element) override;
    void saveState (juce::XmlElement& element) override;

    /** Writes the "ProcessingProfile" attributes and value children into element
        (whose tag the caller chose). */
    static void writeProfileToXml (const ProcessingProfile& profile, juce::XmlElement& element);

    /** A new profile, or null when "profileName" is missing or "numValues" differs from
        the number of child elements. Numbers are made safe: a non-finite or
        out-of-range number is clamped into the range the built-in profiles give that
        value's name, and a missing or unreadable one takes the value of that name in
        "EBU R128 (2011)". */
    static std::unique_ptr<ProcessingProfile> readProfileFromXml (const juce::XmlElement& element,
                                                                  const juce::String& nameOverride);

private:
    juce::OwnedArray<ProcessingProfile> profiles;
    ProcessingProfile* currentProfile = nullptr;

    void deleteProfileAt (int index);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DSPSettings)
};
