#pragma once
// The third menu-bar section: the settings button (the preferences, guarded by the
// administrator lock) and the information button (a new About panel on every click).
#include "widgets/ImageButtons.h"
#include "shell/MenuBar.h"

class Peer;

class ToolsSection : public MenuBar::MenuSection,
                     public juce::Button::Listener
{
public:
    static constexpr const char* name = "ToolSection";
    /** The access object whose guarded action opens the preferences panel. */
    static constexpr const char* preferencesAccessId = "AccessPreferencesPanel";
    static constexpr const char* settingsTooltip = "click here to configure and change settings";
    static constexpr const char* infoTooltip = "click here to get more information";

    explicit ToolsSection (Peer* peer);
    ~ToolsSection() override;

    void resized() override;
    void buttonClicked (juce::Button*) override;

    CustomizedImageButton& getSettingsButton() noexcept { return settingsButton; }
    CustomizedImageButton& getInfoButton() noexcept { return infoButton; }

private:
    void showAboutPanel();

    Peer* peer;
    // Found as the window is made: the program's own path is read from the disk, which a
    // click on the information button never waits for.
    const juce::File userGuide;
    CustomizedImageButton settingsButton { "Preference" };
    CustomizedImageButton infoButton { "Help" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToolsSection)
};
