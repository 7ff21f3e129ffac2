#include "preferences/FileReportPage.h"

#include "widgets/ApplicationDialogs.h"
#include "style/StyleConstants.h"
#include "core/FileModTime.h"
#include "core/IOProvider.h"
#include "core/WatchFolder.h"
#include "preferences/FunctionValue.h"
#include "reports/ReportManager.h"

namespace
{
quorix::AbstractValue<juce::File>* folderSetting (IOProvider& io, juce::File (*getter)(), void (IOProvider::*setter) (const juce::File&))
{
    return new FunctionValue<juce::File> (getter, [&io, setter] (const juce::File& f) { (io.*setter) (f); });
}

bool isSet (const juce::File& f)
{
    return f.getFullPathName().isNotEmpty();
}

/** Two folders are the same when their paths, links and trailing separators resolved,
    differ at most in letter case. */
bool isSameFolder (const juce::File& a, const juce::File& b)
{
    return isSet (a) && isSet (b)
        && FileModTime::resolvePath (a.getFullPathName()).equalsIgnoreCase (FileModTime::resolvePath (b.getFullPathName()));
}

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
    if (auto* rm = c.getReportManager())
        return *rm;
    fallback = std::make_unique<ReportManager>(); // a core without report writer: edits go nowhere
    return *fallback;
}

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

    for (auto* w : std::initializer_list<juce::Component*> {
             &detectMultiMonoCheckBox, &disableForScanModeCheckBox, &saveCompliantFilesCheckBox, &enableWatchFolderCheckBox,
             &inputLabel, &outputLabel, &audioOutputPathEditor, &reportPerFilePathEditor, &summaryReportPathEditor,
             &watchfolderInputEditor, &watchfolderOutputEditor, &audioOutputBrowseButton, &reportPerFileBrowseButton,
             &summaryReportBrowseButton, &watchfolderInputBrowseButton, &watchfolderOutputBrowseButton,
             &createReportPerFileCheckBox, &saveReportFilesCheckBox, &createSummaryReportCheckBox, &openReportCheckBox })
        addAndMakeVisible (w);

    // The binders belong to nobody and go with their widget or value.
    const auto probe = host.getWritabilityProbe();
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

    configureBrowseButton (audioOutputBrowseButton, audioOutputPath, {});
    configureBrowseButton (reportPerFileBrowseButton, reportPerFilePath, {});
    configureBrowseButton (summaryReportBrowseButton, summaryReportPath, {});
    const auto watchCheck = [this] (juce::File chosen) { return checkWatchFolderChoice (chosen); };
    configureBrowseButton (watchfolderInputBrowseButton, watchfolderInput, watchCheck);
    configureBrowseButton (watchfolderOutputBrowseButton, watchfolderOutput, watchCheck);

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

    core.addChangeListener (this);
    refreshRunLock();
}

FileReportPage::~FileReportPage()
{
    core.removeChangeListener (this);
}

//==============================================================================
void FileReportPage::configureBrowseButton (juce::TextButton& button, FolderValue& value, std::function<bool (juce::File)> check)
{
    button.setRepaintsOnMouseActivity (true);
    button.onClick = [this, &value, check] {
        const juce::Component::SafePointer<FileReportPage> self (this);
        const auto chosen = host.chooseFolder ("Browse");
        if (self == nullptr || ! isSet (chosen))
            return; // the page went while the chooser was open, or nothing was chosen
        if (check && ! check (chosen))
            return;
        value.setValue (chosen); // a folder equal to the pending one (letter case aside) changes nothing
    };
}

bool FileReportPage::checkWatchFolderChoice (const juce::File& chosen)
{
    if (isSameFolder (chosen, watchfolderInput.getValue()) || isSameFolder (chosen, watchfolderOutput.getValue()))
    {
        host.showOverlay (kelvane::Dialog::createOkDialog ({ 1, browseRefusalTitle, browseRefusalMessage }));
        return false;
    }
    return true;
}

bool FileReportPage::isWatchFolderSettingComplete() const
{
    if (! watchfolderEnabled.getValue())
        return true;
    const auto in = watchfolderInput.getValue().getFullPathName();
    if (in.isEmpty() || ! FileModTime::exists (in))
        return false;
    const auto out = watchfolderOutput.getValue().getFullPathName();
    return out.isNotEmpty() && FileModTime::exists (out);
}

bool FileReportPage::hasChanged() const
{
    if (! isWatchFolderSettingComplete())
        return false;
    return SaveAndCancelableComponent::hasChanged();
}

juce::Result FileReportPage::validate()
{
    juce::StringArray messages;
    const bool watching = watchfolderEnabled.getValue();
    const auto in = watchfolderInput.getValue(), out = watchfolderOutput.getValue();
    juce::Array<const FolderValue*> reported;

    if (! isWatchFolderSettingComplete())
    {
        messages.add (watchFolderIncompleteMessage);
    }
    else if (watching)
    {
        for (auto* v : { &watchfolderInput, &watchfolderOutput })
            if (! v->getValue().isDirectory())
            {
                messages.add (folderIsFileMessage (v->getValue()));
                reported.add (v);
            }
    }

    // The folder pair, when the watch folder will use it or it was edited here: outputs must
    // never land where they would be picked up again.
    if ((watching || watchfolderInput.hasChanged() || watchfolderOutput.hasChanged()) && isSet (in) && isSet (out))
    {
        const auto check = WatchFolder::checkFolders (in, out, audioOutputPath.getValue());
        if (check.failed())
            messages.add (check.getErrorMessage());
        else if (FileModTime::isSameOrInside (FileModTime::resolvePath (in.getFullPathName()),
                                              FileModTime::resolvePath (out.getFullPathName())))
            messages.add (inputInsideOutputMessage);
    }

    // A folder edited here must be a folder (or not exist yet) that can be written.
    const auto probe = host.getWritabilityProbe();
    for (auto* v : { &audioOutputPath, &reportPerFilePath, &summaryReportPath, &watchfolderInput, &watchfolderOutput })
    {
        const auto f = v->getValue();
        if (! v->hasChanged() || ! isSet (f) || reported.contains (v))
            continue;
        if (f.existsAsFile())
            messages.add (folderIsFileMessage (f));
        else if (! quorix::DirectoryPathEditorValueSyncronizer::isLegalPath (f.getFullPathName()))
            messages.add (illegalFolderPathMessage (f));
        else if (! quorix::DirectoryPathEditorValueSyncronizer::isWritable (f, probe))
            messages.add (folderNotWritableMessage (f));
    }

    return messages.isEmpty() ? juce::Result::ok() : juce::Result::fail (messages.joinIntoString ("\n"));
}

void FileReportPage::save()
{
    bool anyChanged = false;
    for (auto* e : entries)
        anyChanged = e->hasChanged() || anyChanged; // every value is asked

    for (auto* e : entries)
        e->save();

    // Any change here can move outputs, a report switch included.
    if (anyChanged)
        core.updateOutputFilePaths();
}

void FileReportPage::coreChanged (int changeType)
{
    if (changeType == 2)
        refreshRunLock();
}

void FileReportPage::refreshRunLock()
{
    setEnabled ((core.getRunFlags() & CoreView::userRunActive) == 0); // a disabled page keeps its pending values
}

//==============================================================================
void FileReportPage::resized()
{
    const float W = juce::jmax (0.0f, (float) getWidth() - 100.0f);
    const float H = juce::jmax (32.0f, (float) getHeight()) - 32.0f;
    const float r = H / 10.0f;
    const float d = detectMultiMonoCheckBox.getPreferredWidth().y;

    auto checkBox = [] (LabeledImageCheckBoxButton& b, float indent = 0.0f) {
        const auto size = b.getPreferredWidth();
        return juce::FlexItem (size.x, size.y, b).withFlex (0.0f, 1.0f, 0.0f).withMargin ({ 0.0f, 0.0f, 0.0f, indent });
    };
    auto sized = [] (juce::Component& c, float width, float height, float indent = 0.0f) {
        return juce::FlexItem (c).withWidth (width).withHeight (height).withFlex (0.0f, 1.0f, 0.0f).withMargin ({ 0.0f, 0.0f, 0.0f, indent });
    };
    auto editor = [d] (juce::TextEditor& e, float width) {
        return juce::FlexItem (e).withWidth (juce::jmax (0.0f, width)).withMinWidth (0.0f).withHeight (d).withFlex (0.0f, 1.0f, 0.0f);
    };
    auto widthOf = [] (LabeledImageCheckBoxButton& b) { return b.getPreferredWidth().x; };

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
    rows[1].items.addArray ({ checkBox (saveCompliantFilesCheckBox),
                              editor (audioOutputPathEditor, W - widthOf (saveCompliantFilesCheckBox) - 80.0f),
                              sized (audioOutputBrowseButton, 60.0f, d) });
    rows[2].items.add (checkBox (disableForScanModeCheckBox, d));
    rows[3].items.add (checkBox (createReportPerFileCheckBox));
    rows[4].items.addArray ({ checkBox (saveReportFilesCheckBox, d),
                              editor (reportPerFilePathEditor, W - widthOf (saveReportFilesCheckBox) - d - 80.0f),
                              sized (reportPerFileBrowseButton, 60.0f, d) });
    rows[5].items.addArray ({ checkBox (createSummaryReportCheckBox),
                              editor (summaryReportPathEditor, W - widthOf (createSummaryReportCheckBox) - 80.0f),
                              sized (summaryReportBrowseButton, 60.0f, d) });
    rows[6].items.add (checkBox (openReportCheckBox, d));
    rows[7].items.add (checkBox (enableWatchFolderCheckBox));
    rows[8].items.addArray ({ sized (inputLabel, 60.0f, r, d), editor (watchfolderInputEditor, W - d - 140.0f),
                              sized (watchfolderInputBrowseButton, 60.0f, d) });
    rows[9].items.addArray ({ sized (outputLabel, 60.0f, r, d), editor (watchfolderOutputEditor, W - d - 140.0f),
                              sized (watchfolderOutputBrowseButton, 60.0f, d) });

    juce::FlexBox column (juce::FlexBox::Direction::column, juce::FlexBox::Wrap::noWrap, juce::FlexBox::AlignContent::stretch,
                          juce::FlexBox::AlignItems::stretch, juce::FlexBox::JustifyContent::flexStart);
    for (auto& row : rows)
        column.items.add (juce::FlexItem (row).withHeight (r).withMinHeight (0.0f).withFlex (0.0f, 1.0f));

    column.performLayout (juce::Rectangle<float> (50.0f, 16.0f, W, H));
}
