#pragma once
// The page "Files & Reports": where output files and reports go, whether multi-mono files are
// detected, and the watch folder. It edits pending values of the core, the folder settings and
// the report settings; Apply or OK saves them in a fixed order (the output rule and the folders
// first, so that switching the watch folder on starts it on the folders just saved) and then
// recomputes the output paths of the jobs. The page is disabled while a run started by the
// user is active.
//
// It refuses to be saved (validate) while the watch folder is on without an existing input
// and output folder, when a watch folder names a file, when the watch input and output are the
// same folder or one lies inside the other (links and trailing separators resolved), and when
// a folder edited here is a file or cannot be written.
#include "core/CoreView.h"
#include "preferences/CustomPreferencesPanel.h"
#include "widgets/ImageButtons.h"

#include <functional>
#include <memory>

class ReportManager;

class FileReportPage : public CustomPreferencesPanel::SaveAndCancelableComponent,
                       public CoreView::ChangeListener
{
public:
    static constexpr const char* watchFolderIncompleteMessage = "You need to select an input and output if watch folder is enabled.";
    static constexpr const char* browseRefusalTitle = "Edit output directory";
    static constexpr const char* browseRefusalMessage = "Input and output must be different.";
    static constexpr const char* inputInsideOutputMessage =
        "The watch folder lies inside its output folder. Please choose input and output folders that are not "
        "inside each other.";

    /** "<path>" is a file, not a folder. */
    static juce::String folderIsFileMessage (const juce::File& f);
    /** The folder "<path>" cannot be written. */
    static juce::String folderNotWritableMessage (const juce::File& f);
    /** "<path>" holds characters a folder name cannot have. */
    static juce::String illegalFolderPathMessage (const juce::File& f);

    /** The output rule of the folder settings as a switch: on exactly while the rule writes
        into the custom output folder with modified file names (type 1); switching writes type
        1 or 0 and stores the settings at once. A stored type 2 reads as off. */
    class IOPOutDirGenerationSwitcher
    {
    public:
        explicit IOPOutDirGenerationSwitcher (CoreView& c)
            : core (c)
        {}
        bool isCustomFolder() const;
        void setCustomFolder (bool on);

    private:
        CoreView& core;
    };

    FileReportPage (CoreView& core, PreferencesHost& host);
    ~FileReportPage() override;

    void save() override;
    bool hasChanged() const override;
    juce::Result validate() override;

    void coreChanged (int changeType) override;
    /** Enabled exactly while no run started by the user is active. */
    void refreshRunLock() override;
    void resized() override;

    /** Gives a "Browse" button its click action: the user picks a folder, which becomes the
        pending folder when `check` (may be empty) accepts it. */
    void configureBrowseButton (juce::TextButton& button, quorix::SaveAndCancelableValue<juce::File>& value,
                                std::function<bool (juce::File)> check);

    /** The watch-folder settings are complete: the watch folder is off, or both its folders
        are set and exist. */
    bool isWatchFolderSettingComplete() const;

    //==============================================================================
    // Pending values, in the order the page declares them.
    using BoolValue = quorix::SaveAndCancelableValue<bool>;
    using FolderValue = quorix::SaveAndCancelableValue<juce::File>;

    IOPOutDirGenerationSwitcher outputDirGenerationSwitcher;
    CoreView& core;
    PreferencesHost& host;
    std::unique_ptr<ReportManager> detachedReportManager; // only when the core has no report settings
    ReportManager& reportManager;

    BoolValue outputGenerationType, detectMultiMonoFiles, copyCompliantOnScanOnly, createReportPerFile,
        useReportPerFileCollectionPath, createSummaryReport, openSummary, watchfolderEnabled;
    FolderValue audioOutputPath, reportPerFilePath, summaryReportPath, watchfolderInput, watchfolderOutput;

    // Widgets, in the order the page declares them.
    LabeledImageCheckBoxButton detectMultiMonoCheckBox, disableForScanModeCheckBox, saveCompliantFilesCheckBox,
        enableWatchFolderCheckBox;
    juce::Label inputLabel, outputLabel;
    juce::TextEditor audioOutputPathEditor, reportPerFilePathEditor, summaryReportPathEditor, watchfolderInputEditor,
        watchfolderOutputEditor;
    juce::TextButton audioOutputBrowseButton, reportPerFileBrowseButton, summaryReportBrowseButton,
        watchfolderInputBrowseButton, watchfolderOutputBrowseButton;
    LabeledImageCheckBoxButton createReportPerFileCheckBox, saveReportFilesCheckBox, createSummaryReportCheckBox,
        openReportCheckBox;

private:
    /** The check of both watch-folder "Browse" buttons: a folder equal to either pending
        watch folder is refused with a dialog. */
    bool checkWatchFolderChoice (const juce::File& chosen);
    static ReportManager& reportManagerOf (CoreView&, std::unique_ptr<ReportManager>& fallback);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileReportPage)
};
