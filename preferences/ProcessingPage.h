#pragma once
// The page "Scan & Normalize": chooses the processing profile the core measures and normalises
// with, edits the chosen profile's values in rows of switches and numeric fields
// (ProfileEditorRows.h), creates and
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
#include "core/CoreView.h"
#include "core/settings/DSPSettings.h"
#include "preferences/CustomPreferencesPanel.h"
#include "preferences/ProfileEditorRows.h"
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

    static constexpr const char* newProfilePrompt = "Enter profile name";
    static constexpr const char* renamePrompt = "Profile already exist!\nChange name to continue.";
    static constexpr const char* exportChooserTitle = "Save as...";
    static constexpr const char* importChooserTitle = "Open...";
    static constexpr const char* importFailedTitle = "Import preset";
    static constexpr const char* importFailedMessage = "Could not import preset.";
    /** "Could not import preset.", and when the file held a profile that cannot run, a line
        that says why: "The profile lacks the value "X"." */
    static juce::String importFailedMessageFor (const juce::String& whyNot);
    static constexpr const char* exportFailedTitle = "Export preset";
    static constexpr const char* exportFailedMessage = "Could not export preset.";

    static constexpr int rowHeight = 21;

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

    // Parts tests reach.
    juce::Label& getProfilesLabel() noexcept { return profilesLabel; }
    CustomizedComboBox& getProfilesComboBox() noexcept { return profilesComboBox; }
    quorix::SaveAndCancelableValue<juce::String>& getProfileName() noexcept { return profileName; }
    juce::TextButton& getNewProfileButton() noexcept { return newProfileButton; }
    juce::TextButton& getRemoveProfileButton() noexcept { return removeProfileButton; }
    juce::TextButton& getImportButton() noexcept { return importButton; }
    juce::TextButton& getExportButton() noexcept { return exportButton; }
    const juce::OwnedArray<ProfileEditorRow>& getRows() const noexcept { return rows; }
    /** The parameter rows, in order. */
    std::vector<ProfileParameterRow*> getParameterRows() const;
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
    /** Adds a profile read from a file; without one, says that the import failed and, when the
        file held a profile that cannot run, what it lacks (whyNot). */
    void addImportedProfile (std::unique_ptr<ProcessingProfile> profile, const juce::String& whyNot);

    /** Runs the action from the message loop (dialog answers that lead to further dialogs). */
    void post (std::function<void()> action);
    /** Shows an OK dialog from the message loop. */
    void postMessage (int kind, const juce::String& title, const juce::String& message);
    void handleAsyncUpdate() override;

    juce::Label profilesLabel { {}, profilesLabelText };
    CustomizedComboBox profilesComboBox { {} };
    quorix::SaveAndCancelableValue<juce::String> profileName;
    juce::TextButton newProfileButton { "+" }, removeProfileButton { "-" }, importButton { "Import" }, exportButton { "Export" };
    juce::OwnedArray<ProfileEditorRow> rows;
    CoreView& core;
    PreferencesHost& host;
    FileChooserFunction fileChooser;
    std::vector<std::function<void()>> postedActions;
    bool askingToSwitch = false;
    bool choosing = false; // between an Import or Export click and its chooser's end

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingPage)
};
