#pragma once
// The page "Scan & Normalize": chooses the processing profile the core measures and normalises
// with, edits the chosen profile's values in rows of switches and numeric fields, creates and
// removes profiles, and exports and imports them as exchange files (ProfileExchangeFile.h).
//
// Like every page it edits pending values only: the choice and the row values reach the
// profiles when the panel applies. Creating, removing and importing a profile change the
// profile list at once; Cancel does not take them back. Built-in profiles are shown read-only.
// The page is disabled while a run started by the user is active.
//
// Dialogs go to the panel's host; a dialog asked for from inside another dialog's answer is
// shown from the message loop. The file choosers are modal and replaceable (tests). Every look
// at the disk (the choosers' start folder, the export's target, the file read or written) runs
// on a thread of its own and answers by message: the page never waits for a disk.
#include "widgets/CustomizedComboBox.h"
#include "widgets/ImageButtons.h"
#include "widgets/IncrementValueEditor.h"
#include "core/CoreView.h"
#include "core/DSPSettings.h"
#include "preferences/CustomPreferencesPanel.h"
#include "preferences/ProfileValueBindings.h"

#include <functional>
#include <memory>
#include <vector>

class ProcessingPage : public CustomPreferencesPanel::SaveAndCancelableComponent,
                       public CoreView::ChangeListener,
                       public juce::ComboBox::Listener,
                       public juce::Button::Listener,
                       private juce::AsyncUpdater
{
public:
    static constexpr const char* profilesLabelText = "Profiles:";
    static constexpr const char* customProfilesHeading = "Custom Profiles";
    static constexpr const char* firstHeadingText = "thresholds for normalization and error indication";
    static constexpr const char* secondHeadingText = "thresholds for error indication";
    static constexpr const char* limiterSwitchValueName = "Use True Peak Limiter";
    static constexpr const char* truePeakValueName = "Max. True Peak";
    static constexpr const char* integratedLoudnessValueName = "Integrated Loudness";

    static constexpr const char* newProfilePrompt = "Enter profile name";
    static constexpr const char* renamePrompt = "Profile already exist!\nChange name to continue.";
    static constexpr const char* exportChooserTitle = "Save as...";
    static constexpr const char* importChooserTitle = "Open...";
    static constexpr const char* importFailedTitle = "Import preset";
    static constexpr const char* importFailedMessage = "Could not import preset.";
    static constexpr const char* exportFailedTitle = "Export preset";
    static constexpr const char* exportFailedMessage = "Could not export preset.";

    static constexpr int rowHeight = 21;

    //==============================================================================
    /** One row of the profile editor; the page stacks the rows in list order. */
    class InternalRowIf : public juce::ChangeBroadcaster
    {
    public:
        ~InternalRowIf() override = default;
        virtual void setEditable (bool editable) = 0;
        virtual void setRowBounds (const juce::Rectangle<int>& bounds) = 0;
    };

    /** A centred heading between two rules. */
    class HeadingRow : public juce::Component,
                       public InternalRowIf
    {
    public:
        explicit HeadingRow (const juce::String& text);
        ~HeadingRow() override;

        void setEditable (bool) override {}
        void setRowBounds (const juce::Rectangle<int>& bounds) override { setBounds (bounds); }
        void paint (juce::Graphics&) override;

        const juce::String& getText() const noexcept { return headingText; }

    private:
        juce::String headingText;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadingRow)
    };

    /** The captions "In" and "Out" above the scanning and the normalising switches. */
    class ColumnNameRow : public juce::Component,
                          public InternalRowIf
    {
    public:
        ColumnNameRow();
        ~ColumnNameRow() override;

        void setEditable (bool) override {}
        void setRowBounds (const juce::Rectangle<int>& bounds) override { setBounds (bounds); }
        void paint (juce::Graphics&) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColumnNameRow)
    };

    /** One value of the profile: its switches, name, target field and unit, and either its
        tolerance field or (for "Max. True Peak") the limiter switch. The row is no component:
        its widgets are children of the page, and its pending values are entries of the page
        for as long as the row lives. */
    class ParameterRow : public InternalRowIf,
                         private quorix::SaveAndCancelableValue<float>::Listener,
                         private quorix::SaveAndCancelableValue<bool>::Listener
    {
    public:
        using FloatValue = quorix::SaveAndCancelableValue<float>;
        using BoolValue = quorix::SaveAndCancelableValue<bool>;

        /** linkedSwitchValue: the limiter switch shown in the tolerance column, or null. */
        ParameterRow (ProcessingPage& page, ProcessingValue& value, ProcessingValue* linkedSwitchValue);
        ~ParameterRow() override;

        /** Switches and fields follow; the labels keep their state. */
        void setEditable (bool editable) override;
        void setRowBounds (const juce::Rectangle<int>& bounds) override;

        /** A tolerance record with number 0, no unit and a range of 0 to 0 stands for none. */
        static bool hasTolerance (const ProcessingValue& value);

        const juce::String& getParameterName() const noexcept { return parameterName; }
        FloatValue& getTargetValue() noexcept { return targetValue; }
        BoolValue& getActiveOnScanning() noexcept { return activeOnScanning; }
        BoolValue& getActiveOnNormalizing() noexcept { return activeOnNormalizing; }
        FloatValue* getSecondValue() const noexcept { return secondValue.get(); }
        LabeledImageCheckBoxButton& getScanSwitch() noexcept { return scanSwitch; }
        LabeledImageCheckBoxButton& getNormSwitch() noexcept { return normSwitch; }
        juce::Label& getNameLabel() noexcept { return nameLabel; }
        juce::Label& getUnitLabel() noexcept { return unitLabel; }
        IncrementValueEditor& getValueEditor() noexcept { return valueEditor; }
        juce::Component* getSecondEditor() const noexcept { return secondEditor.get(); }
        juce::Label* getToleranceUnitLabel() const noexcept { return toleranceUnitLabel.get(); }

    private:
        void valueHasChanged (FloatValue&) override { sendChangeMessage(); }
        void valueBeingDeleted (FloatValue&) override {}
        void valueHasChanged (BoolValue&) override { sendChangeMessage(); }
        void valueBeingDeleted (BoolValue&) override {}

        ProcessingPage& page;
        juce::String parameterName;
        FloatValue targetValue;
        BoolValue activeOnScanning;
        BoolValue activeOnNormalizing;
        std::unique_ptr<FloatValue> secondValue;
        LabeledImageCheckBoxButton scanSwitch { {}, {} };
        LabeledImageCheckBoxButton normSwitch { {}, {} };
        juce::Label nameLabel;
        juce::Label unitLabel;
        IncrementValueEditor valueEditor { false };
        std::unique_ptr<juce::Component> secondEditor;
        std::unique_ptr<juce::Label> toleranceUnitLabel;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterRow)
    };

    //==============================================================================
    /** Lets the user pick a file: the title, juce::FileBrowserComponent flags and the folder
        to start in; an empty file when the user cancelled. */
    using FileChooserFunction = std::function<juce::File (const juce::String& title, int flags, const juce::File& start)>;

    /** The choosers' start: the documents folder, or the home folder when there is none.
        Touches the disk: found on a thread. */
    static juce::File findChooserStartFolder();

    /** The framework's own (non-native) chooser, modal, listing exchange files. */
    static juce::File runFileChooser (const juce::String& title, int flags, const juce::File& start);

    ProcessingPage (CoreView& core, PreferencesHost& host);
    ~ProcessingPage() override;

    /** Row values first, then the profile choice; the profiles announce a change when a row
        value was saved. */
    void save() override;
    /** Pending row edits end with their rows; the choice is left alone. */
    void discard() override;
    void undoLastSave() override;
    bool hasChanged() const override;

    void coreChanged (int changeType) override;
    void refreshRunLock() override;
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;
    void resized() override;

    /** Refills the combo box, replaces the rows by those of the chosen profile and sets the
        buttons' enablement. */
    void rebuildRows();

    /** "+": asks for a name and adds a copy of the chosen profile's stored values. */
    void addNewProfile();
    /** "-": asks, then removes the profile shown in the combo box. */
    void removeCurrentProfile();
    /** "Export": writes the chosen profile with its pending values; the settings are left as
        they were. */
    void exportProfile();
    /** "Import": reads an exchange file into a new profile (named after the file, or as the
        user renames it on a clash) and makes it current. */
    void importProfile();

    void setFileChooser (FileChooserFunction chooser) { fileChooser = std::move (chooser); }

    // Parts the rows and tests reach.
    juce::Label& getProfilesLabel() noexcept { return profilesLabel; }
    CustomizedComboBox& getProfilesComboBox() noexcept { return profilesComboBox; }
    quorix::SaveAndCancelableValue<juce::String>& getProfileName() noexcept { return profileName; }
    juce::TextButton& getNewProfileButton() noexcept { return newProfileButton; }
    juce::TextButton& getRemoveProfileButton() noexcept { return removeProfileButton; }
    juce::TextButton& getImportButton() noexcept { return importButton; }
    juce::TextButton& getExportButton() noexcept { return exportButton; }
    const juce::OwnedArray<InternalRowIf>& getRows() const noexcept { return rows; }
    /** The parameter rows, in order. */
    std::vector<ParameterRow*> getParameterRows() const;
    bool isAskingToSwitchProfile() const noexcept { return askingToSwitch; }

private:
    DSPSettings& settings() const noexcept { return core.getDSPSettings(); }
    bool isUserRunActive() const noexcept { return (core.getRunFlags() & CoreView::userRunActive) != 0; }
    /** Whether a row value is pending (the choice alone does not count). */
    bool hasRowChanges() const;

    void clearRows();
    void switchToChosenProfile();
    void answerSwitchQuestion (int result);
    void createProfileNamed (const juce::String& name);
    void removeProfileNamed (const juce::String& name);
    /** Finds the start folder, then runs the chooser; `then` gets a chosen file. */
    void chooseFile (const juce::String& title, int flags, std::function<void (ProcessingPage&, const juce::File&)> then);
    void checkExportTarget (const juce::File& chosen);
    void askBeforeReplacing (const juce::File& chosen);
    void writeExport (const juce::File& chosen);
    void continueImport (const juce::File& file, juce::String candidate);
    void finishImport (const juce::File& file, const juce::String& candidate);
    void addImportedProfile (std::unique_ptr<ProcessingProfile> profile);

    /** Runs the action from the message loop (dialog answers that lead to further dialogs). */
    void post (std::function<void()> action);
    /** Shows an OK dialog from the message loop. */
    void postMessage (int kind, const juce::String& title, const juce::String& message);
    void handleAsyncUpdate() override;

    juce::Label profilesLabel { {}, profilesLabelText };
    CustomizedComboBox profilesComboBox { {} };
    quorix::SaveAndCancelableValue<juce::String> profileName;
    juce::TextButton newProfileButton { "+" }, removeProfileButton { "-" }, importButton { "Import" }, exportButton { "Export" };
    juce::OwnedArray<InternalRowIf> rows;
    CoreView& core;
    PreferencesHost& host;
    FileChooserFunction fileChooser;
    std::vector<std::function<void()>> postedActions;
    bool askingToSwitch = false;
    bool choosing = false; // between an Import or Export click and its chooser's end

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingPage)
};
