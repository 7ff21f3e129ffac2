#pragma once
// The page "General": the administrator lock (on or off, and a button that sets a new
// password at once), whether the number of parallel workers is limited, and that limit.
// Switching the lock on without a stored password asks for one at once; a mismatch unticks
// the box again. Below the separator, "Change recovery password" replaces the lock's second
// password (the one for a forgotten administrator password) once the current one was given.
#include "widgets/CustomizedComboBox.h"
#include "widgets/ImageButtons.h"
#include "preferences/CustomPreferencesPanel.h"

class CoreView;

class GeneralPage : public CustomPreferencesPanel::SaveAndCancelableComponent,
                    public juce::Button::Listener,
                    public quorix::SaveAndCancelableValue<bool>::Listener
{
public:
    /** The combo box offers 1 to the core's number of logical processors, or to
        numCpuItems when that is positive (a value outside the list shows no selection). */
    explicit GeneralPage (CoreView& core, int numCpuItems = 0);
    ~GeneralPage() override;

    void buttonClicked (juce::Button*) override;
    void valueHasChanged (quorix::SaveAndCancelableValue<bool>&) override;
    void valueBeingDeleted (quorix::SaveAndCancelableValue<bool>&) override {}

    void paint (juce::Graphics&) override;
    void resized() override;

    CoreView* core;
    LabeledImageCheckBoxButton adminModeCheckBox { "Enable password protection", "AdminModeCheckBox" };
    LabeledImageCheckBoxButton cpuLimitCheckBox { "Enable limit for number of used cpu cores", "enableCPULimitCBtn" };
    juce::TextButton enterPasswordButton { "Enter Password" };
    juce::TextButton recoveryPasswordButton { "Change recovery password" };
    CustomizedComboBox numCpuCoresComboBox { {} };
    quorix::SaveAndCancelableValue<int> numCpuCoresValue;
    quorix::SaveAndCancelableValue<bool> adminModeValue;
    quorix::SaveAndCancelableValue<bool> cpuLimitValue;

private:
    bool constructing = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GeneralPage)
};
