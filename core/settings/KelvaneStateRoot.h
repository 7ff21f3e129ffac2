#pragma once
// The application's root module "kelvane" without any window: keeps the root
// element's own attributes and the version rule. The application object derives
// from it and supplies the main window through the two window hooks.
#include "core/settings/InternalStateMasterModul.h"

class KelvaneStateRoot : public InternalStateMasterModul
{
public:
    static constexpr const char* rootName = "kelvane";
    static constexpr const char* mainWindowStateAttribute = "mainWindowState";
    static constexpr const char* versionAttribute = "propertiesFileCreatedWithAppVersion";

    explicit KelvaneStateRoot (ApplicationSettings* settingsStore);
    ~KelvaneStateRoot() override;

    /** The release text, ".", and the revision: e.g. 1.0.0+5b2037d.5b2037d. Written into the
        start banner and into "propertiesFileCreatedWithAppVersion". */
    static juce::String getApplicationVersion();

    /** The release part (x.y.z) of a version text: what comes before the first "+", trimmed. */
    static juce::String getReleasePart (const juce::String& versionText);

    /** True when the release part of "propertiesFileCreatedWithAppVersion" equals this one's,
        ignoring case: a rebuild with another revision keeps the user's settings, another
        release replaces them (after a backup, see storedStateWillBeReplaced). A tree without
        the attribute counts as another version. */
    bool isStateFromThisVersion (const juce::XmlElement& root) override;

    /** Before the defaults are written over a tree of another version, the settings file as it
        is is copied beside itself under a name that says the version it came from
        ("kelvane-<version>.settings", "kelvane-unversioned.settings" without a version; an
        existing backup is never overwritten), and one line on the standard error stream says so. */
    void storedStateWillBeReplaced (const juce::XmlElement& storedRoot) override;

    /** The backup file a tree of this version would be kept in, beside the settings file. */
    static juce::File getBackupFileFor (const juce::File& settingsFile, const juce::String& storedVersion);

    void saveState (juce::XmlElement& element) override;
    void restoreState (const juce::XmlElement& element) override;

protected:
    /** The main window's position and size; without a window the last restored text
        is kept, so a run without a window does not lose it. */
    virtual juce::String getMainWindowState() const { return lastMainWindowState; }
    /** Applies a stored window state; returns false when there is no window. */
    virtual bool applyMainWindowState (const juce::String&) { return false; }

private:
    juce::String lastMainWindowState;
};
