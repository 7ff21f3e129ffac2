/*
 * Answers the command manager for the Peer. getAllCommands lists the registered ids.
 * getCommandInfo fills each one's texts from the commandTexts table and its keys from
 * addDefaultKeys, and sets the summary report's active state from the core's run flags. perform
 * sends each id to the core, the table model or the tool frame's table. The open command runs in
 * two steps: openFilesWithChooser finds the start folder on a DiskCall thread, then
 * chooseFilesToOpen runs the chooser and launches an ImportFilesTask whose onFinished stores the
 * folder under lastFileChooserRootPathKey. Weak references guard each callback in case this object
 * has gone.
 */
#include "shell/PeerCommands.h"

#include "shell/Peer.h"

#include "widgets/AccessManager.h"
#include "widgets/ApplicationDialogs.h"
#include "shell/ImportFilesTask.h"
#include "shell/ToolsSection.h"
#include "uikit/DiskCall.h"

namespace
{
constexpr const char* fileChooserTitle = "Choose files and/or folders...";
constexpr const char* fileChooserPatterns = "*.wav,*.bwf,*.mp3,*.aiff,*.aif,*.flac,*.ogg";

// One row of the command texts. getCommandInfo finds a command's row by its id and passes the
// short name, the description and the category to setInfo.
struct CommandText
{
    int id;
    const char* shortName;
    const char* description; // null: the short name
    const char* category;
};

// The description of command 4 begins with a blank: the product's own text.
const CommandText commandTexts[] = {
    { Peer::openFiles, "open file(s)", "shows the file dialog to import files into the application", "peer" },
    { Peer::selectAll, "select all", "select all rows in the table", "table" },
    { Peer::removeSelected, "remove selected", " remove all selected rows in the table", "table" },
    { Peer::scrollUp, "scroll up", "scrolls the table up", "table" },
    { Peer::scrollDown, "scroll down", "scrolls the table down", "table" },
    { Peer::startStopProcessing, "starts/stops processing", "start/stops the processing of the job queue", "core" },
    { Peer::toggleIntegrated, "show/hide Integrated", nullptr, "table" },
    { Peer::toggleMaxMomentary, "show/hide Max. Momentary", nullptr, "table" },
    { Peer::toggleMaxShortTerm, "show/hide Max. Short-Term", nullptr, "table" },
    { Peer::toggleLoudnessRange, "show/hide Loudness Range", nullptr, "table" },
    { Peer::toggleMaxTruePeak, "show/hide Max. True Peak", nullptr, "table" },
    { Peer::showDetails, "show details", nullptr, "table" },
    { Peer::hideDetails, "hide details", nullptr, "table" },
    { Peer::clearJobStates, "clear jobs states", "clear the status of all jobs", "core" },
    { Peer::toggleInputOutput, "toggle to switch between input and output values", nullptr, "core" },
    { Peer::searchRow, "search row", "search rows", "core" },
    { Peer::openPreferences, "open preference panel", nullptr, "core" },
    { Peer::createSummaryReport, "creates summary report", nullptr, "core" },
    { Peer::testCommand, "test command", nullptr, "core" },
};

// Adds the default key presses of one command to its info. commandModifier is the platform's
// command key (Cmd on macOS, Ctrl elsewhere), and ids without a case get no key.
void addDefaultKeys (int id, juce::ApplicationCommandInfo& info)
{
    using KP = juce::KeyPress;
    constexpr int cmd = juce::ModifierKeys::commandModifier;
    auto add = [&info] (int key, int mods) { info.addDefaultKeypress (key, juce::ModifierKeys (mods)); };

    switch (id)
    {
        case Peer::openFiles: add ('o', cmd); break;
        case Peer::selectAll: add ('a', cmd); break;
        // Two keys do the same thing: the command key with backspace, or delete alone.
        case Peer::removeSelected:
            add (KP::backspaceKey, cmd);
            add (KP::deleteKey, 0);
            break;
        case Peer::scrollUp: add (KP::upKey, 0); break;
        case Peer::scrollDown: add (KP::downKey, 0); break;
        case Peer::startStopProcessing: add ('s', cmd); break;
        case Peer::toggleIntegrated: add ('1', cmd); break;
        case Peer::toggleMaxMomentary: add ('2', cmd); break;
        case Peer::toggleMaxShortTerm: add ('3', cmd); break;
        case Peer::toggleLoudnessRange: add ('4', cmd); break;
        case Peer::toggleMaxTruePeak: add ('5', cmd); break;
        case Peer::showDetails: add ('+', cmd); break;
        case Peer::hideDetails: add ('-', cmd); break;
        // Shift and ctrl are named directly here rather than through the command modifier, so on
        // macOS this key uses Ctrl, not Cmd.
        case Peer::clearJobStates: add ('c', juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier); break;
        case Peer::toggleInputOutput: add ('d', cmd); break;
        case Peer::searchRow: add ('f', cmd); break;
        case Peer::openPreferences: add ('p', cmd); break;
        case Peer::createSummaryReport: add ('r', cmd); break;
        case Peer::testCommand: add ('t', cmd); break;
        default: break;
    }
}
// Column-visibility bit of each column command.
int columnBitOf (int commandId)
{
    switch (commandId)
    {
        // perform XORs this bit into the model's columnMask, so the same command hides a shown
        // column and shows a hidden one.
        case Peer::toggleIntegrated: return 1 << TableModel::integratedColumn;
        case Peer::toggleMaxMomentary: return 1 << TableModel::maxMomentaryColumn;
        case Peer::toggleMaxShortTerm: return 1 << TableModel::maxShortTermColumn;
        case Peer::toggleLoudnessRange: return 1 << TableModel::loudnessRangeColumn;
        case Peer::toggleMaxTruePeak: return 1 << TableModel::maxTruePeakColumn;
        // Any other id gives 0, which leaves the mask unchanged when it is XORed in.
        default: return 0;
    }
}

bool userRunIsActive (const CoreView& core)
{
    // Masks off any other bits the flags carry: true only while a run started by the user is
    // active.
    return (core.getRunFlags() & CoreView::userRunActive) != 0;
}

// The framework's own browser (not a system dialog), modal: files and folders, several at once.
bool chooseWithFileBrowser (const juce::File& start, juce::Array<juce::File>& chosen)
{
    // The start folder is the initial location. The two false arguments turn off the native dialog
    // and the treating of file packages as folders, and there is no parent component.
    juce::FileChooser chooser (fileChooserTitle, start, fileChooserPatterns, false, false, nullptr);
    constexpr int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
        | juce::FileBrowserComponent::canSelectDirectories | juce::FileBrowserComponent::canSelectMultipleItems;
    // showDialog blocks until the user picks or cancels; on cancel, chosen is left untouched.
    if (! chooser.showDialog (flags, nullptr))
        return false;
    chosen = chooser.getResults();
    return true;
}
} // namespace

//==============================================================================
PeerCommands::PeerCommands (Peer& p)
    : peer (p)
{
}

PeerCommands::~PeerCommands() = default;

// Each listed id also needs a row in commandTexts, or getCommandInfo leaves its info unset.
void PeerCommands::getAllCommands (juce::Array<juce::CommandID>& commands) const
{
    commands.addArray ({ Peer::selectAll, Peer::removeSelected, Peer::openFiles, Peer::startStopProcessing, Peer::toggleIntegrated,
                         Peer::toggleMaxMomentary, Peer::toggleMaxShortTerm, Peer::toggleLoudnessRange, Peer::toggleMaxTruePeak,
                         Peer::showDetails, Peer::hideDetails, Peer::clearJobStates, Peer::toggleInputOutput, Peer::searchRow,
                         Peer::openPreferences, Peer::createSummaryReport, Peer::testCommand });
}

void PeerCommands::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& result) const
{
    // A linear search: the first row with the id wins, and an id without a row leaves result as it
    // came.
    for (auto& t : commandTexts)
    {
        if (t.id != id)
            continue;
        result.setInfo (t.shortName, t.description != nullptr ? t.description : t.shortName, t.category, 0);
        addDefaultKeys (id, result);

        if (id == Peer::createSummaryReport)
        {
            // Outside a user run, in either mode: the summary covers the side the table shows,
            // and when none of its jobs has been processed for that side, a dialog says so (a
            // disabled key would say nothing).
            result.setActive ((peer.core->getRunFlags() & CoreView::userRunActive) == 0);
        }
        return;
    }
}

//==============================================================================
juce::File PeerCommands::getFileChooserStartFolder (juce::PropertiesFile* settings)
{
    // A null store gives an empty text, which the text overload turns into the desktop or the home
    // folder.
    return getFileChooserStartFolder (settings != nullptr ? settings->getValue (lastFileChooserRootPathKey, {}) : juce::String());
}

juce::File PeerCommands::getFileChooserStartFolder (const juce::String& remembered)
{
    // The remembered path is used only when it is absolute and still exists; a relative or stale
    // path falls through to the defaults.
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered) && juce::File (remembered).exists())
        return juce::File (remembered);

    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void PeerCommands::openFilesWithChooser()
{
    if (choosingFiles)
        return; // the chooser asked for before is on its way
    // The store is read on the message thread and only the text goes to the disk thread. With no
    // store, settings stays null and nothing is remembered.
    auto* settings = settingsStore != nullptr ? settingsStore->getCommonSettings (true) : nullptr;
    const auto remembered = settings != nullptr ? settings->getValue (lastFileChooserRootPathKey, {}) : juce::String();

    // The start folder is looked at on a thread (the remembered one may be on a share that
    // stopped answering); the chooser opens by message.
    choosingFiles = quorix::DiskCall::run ([remembered] (const quorix::DiskCall::Stop&) { return getFileChooserStartFolder (remembered); },
                                           [safe = juce::WeakReference<PeerCommands> (this)] (juce::File start) {
                                               // The weak reference is null once this object is
                                               // destroyed, so a start folder that arrives after
                                               // that is dropped.
                                               if (auto* commands = safe.get())
                                                   commands->chooseFilesToOpen (start);
                                           });
}

void PeerCommands::chooseFilesToOpen (const juce::File& start)
{
    juce::Array<juce::File> chosen;
    // A function given to setFileChooserFunction replaces the modal file browser.
    const auto choose = chooseFiles ? chooseFiles : FileChooserFunction (chooseWithFileBrowser);
    // The chooser may run a modal loop during which this object can be destroyed. The weak
    // reference is checked after it returns and before any member is touched.
    const juce::WeakReference<PeerCommands> safe (this);
    const bool picked = choose (start, chosen);
    if (safe == nullptr)
        return;
    // Cleared only once the chooser has returned, on cancel as well, so while it is shown a second
    // open command does nothing.
    choosingFiles = false;
    if (! picked)
        return;

    juce::StringArray items;
    for (auto& f : chosen)
        items.add (f.getFullPathName());

    // Chosen folders are searched on the import thread, as dropped ones are: a large folder
    // never holds up the window. The next chooser starts in the folder of the last file found.
    auto* task = new ImportFilesTask (peer.core, items, true);
    task->onFinished = [safe] (const juce::File& folder) {
        auto* commands = safe.get();
        auto* store = commands != nullptr && commands->settingsStore != nullptr ? commands->settingsStore->getCommonSettings (true) : nullptr;
        // A default-constructed folder (nothing found) leaves the remembered path as it was.
        if (store != nullptr && folder != juce::File())
            store->setValue (lastFileChooserRootPathKey, folder.getFullPathName());
    };
    task->launchThread();
}

void PeerCommands::createSummaryReportOfRows()
{
    auto& tableModel = peer.tableModel;
    // The input side wants scanned jobs and the output side normalised ones. With any row selected
    // only the selected rows count; otherwise every row does.
    const bool inputSide = tableModel.getIntProperty (TableModel::showInputValues) != 0;
    const int wanted = inputSide ? JobState::scanned : JobState::normalised;
    const bool onlySelected = tableModel.getNumSelectedRows() > 0;

    juce::Array<JobIdentifier> ids;
    for (int i = 0; i < tableModel.getNumRows(); ++i)
    {
        const auto* row = tableModel.getRow (i);
        // Skips rows that are null, unselected while a selection exists, or not the current job of
        // their key.
        if (row == nullptr || (onlySelected && ! row->isSelected) || ! tableModel.isCurrentJob (row->key))
            continue;
        // jobState is a bit set: a job counts when it has the wanted bit, whatever else is set.
        // ids may end up empty and is still passed on.
        if (const auto view = peer.core->getJobView (row->key.identifier); view && (view->jobState & wanted) != 0)
            ids.add (row->key.identifier);
    }

    // Written on the core's report thread: the folder may be on a share that hangs.
    peer.core->generateSummaryReport (ids, inputSide);
}

//==============================================================================
bool PeerCommands::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    auto& tableModel = peer.tableModel;
    auto& tableToolFrame = peer.tableToolFrame;
    auto* const core = peer.core;
    // The table may be null before createTable has built it, so each command that uses it checks
    // first.
    auto* table = tableToolFrame.getTable();

    switch (info.commandID)
    {
        case Peer::openFiles:
            openFilesWithChooser();
            break;

        case Peer::selectAll:
            if (table != nullptr && tableModel.getNumRows() > 0)
            {
                // Selects every row, then updates the footer and sends a change message so the
                // table's listeners see the new selection.
                table->getBody().setRowRangeSelected (0, tableModel.getNumRows() - 1, true);
                table->getFooter().update (false);
                table->sendChangeMessage();
            }
            break;

        case Peer::removeSelected:
            tableToolFrame.removeSelectRows();
            break;

        case Peer::scrollUp:
        case Peer::scrollDown:
            if (table != nullptr)
                table->getViewport().getVerticalScrollBar().moveScrollbarInSteps (info.commandID == Peer::scrollUp ? -5 : 5);
            break;

        case Peer::startStopProcessing:
            // One command does both: it stops a user run that is active and starts one otherwise.
            if (userRunIsActive (*core))
                core->stopProcessing (true);
            else
                core->startProcessing (true);
            break;

        case Peer::toggleIntegrated:
        case Peer::toggleMaxMomentary:
        case Peer::toggleMaxShortTerm:
        case Peer::toggleLoudnessRange:
        case Peer::toggleMaxTruePeak:
            // XOR flips only that column's bit. For example, a mask of 0b10110 with the bit
            // 0b00100 becomes 0b10010.
            tableModel.setColumnsVisibility (tableModel.getIntProperty (TableModel::columnMask) ^ columnBitOf (info.commandID));
            break;

        case Peer::showDetails:
        case Peer::hideDetails:
            if (table != nullptr)
                table->showDetailsOfAllRows (info.commandID == Peer::showDetails);
            break;

        case Peer::clearJobStates:
            // The reset is refused during a user run, without calling resetJobs. A failing
            // resetJobs shows the same message. Only a successful reset makes the command manager
            // read the commands' states again.
            if (userRunIsActive (*core) || ! core->resetJobs())
            {
                peer.showOverlay (kelvane::Dialog::createOkDialog ({ 0, "Reset entries", "Cannot reset entries while processing." }));
                break;
            }
            peer.commandManager.commandStatusChanged();
            break;

        case Peer::toggleInputOutput:
        {
            const bool showingInput = tableModel.getIntProperty (TableModel::showInputValues) != 0;
            // In scan-only mode there are no output values: the table stays on the input side.
            tableModel.setBoolProperty (TableModel::showInputValues, showingInput ? ! core->isProcessingWithNormalizing() : true, true);
            break;
        }

        case Peer::openPreferences:
            // Through the lock: at once, or after the password while administrator mode is on.
            if (auto* access = AccessManager::getInstance())
                access->perform (ToolsSection::preferencesAccessId);
            break;

        case Peer::createSummaryReport:
            createSummaryReportOfRows();
            break;

        default:
            break;
    }
    // Every id, known or not, is reported as handled.
    return true;
}
