/*
 * Lets the user edit where processed audio and reports go, which scan and report switches apply,
 * and the watch folder's input and output, each as a pending value bound to its widget and saved
 * through the core, its IO provider or the report manager. Judging folders touches the disk, so
 * Folders snapshots the pending paths, Verdict::of judges them as a job of diskQuestions, and the
 * result returns through callAsync to verdictArrived. Two kinds of question share that path:
 * refresh questions from hasChanged, kept as latestVerdict, and validation questions from
 * prepareValidation, kept as validationVerdict and read by validate. The panel calls
 * prepareValidation, waits for its callback when it answers false, then calls validate and save;
 * Browse on a watch folder is checked the same way before the choice is taken.
 */
#include "preferences/FileReportPage.h"

#include "widgets/ApplicationDialogs.h"
#include "style/StyleConstants.h"
#include "core/files/FileModTime.h"
#include "core/settings/IOProvider.h"
#include "core/watch/WatchFolder.h"
#include "preferences/FunctionValue.h"
#include "reports/ReportManager.h"

#include <tuple>
#include <utility>

namespace
{
// Wraps a static getter and an IOProvider member setter as a pending folder value; the setter
// lambda holds io by reference, so the provider must outlive the value.
quorix::AbstractValue<juce::File>* folderSetting (IOProvider& io, juce::File (*getter)(), void (IOProvider::*setter) (const juce::File&))
{
    return new FunctionValue<juce::File> (getter, [&io, setter] (const juce::File& f) { (io.*setter) (f); });
}

// A default-constructed juce::File has an empty path, so a cleared folder field counts as not set
// everywhere below.
bool isSet (const juce::File& f)
{
    return f.getFullPathName().isNotEmpty();
}

/** Two folders are the same when their paths, links and trailing separators resolved,
    differ at most in letter case. */
bool isSameFolder (const juce::File& a, const juce::File& b)
{
    // An unset folder never matches, not even another unset one, so an empty field never blocks a
    // choice.
    return isSet (a) && isSet (b)
        && FileModTime::resolvePath (a.getFullPathName()).equalsIgnoreCase (FileModTime::resolvePath (b.getFullPathName()));
}

// Borderless and transparent so the page's own painting shows behind the path text; repainting on
// mouse activity lets hover states show.
void setUpPathEditor (juce::TextEditor& editor)
{
    editor.setBorder (juce::BorderSize<int> (0));
    editor.setWantsKeyboardFocus (true);
    editor.setOpaque (false);
    editor.setRepaintsOnMouseActivity (true);
}
} // namespace

//==============================================================================
bool FileReportPage::IOPOutDirGenerationSwitcher::isCustomFolder() const
{
    // Reads the IO provider on every call, so the bound value always sees the currently stored
    // rule.
    return core.getIOProvider().isCustomFolderWithModifiedFileName();
}

void FileReportPage::IOPOutDirGenerationSwitcher::setCustomFolder (bool on)
{
    core.getIOProvider().setCustomFolderWithModifiedFileName (on); // stores the settings at once
}

//==============================================================================
juce::String FileReportPage::folderIsFileMessage (const juce::File& f)
{
    return "\"" + f.getFullPathName() + "\" is a file, not a folder. Please choose a folder.";
}

juce::String FileReportPage::folderNotWritableMessage (const juce::File& f)
{
    return "The folder \"" + f.getFullPathName() + "\" cannot be written. Please choose another folder.";
}

juce::String FileReportPage::illegalFolderPathMessage (const juce::File& f)
{
    return "\"" + f.getFullPathName() + "\" is not a valid folder path. Please choose another folder.";
}

ReportManager& FileReportPage::reportManagerOf (CoreView& c, std::unique_ptr<ReportManager>& fallback)
{
    // The core's report manager when it has one; otherwise a new one is created, kept alive
    // through the fallback pointer passed in, and returned so the report values still have an
    // object to read and write.
    if (auto* rm = c.getReportManager())
        return *rm;
    fallback = std::make_unique<ReportManager>(); // a core without report writer: edits go nowhere
    return *fallback;
}

// Every setting becomes a pending value whose getter and setter reach the core, the IO provider,
// the output-rule switcher or the report manager; nothing is written to them until save().
FileReportPage::FileReportPage (CoreView& c, PreferencesHost& h)
    : outputDirGenerationSwitcher (c)
    , core (c)
    , host (h)
    , reportManager (reportManagerOf (c, detachedReportManager))
    , outputGenerationType ("OutputGenerationType",
                            new quorix::RemoteValue<bool, IOPOutDirGenerationSwitcher> (&outputDirGenerationSwitcher,
                                                                                        &IOPOutDirGenerationSwitcher::isCustomFolder,
                                                                                        &IOPOutDirGenerationSwitcher::setCustomFolder))
    , detectMultiMonoFiles ("DetectMultiMonoFiles",
                            new quorix::RemoteValue<bool, CoreView> (&c, &CoreView::getDetectMultiMonoFiles, &CoreView::setDetectMultiMonoFiles))
    , copyCompliantOnScanOnly ("CopyIn2OutIfCompliantOnScanOnly",
                               new quorix::RemoteValue<bool, CoreView> (&c, &CoreView::getDisableSavingCompliantsOnScan,
                                                                        &CoreView::setDisableSavingCompliantsOnScan))
    , createReportPerFile ("CreateReportPerFile",
                           new quorix::RemoteValue<bool, ReportManager> (&reportManager, &ReportManager::getCreateReportPerFile,
                                                                         &ReportManager::setCreateReportPerFile))
    , useReportPerFileCollectionPath ("CreateReportPerFile",
                                      new quorix::RemoteValue<bool, ReportManager> (&reportManager,
                                                                                    &ReportManager::getUseReportPerFileCollectionPath,
                                                                                    &ReportManager::setUseReportPerFileCollectionPath))
    , createSummaryReport ("CreateSummaryReport",
                           new quorix::RemoteValue<bool, ReportManager> (&reportManager, &ReportManager::getCreateSummaryReport,
                                                                         &ReportManager::setCreateSummaryReport))
    , openSummary ("Open summeray", new quorix::RemoteValue<bool, CoreView> (&c, &CoreView::getOpenSummaryWhenProcessingHasFinished, &CoreView::setOpenSummaryWhenProcessingHasFinished))
    , watchfolderEnabled ("WatchfolderEnabled",
                          new quorix::RemoteValue<bool, CoreView> (&c, &CoreView::isWatchfolderEnabled, &CoreView::setWatchfolderEnabled))
    , audioOutputPath ("AudioOutputPath", folderSetting (c.getIOProvider(), &IOProvider::getOutputDir, &IOProvider::setOutputDir))
    , reportPerFilePath ("ReportPerFilePath",
                         new quorix::RemoteValue<juce::File, ReportManager> (&reportManager, &ReportManager::getReportPerFileCollectionPath,
                                                                             &ReportManager::setReportPerFileCollectionPath))
    , summaryReportPath ("SummaryRreportPath",
                         new quorix::RemoteValue<juce::File, ReportManager> (&reportManager, &ReportManager::getSummaryReportPath,
                                                                             &ReportManager::setSummaryReportPath))
    , watchfolderInput ("WatchfolderInput", folderSetting (c.getIOProvider(), &IOProvider::getWatchfolderInputDir, &IOProvider::setWatchfolderInputDir))
    , watchfolderOutput ("WatchfolderOutput", folderSetting (c.getIOProvider(), &IOProvider::getWatchfolderOutputDir, &IOProvider::setWatchfolderOutputDir))
    , detectMultiMonoCheckBox ("Detect multi-mono file extensions", {})
    , disableForScanModeCheckBox ("Disable for scan mode", {})
    , saveCompliantFilesCheckBox ("Save compliant files to", {})
    , enableWatchFolderCheckBox ("Enable Watch Folder", {})
    , inputLabel ({}, "Input")
    , outputLabel ({}, "Output")
    , audioOutputBrowseButton ("Browse")
    , reportPerFileBrowseButton ("Browse")
    , summaryReportBrowseButton ("Browse")
    , watchfolderInputBrowseButton ("Browse")
    , watchfolderOutputBrowseButton ("Browse")
    , createReportPerFileCheckBox ("Create report per file", {})
    , saveReportFilesCheckBox ("Save report files to", {})
    , createSummaryReportCheckBox ("Create summary report", {})
    , openReportCheckBox ("Open report after processing", {})
{
    const auto labelFont = kelvane::style::fontForTextStyle (kelvane::style::textLight14LightGrey);
    inputLabel.setFont (labelFont);
    outputLabel.setFont (labelFont);

    // Every widget of the page becomes a visible child; resized() places them.
    for (auto* w : std::initializer_list<juce::Component*> {
             &detectMultiMonoCheckBox, &disableForScanModeCheckBox, &saveCompliantFilesCheckBox, &enableWatchFolderCheckBox,
             &inputLabel, &outputLabel, &audioOutputPathEditor, &reportPerFilePathEditor, &summaryReportPathEditor,
             &watchfolderInputEditor, &watchfolderOutputEditor, &audioOutputBrowseButton, &reportPerFileBrowseButton,
             &summaryReportBrowseButton, &watchfolderInputBrowseButton, &watchfolderOutputBrowseButton,
             &createReportPerFileCheckBox, &saveReportFilesCheckBox, &createSummaryReportCheckBox, &openReportCheckBox })
        addAndMakeVisible (w);

    // The binders belong to nobody and go with their widget or value.
    const auto probe = host.getWritabilityProbe();
    // Each folder field is tied to its pending value by a path synchroniser, which also receives
    // the host's writability probe.
    const std::pair<juce::TextEditor*, FolderValue*> folders[] = {
        { &audioOutputPathEditor, &audioOutputPath },
        { &reportPerFilePathEditor, &reportPerFilePath },
        { &summaryReportPathEditor, &summaryReportPath },
        { &watchfolderInputEditor, &watchfolderInput },
        { &watchfolderOutputEditor, &watchfolderOutput },
    };
    for (auto [editor, value] : folders)
    {
        setUpPathEditor (*editor);
        new quorix::DirectoryPathEditorValueSyncronizer (*editor, *value, probe);
    }

    // The three output folders take any chosen folder; the two watch folders pass the choice to
    // checkWatchFolderChoice, which stores it only once the disk check has answered.
    configureBrowseButton (audioOutputBrowseButton, audioOutputPath, {});
    configureBrowseButton (reportPerFileBrowseButton, reportPerFilePath, {});
    configureBrowseButton (summaryReportBrowseButton, summaryReportPath, {});
    const auto watchCheck = [this] (const juce::File& chosen, std::function<void()> accept) {
        checkWatchFolderChoice (chosen, std::move (accept));
    };
    configureBrowseButton (watchfolderInputBrowseButton, watchfolderInput, watchCheck);
    configureBrowseButton (watchfolderOutputBrowseButton, watchfolderOutput, watchCheck);

    // Each check box is bound to one bool value; saveCompliantFilesCheckBox drives the output rule
    // through the switcher.
    const std::pair<juce::Button*, BoolValue*> switches[] = {
        { &detectMultiMonoCheckBox, &detectMultiMonoFiles },
        { &saveCompliantFilesCheckBox, &outputGenerationType },
        { &disableForScanModeCheckBox, &copyCompliantOnScanOnly },
        { &createReportPerFileCheckBox, &createReportPerFile },
        { &saveReportFilesCheckBox, &useReportPerFileCollectionPath },
        { &createSummaryReportCheckBox, &createSummaryReport },
        { &openReportCheckBox, &openSummary },
        { &enableWatchFolderCheckBox, &watchfolderEnabled },
    };
    for (auto [button, value] : switches)
        new quorix::ToogleButtonValueSyncronizer<bool> (*button, *value);

    // Pairs each dependent widget with the switch that governs it: the audio output field, its
    // button and the scan-mode box with the output rule, the per-file folder controls with the
    // per-file switch, the summary controls with the summary switch, and both watch-folder rows
    // with the watch-folder switch.
    const std::pair<juce::Component*, BoolValue*> enabledWhile[] = {
        { &audioOutputPathEditor, &outputGenerationType },
        { &audioOutputBrowseButton, &outputGenerationType },
        { &disableForScanModeCheckBox, &outputGenerationType },
        { &saveReportFilesCheckBox, &createReportPerFile },
        { &reportPerFilePathEditor, &createReportPerFile },
        { &reportPerFileBrowseButton, &createReportPerFile },
        { &summaryReportPathEditor, &createSummaryReport },
        { &summaryReportBrowseButton, &createSummaryReport },
        { &openReportCheckBox, &createSummaryReport },
        { &inputLabel, &watchfolderEnabled },
        { &watchfolderInputEditor, &watchfolderEnabled },
        { &watchfolderInputBrowseButton, &watchfolderEnabled },
        { &outputLabel, &watchfolderEnabled },
        { &watchfolderOutputEditor, &watchfolderEnabled },
        { &watchfolderOutputBrowseButton, &watchfolderEnabled },
    };
    for (auto [component, value] : enabledWhile)
        new quorix::ComponentEnableSyncronizer (*component, *value);

    // The order of saving: the output rule and the folders before the switches that use them.
    for (auto* v : std::initializer_list<quorix::SaveAndCancelable*> {
             &outputGenerationType, &audioOutputPath, &watchfolderInput, &watchfolderOutput, &detectMultiMonoFiles,
             &copyCompliantOnScanOnly, &createReportPerFile, &watchfolderEnabled, &useReportPerFileCollectionPath,
             &reportPerFilePath, &summaryReportPath, &openSummary, &createSummaryReport })
        addEntry (v);

    // The listener lets coreChanged hear the start of a run; the call after it sets the lock at
    // once, for a run already going when the page is built.
    core.addChangeListener (this);
    refreshRunLock();
}

FileReportPage::~FileReportPage()
{
    // Unregisters before the page goes, since the core outlives it and would otherwise notify a
    // destroyed listener.
    core.removeChangeListener (this);
}

//==============================================================================
/** The pending values the checks look at: two checks of equal folders give one verdict. */
struct FileReportPage::Folders
{
    // watching is the pending watch-folder switch; the File fields are pending paths, not the
    // saved ones.
    bool watching = false;
    juce::File in, out, audioOutput, reportPerFile, summary;
    // Which of them were edited here.
    bool inChanged = false, outChanged = false, audioOutputChanged = false, reportPerFileChanged = false, summaryChanged = false;

    // Compares every field, the changed flags included, so a verdict is reused only for the exact
    // snapshot it judged, and any edit of a folder or of the switch makes it stale.
    bool operator== (const Folders& o) const
    {
        return watching == o.watching && in == o.in && out == o.out && audioOutput == o.audioOutput
            && reportPerFile == o.reportPerFile && summary == o.summary && inChanged == o.inChanged
            && outChanged == o.outChanged && audioOutputChanged == o.audioOutputChanged
            && reportPerFileChanged == o.reportPerFileChanged && summaryChanged == o.summaryChanged;
    }

    /** Whether judging them asks the disk: not while the watch folder is off and no folder
        was edited. */
    bool needDisk() const
    {
        // An unset folder needs no disk even when edited. Example: watch folder off and only the
        // summary field cleared gives false, and validate answers ok without any check.
        return watching || (inChanged && isSet (in)) || (outChanged && isSet (out))
            || (audioOutputChanged && isSet (audioOutput)) || (reportPerFileChanged && isSet (reportPerFile))
            || (summaryChanged && isSet (summary));
    }
};

/** What the disk said of the folders: whether the watch-folder settings are complete (the
    watch folder off, or both its folders set and existing), and the complaints of validate. */
struct FileReportPage::Verdict
{
    Folders folders;
    // Stays true while the watch folder is off; hasChanged waits for it before reporting pending
    // edits.
    bool watchFolderComplete = true;
    juce::StringArray complaints;

    juce::Result toResult() const
    {
        // Complaints are joined one per line, which is how the panel's single dialog lists them.
        return complaints.isEmpty() ? juce::Result::ok() : juce::Result::fail (complaints.joinIntoString ("\n"));
    }

    /** Asks the disk unless folders.needDisk() is false: the page's thread. */
    static Verdict of (const Folders& f, const quorix::DirectoryPathEditorValueSyncronizer::WritabilityProbe& probe)
    {
        // Runs on the page's thread for refresh and validation questions; validate calls it
        // directly only when needDisk() is false, and then every branch below is skipped and the
        // result is ok.
        Verdict v;
        v.folders = f;
        // Example: watching, with the input set and existing but the output empty, gives false;
        // the incomplete message comes first, and both the pair check and the loop skip the unset
        // output.
        v.watchFolderComplete = ! f.watching
            || (isSet (f.in) && FileModTime::exists (f.in.getFullPathName()) && isSet (f.out)
                && FileModTime::exists (f.out.getFullPathName()));

        auto& messages = v.complaints;
        bool inReported = false, outReported = false;
        // Incomplete settings get one message instead of per-folder ones; complete ones have both
        // folders existing, so one that is not a directory is reported as a file.
        if (! v.watchFolderComplete)
        {
            messages.add (watchFolderIncompleteMessage);
        }
        else if (f.watching)
        {
            // Marking it reported keeps the loop below from adding a second complaint for the same
            // folder.
            if (! f.in.isDirectory())
            {
                messages.add (folderIsFileMessage (f.in));
                inReported = true;
            }
            if (! f.out.isDirectory())
            {
                messages.add (folderIsFileMessage (f.out));
                outReported = true;
            }
        }

        // The folder pair, when the watch folder will use it or it was edited here: outputs must
        // never land where they would be picked up again.
        if ((f.watching || f.inChanged || f.outChanged) && isSet (f.in) && isSet (f.out))
        {
            // checkFolders also sees the audio output folder; only when it passes are the resolved
            // input and output compared, so the pair adds at most one complaint.
            const auto check = WatchFolder::checkFolders (f.in, f.out, f.audioOutput);
            if (check.failed())
                messages.add (check.getErrorMessage());
            else if (FileModTime::isSameOrInside (FileModTime::resolvePath (f.in.getFullPathName()),
                                                  FileModTime::resolvePath (f.out.getFullPathName())))
                messages.add (inputInsideOutputMessage);
        }

        // A folder edited here must be a folder (or not exist yet) that can be written.
        const std::tuple<juce::File, bool, bool> edited[] = {
            { f.audioOutput, f.audioOutputChanged, false },
            { f.reportPerFile, f.reportPerFileChanged, false },
            { f.summary, f.summaryChanged, false },
            { f.in, f.inChanged, inReported },
            { f.out, f.outChanged, outReported },
        };
        // For each edited folder the checks run from file, to illegal path, to writability,
        // stopping at the first failure, so a folder adds at most one complaint. Example: an
        // edited summary path naming an existing file gets the file message and is never probed
        // for writing.
        for (auto& [folder, changed, reported] : edited)
        {
            // An unedited or unset folder is not judged here.
            if (! changed || ! isSet (folder) || reported)
                continue;
            if (folder.existsAsFile())
                messages.add (folderIsFileMessage (folder));
            else if (! quorix::DirectoryPathEditorValueSyncronizer::isLegalPath (folder.getFullPathName()))
                messages.add (illegalFolderPathMessage (folder));
            else if (! quorix::DirectoryPathEditorValueSyncronizer::isWritable (folder, probe))
                messages.add (folderNotWritableMessage (folder));
        }
        return v;
    }
};

//==============================================================================
void FileReportPage::configureBrowseButton (juce::TextButton& button, FolderValue& value, ChoiceCheck check)
{
    button.setRepaintsOnMouseActivity (true);
    // The handler holds a reference to the page's value member and a copy of the check; both live
    // as long as the page that owns the button.
    button.onClick = [this, &value, check] {
        const juce::Component::SafePointer<FileReportPage> self (this);
        const auto chosen = host.chooseFolder ("Browse");
        if (self == nullptr || ! isSet (chosen))
            return; // the page went while the chooser was open, or nothing was chosen
        // A folder equal to the pending one (letter case aside) changes nothing.
        auto accept = [self, &value, chosen] {
            // Checked again because check may call accept later from the message loop, after the
            // page is gone.
            if (self != nullptr)
                value.setValue (chosen);
        };
        // Without a check the choice is stored at once; with one, storing waits for check to call
        // accept, which it does not do for a refused folder.
        if (check)
            check (chosen, std::move (accept));
        else
            accept();
    };
}

void FileReportPage::checkWatchFolderChoice (const juce::File& chosen, std::function<void()> accept)
{
    // The pending, not the saved, paths are compared, so a choice that clashes with an unsaved
    // edit of the other field is refused too.
    const juce::Component::SafePointer<FileReportPage> self (this);
    const auto in = watchfolderInput.getValue(), out = watchfolderOutput.getValue();
    // Counting the question keeps isCheckingFolders true until its answer is handled; a counter
    // lets several browse checks be out at once.
    ++choicesAsked;
    // The job carries copies of the chosen folder, both paths and accept, and reaches the page
    // only through the SafePointer on the message thread.
    const bool asked = diskQuestions.ask ([self, chosen, in, out, accept = std::move (accept)] {
        // A folder equal to either watch folder is refused, the one this field already holds
        // included: choosing the present input again for the input shows the refusal.
        const bool same = isSameFolder (chosen, in) || isSameFolder (chosen, out);
        juce::MessageManager::callAsync ([self, same, accept] {
            if (self == nullptr)
                return;
            // The count drops only while the page exists; if it is gone, the counter went with it.
            --self->choicesAsked;
            if (! same)
            {
                accept();
                return;
            }
            // A refused choice leaves the pending value untouched and tells the user why in an OK
            // dialog.
            self->host.showOverlay (kelvane::Dialog::createOkDialog ({ 1, browseRefusalTitle, browseRefusalMessage }));
        });
    });
    // ask answered false, so the job will never run and its count is taken back here.
    if (! asked)
        --choicesAsked;
}

bool FileReportPage::isCheckingFolders() const
{
    // Only validation and browse questions count; a refresh question from hasChanged does not make
    // the page busy.
    return validationAsked || choicesAsked > 0;
}

FileReportPage::Folders FileReportPage::currentFolders() const
{
    // Taken on the message thread, so the job on the page's thread never reads the page's values.
    Folders f;
    f.watching = watchfolderEnabled.getValue();
    f.in = watchfolderInput.getValue();
    f.out = watchfolderOutput.getValue();
    f.audioOutput = audioOutputPath.getValue();
    f.reportPerFile = reportPerFilePath.getValue();
    f.summary = summaryReportPath.getValue();
    f.inChanged = watchfolderInput.hasChanged();
    f.outChanged = watchfolderOutput.hasChanged();
    f.audioOutputChanged = audioOutputPath.hasChanged();
    f.reportPerFileChanged = reportPerFilePath.hasChanged();
    f.summaryChanged = summaryReportPath.hasChanged();
    return f;
}

void FileReportPage::askForVerdict (const Folders& folders, bool forValidation) const
{
    // A refresh and a validation question can be out at once, each with its own flag; a flag stays
    // false when ask refuses the job, so the next call asks again.
    auto& asked = forValidation ? validationAsked : refreshAsked;
    // The method is const because hasChanged calls it, while the SafePointer needs a non-const
    // page.
    const juce::Component::SafePointer<FileReportPage> self (const_cast<FileReportPage*> (this));
    // The job carries the snapshot and a copy of the host's probe; the page is reached only
    // through the SafePointer.
    asked = diskQuestions.ask ([self, folders, forValidation, probe = host.getWritabilityProbe()] {
        // Shared and const so the job and the message-thread callback hand the verdict on without
        // copying its complaints.
        auto verdict = std::make_shared<const Verdict> (Verdict::of (folders, probe));
        // An answer for a page deleted meanwhile is dropped.
        juce::MessageManager::callAsync ([self, verdict, forValidation] {
            if (self != nullptr)
                self->verdictArrived (verdict, forValidation);
        });
    });
}

void FileReportPage::verdictArrived (std::shared_ptr<const Verdict> verdict, bool forValidation)
{
    if (! forValidation)
    {
        // The refresh verdict replaces the last one even when it judged older folders; hasChanged
        // compares its folders before trusting it.
        refreshAsked = false;
        latestVerdict = std::move (verdict);
        return;
    }

    validationAsked = false;
    validationVerdict = std::move (verdict);
    // exchange clears the callback before running it, so it fires once per prepareValidation and a
    // later verdict calls nothing.
    if (auto whenReady = std::exchange (whenValidationReady, nullptr))
        whenReady();
}

bool FileReportPage::hasChanged() const
{
    // Example: the user turns the watch folder on while its output is empty; the verdict says
    // incomplete, hasChanged answers false and Apply stays disabled until both folders are set and
    // exist.
    if (watchfolderEnabled.getValue())
    {
        // The watch-folder settings must be complete; the disk says so, on the page's thread.
        const auto folders = currentFolders();
        // The panel polls this every 100 ms, so at most one refresh question is out, and the next
        // poll asks again with the folders current then.
        if (! refreshAsked)
            askForVerdict (folders, false);
        // Until a verdict for exactly these folders arrives nothing counts as changed, so an edit
        // of a watch folder leaves Apply disabled for the length of one check.
        if (latestVerdict == nullptr || ! (latestVerdict->folders == folders) || ! latestVerdict->watchFolderComplete)
            return false;
    }
    // With the watch folder off the entries answer as in the base.
    return SaveAndCancelableComponent::hasChanged();
}

bool FileReportPage::prepareValidation (std::function<void()> whenReady)
{
    const auto folders = currentFolders();
    // Ready at once when nothing needs the disk or an unused validation verdict judged these same
    // folders.
    if (! folders.needDisk() || (validationVerdict != nullptr && validationVerdict->folders == folders))
        return true;

    // A check of these folders, made for this press: what an earlier one said may be stale.
    validationVerdict = nullptr;
    // A later call before the answer replaces the stored callback, so only the latest caller is
    // told.
    whenValidationReady = std::move (whenReady);
    // A question already out is not repeated; if its verdict judged older folders, validate falls
    // back below.
    if (! validationAsked)
        askForVerdict (folders, true);
    return false;
}

juce::Result FileReportPage::validate()
{
    const auto folders = currentFolders();
    // For such folders Verdict::of skips every branch, so this answer is always ok.
    if (! folders.needDisk())
        return Verdict::of (folders, {}).toResult(); // asks no disk

    // The verdict prepared for this press, used once.
    if (validationVerdict != nullptr && validationVerdict->folders == folders)
        return std::exchange (validationVerdict, nullptr)->toResult();
    // A refresh verdict for the same folders serves when no validation verdict does, as after an
    // earlier validate used it up.
    if (latestVerdict != nullptr && latestVerdict->folders == folders)
        return latestVerdict->toResult();

    // Never asked: validate() answers only from a check (prepareValidation makes one).
    return juce::Result::fail (watchFolderIncompleteMessage);
}

void FileReportPage::save()
{
    // Collected before any save() runs, so it reflects the pending edits rather than the state
    // after saving.
    bool anyChanged = false;
    for (auto* e : entries)
        anyChanged = e->hasChanged() || anyChanged; // every value is asked

    // Saved in the order addEntry gave them.
    for (auto* e : entries)
        e->save();

    // Any change here can move outputs, a report switch included.
    if (anyChanged)
        core.updateOutputFilePaths();
}

void FileReportPage::coreChanged (int changeType)
{
    // Only the start of a run is announced; the panel's 100 ms refreshRunLock call also catches
    // its end.
    if (changeType == 2)
        refreshRunLock();
}

void FileReportPage::refreshRunLock()
{
    // While disabled, the tab container neither saves this page nor counts it as changed.
    setEnabled ((core.getRunFlags() & CoreView::userRunActive) == 0); // a disabled page keeps its pending values
}

//==============================================================================
void FileReportPage::resized()
{
    // A 50 px margin on each side: the layout area starts at x 50 and is W wide.
    const float W = juce::jmax (0.0f, (float) getWidth() - 100.0f);
    // A 16 px margin above and below, never below zero; the area starts at y 16.
    const float H = juce::jmax (32.0f, (float) getHeight()) - 32.0f;
    // Ten rows of equal height. Example: a 500 x 332 page gives W 400, H 300 and rows 30 px high.
    const float r = H / 10.0f;
    // The detect box's preferred height is the page's unit: the indent of dependent rows and the
    // height of fields and buttons.
    const float d = detectMultiMonoCheckBox.getPreferredWidth().y;

    // A check box keeps its preferred size, may shrink but never grows, and indent becomes its
    // left margin.
    auto checkBox = [] (LabeledImageCheckBoxButton& b, float indent = 0.0f) {
        const auto size = b.getPreferredWidth();
        return juce::FlexItem (size.x, size.y, b).withFlex (0.0f, 1.0f, 0.0f).withMargin ({ 0.0f, 0.0f, 0.0f, indent });
    };
    auto sized = [] (juce::Component& c, float width, float height, float indent = 0.0f) {
        return juce::FlexItem (c).withWidth (width).withHeight (height).withFlex (0.0f, 1.0f, 0.0f).withMargin ({ 0.0f, 0.0f, 0.0f, indent });
    };
    // Fields are d high; the width is clamped at zero so a narrow page gives no negative width.
    auto editor = [d] (juce::TextEditor& e, float width) {
        return juce::FlexItem (e).withWidth (juce::jmax (0.0f, width)).withMinWidth (0.0f).withHeight (d).withFlex (0.0f, 1.0f, 0.0f);
    };
    auto widthOf = [] (LabeledImageCheckBoxButton& b) { return b.getPreferredWidth().x; };

    // Each row centres its items vertically and spreads them with spaceBetween unless the row sets
    // otherwise.
    juce::FlexBox rows[10];
    for (auto& row : rows)
    {
        row.flexDirection = juce::FlexBox::Direction::row;
        row.flexWrap = juce::FlexBox::Wrap::noWrap;
        row.alignContent = juce::FlexBox::AlignContent::stretch;
        row.alignItems = juce::FlexBox::AlignItems::center;
        row.justifyContent = juce::FlexBox::JustifyContent::spaceBetween;
    }

    rows[0].items.add (checkBox (detectMultiMonoCheckBox));
    // The three folder fields start at one left edge, 10 px after the widest check box before
    // them, and each row ends with its button at the page's right edge.
    const float fieldLeft = juce::jmax (widthOf (saveCompliantFilesCheckBox), d + widthOf (saveReportFilesCheckBox),
                                        widthOf (createSummaryReportCheckBox)) + 10.0f;
    // flexStart and exact margins place the box at indent, the field at fieldLeft, then a 10 px
    // gap and the 60 px button, so the row ends at fieldLeft + (W - fieldLeft - 70) + 70 = W.
    // Example: box widths 150, 140 with d 20, and 155 give fieldLeft max(150, 160, 155) + 10 = 170
    // and, with W 400, a field 160 wide.
    auto folderRow = [&] (juce::FlexBox& row, LabeledImageCheckBoxButton& box, float indent, juce::TextEditor& field, juce::Button& browse) {
        row.justifyContent = juce::FlexBox::JustifyContent::flexStart;
        // The field's left margin is what the indent and the box leave before fieldLeft: for the
        // per-file report row, 170 - 20 - 140 = 10.
        row.items.addArray ({ checkBox (box, indent),
                              editor (field, W - fieldLeft - 70.0f).withMargin ({ 0.0f, 0.0f, 0.0f, fieldLeft - indent - widthOf (box) }),
                              sized (browse, 60.0f, d, 10.0f) });
    };
    folderRow (rows[1], saveCompliantFilesCheckBox, 0.0f, audioOutputPathEditor, audioOutputBrowseButton);
    rows[2].items.add (checkBox (disableForScanModeCheckBox, d));
    rows[3].items.add (checkBox (createReportPerFileCheckBox));
    folderRow (rows[4], saveReportFilesCheckBox, d, reportPerFilePathEditor, reportPerFileBrowseButton);
    folderRow (rows[5], createSummaryReportCheckBox, 0.0f, summaryReportPathEditor, summaryReportBrowseButton);
    rows[6].items.add (checkBox (openReportCheckBox, d));
    rows[7].items.add (checkBox (enableWatchFolderCheckBox));
    // The label at indent d, the field of W - d - 140 and the 60 px button add up to W - 20, and
    // spaceBetween puts 10 px between each pair. Example: with W 400 and d 20 the field is 240
    // wide.
    rows[8].items.addArray ({ sized (inputLabel, 60.0f, r, d), editor (watchfolderInputEditor, W - d - 140.0f),
                              sized (watchfolderInputBrowseButton, 60.0f, d) });
    rows[9].items.addArray ({ sized (outputLabel, 60.0f, r, d), editor (watchfolderOutputEditor, W - d - 140.0f),
                              sized (watchfolderOutputBrowseButton, 60.0f, d) });

    juce::FlexBox column (juce::FlexBox::Direction::column, juce::FlexBox::Wrap::noWrap, juce::FlexBox::AlignContent::stretch,
                          juce::FlexBox::AlignItems::stretch, juce::FlexBox::JustifyContent::flexStart);
    // Each row is r high but may shrink, with a zero minimum.
    for (auto& row : rows)
        column.items.add (juce::FlexItem (row).withHeight (r).withMinHeight (0.0f).withFlex (0.0f, 1.0f));

    // Starting at (50, 16) puts the margins taken from W and H equally on both sides.
    column.performLayout (juce::Rectangle<float> (50.0f, 16.0f, W, H));
}
