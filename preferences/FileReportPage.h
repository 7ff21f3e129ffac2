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
//
// Those checks ask the disk, which may hang (a share that stopped answering): they run on
// the page's own thread and answer by message. The page shows its folders at once; Apply is
// enabled once the check of the pending folders has answered, and Apply or OK act when the
// check they asked for has answered (prepareValidation), while the panel keeps answering. A
// folder chosen with Browse for the watch folder is taken, or refused, likewise.
#include "core/CoreView.h"
#include "core/files/DiskQuestionThread.h"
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
    /** False while the watch folder is on and the check of its pending folders has not
        answered (or found them incomplete); each call asks the disk again unless a check is
        on its way. */
    bool hasChanged() const override;
    /** From the check prepareValidation asked for; without the disk when no folder needs
        looking at (the watch folder off and no folder edited). */
    juce::Result validate() override;
    bool prepareValidation (std::function<void()> whenReady) override;

    void coreChanged (int changeType) override;
    /** Enabled exactly while no run started by the user is active. */
    void refreshRunLock() override;
    void resized() override;

    /** What checks a folder chosen with Browse: calls `accept` (on the message thread, maybe
        later) when the folder may become the pending one. */
    using ChoiceCheck = std::function<void (const juce::File& chosen, std::function<void()> accept)>;

    /** Gives a "Browse" button its click action: the user picks a folder, which becomes the
        pending folder when `check` (may be empty) accepts it. */
    void configureBrowseButton (juce::TextButton& button, quorix::SaveAndCancelableValue<juce::File>& value, ChoiceCheck check);

    /** Whether a check of the disk that the user waits for (Apply or OK, a folder chosen
        with Browse) has not answered yet. */
    bool isCheckingFolders() const;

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
    struct Folders;
    struct Verdict;

    /** The check of both watch-folder "Browse" buttons: a folder equal to either pending
        watch folder is refused with a dialog. Asks the disk on the page's thread. */
    void checkWatchFolderChoice (const juce::File& chosen, std::function<void()> accept);
    static ReportManager& reportManagerOf (CoreView&, std::unique_ptr<ReportManager>& fallback);

    /** The pending values the checks look at. */
    Folders currentFolders() const;
    /** Judges the folders on the page's thread; the verdict comes back to verdictArrived. */
    void askForVerdict (const Folders& folders, bool forValidation) const;
    void verdictArrived (std::shared_ptr<const Verdict> verdict, bool forValidation);

    // The page's questions to the disk, and what they said. The thread is declared last, so
    // that it goes first: a question still hanging is left to end by itself.
    mutable std::shared_ptr<const Verdict> latestVerdict; // of the latest refresh
    std::shared_ptr<const Verdict> validationVerdict;     // for the Apply or OK waiting
    mutable bool refreshAsked = false, validationAsked = false;
    mutable int choicesAsked = 0;
    std::function<void()> whenValidationReady;
    mutable DiskQuestionThread diskQuestions { "FolderCheckThread" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileReportPage)
};
