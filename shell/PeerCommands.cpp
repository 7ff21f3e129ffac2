// What the main window's commands do, and how dropped or chosen files reach the core.
#include "shell/Peer.h"

#include "widgets/AccessManager.h"
#include "widgets/ApplicationDialogs.h"
#include "widgets/SystemOpener.h"
#include "shell/ImportFilesTask.h"
#include "shell/ToolsSection.h"
#include "uikit/DiskCall.h"

namespace
{
constexpr const char* fileChooserTitle = "Choose files and/or folders...";
constexpr const char* fileChooserPatterns = "*.wav,*.bwf,*.mp3,*.aiff,*.aif,*.flac,*.ogg";

// Column-visibility bit of each column command.
int columnBitOf (int commandId)
{
    switch (commandId)
    {
        case Peer::toggleIntegrated: return 1 << TableModel::integratedColumn;
        case Peer::toggleMaxMomentary: return 1 << TableModel::maxMomentaryColumn;
        case Peer::toggleMaxShortTerm: return 1 << TableModel::maxShortTermColumn;
        case Peer::toggleLoudnessRange: return 1 << TableModel::loudnessRangeColumn;
        case Peer::toggleMaxTruePeak: return 1 << TableModel::maxTruePeakColumn;
        default: return 0;
    }
}

bool userRunIsActive (const CoreView& core)
{
    return (core.getRunFlags() & CoreView::userRunActive) != 0;
}

// The framework's own browser (not a system dialog), modal: files and folders, several at once.
bool chooseWithFileBrowser (const juce::File& start, juce::Array<juce::File>& chosen)
{
    juce::FileChooser chooser (fileChooserTitle, start, fileChooserPatterns, false, false, nullptr);
    constexpr int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
        | juce::FileBrowserComponent::canSelectDirectories | juce::FileBrowserComponent::canSelectMultipleItems;
    if (! chooser.showDialog (flags, nullptr))
        return false;
    chosen = chooser.getResults();
    return true;
}
} // namespace

//==============================================================================
void Peer::filesDropped (const juce::StringArray& files, int, int)
{
    // The folders are searched on the import thread: a large folder never holds up the window.
    (new ImportFilesTask (core, files, true))->launchThread();
}

void Peer::importFiles (const juce::StringArray& paths)
{
    (new ImportFilesTask (core, paths, false))->launchThread();
}

//==============================================================================
juce::File Peer::getFileChooserStartFolder (juce::PropertiesFile* settings)
{
    return getFileChooserStartFolder (settings != nullptr ? settings->getValue (lastFileChooserRootPathKey, {}) : juce::String());
}

juce::File Peer::getFileChooserStartFolder (const juce::String& remembered)
{
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered) && juce::File (remembered).exists())
        return juce::File (remembered);

    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void Peer::openFilesWithChooser()
{
    if (choosingFiles)
        return; // the chooser asked for before is on its way
    auto* settings = settingsStore != nullptr ? settingsStore->getCommonSettings (true) : nullptr;
    const auto remembered = settings != nullptr ? settings->getValue (lastFileChooserRootPathKey, {}) : juce::String();

    // The start folder is looked at on a thread (the remembered one may be on a share that
    // stopped answering); the chooser opens by message.
    choosingFiles = quorix::DiskCall::run ([remembered] (const quorix::DiskCall::Stop&) { return getFileChooserStartFolder (remembered); },
                                           [safe = juce::Component::SafePointer<Peer> (this)] (juce::File start) {
                                               if (auto* peer = safe.getComponent())
                                                   peer->chooseFilesToOpen (start);
                                           });
}

void Peer::chooseFilesToOpen (const juce::File& start)
{
    juce::Array<juce::File> chosen;
    const auto choose = chooseFiles ? chooseFiles : FileChooserFunction (chooseWithFileBrowser);
    const juce::Component::SafePointer<Peer> safe (this);
    const bool picked = choose (start, chosen);
    if (safe == nullptr)
        return;
    choosingFiles = false;
    if (! picked)
        return;

    juce::StringArray items;
    for (auto& f : chosen)
        items.add (f.getFullPathName());

    // Chosen folders are searched on the import thread, as dropped ones are: a large folder
    // never holds up the window. The next chooser starts in the folder of the last file found.
    auto* task = new ImportFilesTask (core, items, true);
    task->onFinished = [safe = juce::Component::SafePointer<Peer> (this)] (const juce::File& folder) {
        auto* peer = safe.getComponent();
        auto* store = peer != nullptr && peer->settingsStore != nullptr ? peer->settingsStore->getCommonSettings (true) : nullptr;
        if (store != nullptr && folder != juce::File())
            store->setValue (lastFileChooserRootPathKey, folder.getFullPathName());
    };
    task->launchThread();
}

void Peer::createSummaryReportOfRows()
{
    const bool inputSide = tableModel.getIntProperty (TableModel::showInputValues) != 0;
    const int wanted = inputSide ? JobState::scanned : JobState::normalised;
    const bool onlySelected = tableModel.getNumSelectedRows() > 0;

    juce::Array<JobIdentifier> ids;
    for (int i = 0; i < tableModel.getNumRows(); ++i)
    {
        const auto* row = tableModel.getRow (i);
        if (row == nullptr || (onlySelected && ! row->isSelected) || ! tableModel.isCurrentJob (row->key))
            continue;
        if (const auto view = core->getJobView (row->key.identifier); view && (view->jobState & wanted) != 0)
            ids.add (row->key.identifier);
    }

    // Written on the core's report thread: the folder may be on a share that hangs.
    core->generateSummaryReport (ids, inputSide);
}

//==============================================================================
bool Peer::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    auto* table = tableToolFrame.getTable();

    switch (info.commandID)
    {
        case openFiles:
            openFilesWithChooser();
            break;

        case selectAll:
            if (table != nullptr && tableModel.getNumRows() > 0)
            {
                table->getBody().setRowRangeSelected (0, tableModel.getNumRows() - 1, true);
                table->getFooter().update (false);
                table->sendChangeMessage();
            }
            break;

        case removeSelected:
            tableToolFrame.removeSelectRows();
            break;

        case scrollUp:
        case scrollDown:
            if (table != nullptr)
                table->getViewport().getVerticalScrollBar().moveScrollbarInSteps (info.commandID == scrollUp ? -5 : 5);
            break;

        case startStopProcessing:
            if (userRunIsActive (*core))
                core->stopProcessing (true);
            else
                core->startProcessing (true);
            break;

        case toggleIntegrated:
        case toggleMaxMomentary:
        case toggleMaxShortTerm:
        case toggleLoudnessRange:
        case toggleMaxTruePeak:
            tableModel.setColumnsVisibility (tableModel.getIntProperty (TableModel::columnMask) ^ columnBitOf (info.commandID));
            break;

        case showDetails:
        case hideDetails:
            if (table != nullptr)
                table->showDetailsOfAllRows (info.commandID == showDetails);
            break;

        case clearJobStates:
            if (userRunIsActive (*core) || ! core->resetJobs())
            {
                showOverlay (kelvane::Dialog::createOkDialog ({ 0, "Reset entries", "Cannot reset entries while processing." }));
                break;
            }
            commandManager.commandStatusChanged();
            break;

        case toggleInputOutput:
        {
            const bool showingInput = tableModel.getIntProperty (TableModel::showInputValues) != 0;
            // In scan-only mode there are no output values: the table stays on the input side.
            tableModel.setBoolProperty (TableModel::showInputValues, showingInput ? ! core->isProcessingWithNormalizing() : true, true);
            break;
        }

        case openPreferences:
            // Through the lock: at once, or after the password while administrator mode is on.
            if (auto* access = AccessManager::getInstance())
                access->perform (ToolsSection::preferencesAccessId);
            break;

        case createSummaryReport:
            createSummaryReportOfRows();
            break;

        default:
            break;
    }
    return true;
}
