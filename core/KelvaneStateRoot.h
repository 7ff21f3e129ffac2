#pragma once
// The application's root module "kelvane" without any window: keeps the root
// element's own attributes and the version test. The application object derives
// from it and supplies the main window through the two window hooks.
#include "core/InternalStateMasterModul.h"

class KelvaneStateRoot : public InternalStateMasterModul
{
public:
    static constexpr const char* rootName = "kelvane";
    static constexpr const char* mainWindowStateAttribute = "mainWindowState";
    static constexpr const char* versionAttribute = "propertiesFileCreatedWithAppVersion";

    explicit KelvaneStateRoot (ApplicationSettings* settingsStore);
    ~KelvaneStateRoot() override;

    static juce::String getApplicationVersion();

    /** True when "propertiesFileCreatedWithAppVersion" equals this version, ignoring case. */
    bool isStateFromThisVersion (const juce::XmlElement& root) override;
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
