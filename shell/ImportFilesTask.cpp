#include "shell/ImportFilesTask.h"

#include "style/StyleConstants.h"
#include "shell/Peer.h"

#include "core/FileNames.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace
{
// Every task not yet deleted, by serial: the posted deletion finds out whether stopAll took
// the task first. Message thread only.
std::map<int, ImportFilesTask*>& liveTasks()
{
    static std::map<int, ImportFilesTask*> tasks;
    return tasks;
}

int nextSerial()
{
    static int serial = 0;
    return ++serial;
}

juce::String rowTextOf (const ImportError& e)
{
    return e.detail.isNotEmpty() ? e.detail : e.file.getFullPathName();
}
} // namespace

//==============================================================================
juce::Font ErrorListBoxModel::getListFont()
{
    return kelvane::style::fontForTextStyle (kelvane::style::textLight13White);
}

void ErrorListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (! juce::isPositiveAndBelow (row, entries.size()))
        return;

    const auto& entry = entries.getReference (row);
    auto font = getListFont();
    g.setColour (kelvane::style::textLight13White.colour);

    if (entry.isHeader)
    {
        g.setFont (font.boldened());
        g.drawText (entry.text.toUpperCase(), 0, 0, width, height, juce::Justification::centred, true);
    }
    else
    {
        g.setFont (font);
        g.drawText (entry.text, 0, 0, width, height, juce::Justification::centredLeft, true);
    }
}

void ErrorListBoxModel::componentBeingDeleted (juce::Component&)
{
    delete this;
}

//==============================================================================
juce::Array<ImportError> ImportFilesTask::importPaths (const juce::StringArray& paths, const Steps& steps)
{
    juce::Array<ImportError> found;
    const int n = paths.size();
    if (n == 0)
        return found;

    std::unordered_set<std::string> seen; // code and lower-case path of each refusal
    const int halfway = n > halfwayNotificationAbove ? n / 2 : -1;

    for (int i = 0; i < n; ++i)
    {
        // A path that is not exact UTF-8 is never made a file: the file class would decode
        // it (an overlong "/" becoming a separator) into another path.
        const bool exact = FileNames::isExactUtf8 (paths[i]);
        const juce::File file = exact ? juce::File (paths[i]) : juce::File();
        ImportError error;
        if (exact)
        {
            error = steps.importFile (file);
        }
        else
        {
            error = ImportError (2, juce::File());
            error.detail = FileNames::pathForDisplay (paths[i]) + ": " + FileNames::notValidUtf8Reason;
        }
        if (steps.setProgress)
            steps.setProgress ((double) i / (double) n);

        if (error.getErrorCode() != 0)
        {
            if (error.file == juce::File() && exact)
                error.file = file;
            const auto key = juce::String (error.getErrorCode()) + ":" + rowTextOf (error).toLowerCase();
            if (seen.insert (key.toStdString()).second)
                found.add (error);
        }

        const int done = i + 1;
        const bool stop = steps.shouldStop && steps.shouldStop();

        // The table hears of the jobs halfway through a large import, after the last path and
        // after the path at which a cancel was seen (the jobs up to there stay in the list).
        if (done == halfway || done == n || stop)
            steps.notifyJobsAdded();

        if (stop)
            break;
    }
    return found;
}

std::unique_ptr<kelvane::Dialog> ImportFilesTask::createErrorDialog (juce::Array<ImportError> errors, juce::Rectangle<int> userArea)
{
    if (errors.isEmpty())
        return nullptr;

    auto dialog = kelvane::Dialog::createOkDialog ({ 2, errorDialogTitle, {} });

    // By code; files of one code keep the order in which they were met.
    std::stable_sort (errors.begin(), errors.end(),
                      [] (const ImportError& a, const ImportError& b) { return a.getErrorCode() < b.getErrorCode(); });

    auto* model = new ErrorListBoxModel(); // deleted with the list box
    for (int i = 0; i < errors.size(); ++i)
    {
        const auto& e = errors.getReference (i);
        if (i == 0 || e.getErrorCode() != errors.getReference (i - 1).getErrorCode())
            model->addEntry (e.getErrorMessage(), true);
        model->addEntry (rowTextOf (e), false);
    }

    auto list = std::make_unique<juce::ListBox> (juce::String(), model);
    list->addComponentListener (model);

    const int scrollBarWidth = list->getViewport() != nullptr ? list->getViewport()->getScrollBarThickness() : 0;
    const auto bounds = getListBounds (model->entries, list->getRowHeight(), scrollBarWidth, userArea);
    dialog->setContentComponent (std::move (list), bounds);
    return dialog;
}

juce::Rectangle<int> ImportFilesTask::getListBounds (const juce::Array<ErrorListBoxModel::Entry>& entries, int rowHeight, int scrollBarWidth,
                                                     juce::Rectangle<int> userArea)
{
    int longest = 0;
    for (int i = 1; i < entries.size(); ++i)
        if (entries.getReference (i).text.length() > entries.getReference (longest).text.length())
            longest = i;

    const auto text = entries.isEmpty() ? juce::String() : entries.getReference (longest).text;
    const int maxWidth = juce::roundToInt (0.4 * userArea.getWidth());
    const int maxHeight = juce::roundToInt (0.5 * userArea.getHeight());
    const int width = juce::jmin (maxWidth, (int) std::ceil (ErrorListBoxModel::getListFont().getStringWidthFloat (text)) + scrollBarWidth);
    const int height = juce::jmin (maxHeight, entries.size() * rowHeight);
    return { 0, 0, juce::jmax (0, width), juce::jmax (0, height) };
}

//==============================================================================
ImportFilesTask::ImportFilesTask (CoreView* c, const juce::StringArray& p, bool expand)
    : juce::ThreadWithProgressWindow (windowTitle, true, true, cancellingTimeOutMs, "Cancel", nullptr)
    , core (c)
    , paths (p)
    , expandFolders (expand)
    , serial (nextSerial())
{
    jassert (core != nullptr);
    // Only the button cancels: neither Escape nor Return.
    if (auto* window = getAlertWindow())
        for (auto* child : window->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child))
            {
                b->clearShortcuts();
                b->addListener (this);
            }

    liveTasks()[serial] = this;
}

ImportFilesTask::~ImportFilesTask()
{
    if (auto* window = getAlertWindow())
        for (auto* child : window->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child))
                b->removeListener (this);

    liveTasks().erase (serial);
    // Its thread has ended: this returns at once.
    jassert (! isThreadRunning());
    stopThread (cancellingTimeOutMs);
}

void ImportFilesTask::run()
{
    juce::StringArray list;
    juce::Array<ImportError> refusedNames; // names the folder search could not take as they are
    if (expandFolders)
    {
        for (auto& f : collectDroppedFiles (paths, [this] { return threadShouldExit(); }, &refusedNames))
            list.add (f.getFullPathName());
    }
    else
    {
        list = paths;
    }
    // The open command remembers the folder of the files chosen: it is looked at here, on the
    // import's thread, never on the message thread.
    if (! list.isEmpty())
    {
        const auto last = juce::File::createFileWithoutCheckingPath (list[list.size() - 1]);
        folderOfLastFileFound = last.isDirectory() ? last : last.getParentDirectory();
    }

    if (threadShouldExit())
    {
        stopped = true;
        return;
    }

    Steps steps;
    steps.importFile = [this] (const juce::File& f) { return core->importFiles (f, false, false); };
    steps.notifyJobsAdded = [this] { core->triggerChange (3); };
    steps.shouldStop = [this] {
        if (! threadShouldExit())
            return false;
        stopped = true;
        return true;
    };
    steps.setProgress = [this] (double v) { setProgress (v); };

    auto found = importPaths (list, steps);
    refusedNames.addArray (found);
    errors.swapWith (refusedNames);
}

void ImportFilesTask::buttonClicked (juce::Button*)
{
    signalThreadShouldExit();
    showCancelling();
}

void ImportFilesTask::showCancelling()
{
    if (cancelling)
        return;
    cancelling = true;
    signalThreadShouldExit();
    if (auto* window = getAlertWindow())
    {
        window->setMessage (cancellingMessage);
        for (auto* child : window->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child))
                b->setEnabled (false);
    }
}

void ImportFilesTask::timerCallback()
{
    if (completed)
        return;

    auto* window = getAlertWindow();
    if (isThreadRunning())
    {
        // Cancel has left the window's modal state: the thread is asked and the window stays
        // up, saying so, until the thread has ended. Nothing here waits for it.
        if (window != nullptr && ! window->isCurrentlyModal (false) && ! abandoned)
            showCancelling();
        return;
    }

    completed = true;
    if (window != nullptr)
    {
        window->exitModalState (1);
        window->setVisible (false);
    }
    threadComplete (stopped.load() || cancelling);
}

juce::Array<ImportError> ImportFilesTask::getErrors() const
{
    jassert (! isThreadRunning());
    return errors;
}

void ImportFilesTask::threadComplete (bool)
{
    completed = true;
    if (! errors.isEmpty() && ! abandoned)
    {
        if (auto* peer = Peer::findPeer (nullptr))
        {
            juce::Rectangle<int> userArea (0, 0, 1280, 800);
            if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
                userArea = display->userArea;
            peer->showOverlay (createErrorDialog (errors, userArea));
            // Return answers the dialog, whichever window had the keyboard before (the
            // progress window, the file chooser): the main window takes it back, and passes
            // it on to the dialog.
            if (auto* window = peer->getTopLevelComponent())
                window->toFront (true);
            peer->focusOverlay();
        }
    }

    if (onFinished && ! abandoned)
        onFinished (folderOfLastFileFound);

    const int s = serial;
    juce::MessageManager::callAsync ([s] {
        auto& tasks = liveTasks();
        if (auto it = tasks.find (s); it != tasks.end())
            delete it->second;
    });
}

bool ImportFilesTask::stopAll (int waitMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Each task is asked, its window closed, and waited for once: a task already asked by an
    // earlier call is not waited for again.
    std::vector<int> asked;
    for (auto& [s, task] : liveTasks())
    {
        if (task->abandoned)
            continue;
        task->abandoned = true;
        task->onFinished = nullptr;
        task->signalThreadShouldExit();
        if (auto* window = task->getAlertWindow())
        {
            window->exitModalState (0);
            window->setVisible (false);
        }
        asked.push_back (s);
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, waitMs);
    for (auto s : asked)
    {
        auto& tasks = liveTasks();
        auto it = tasks.find (s);
        if (it == tasks.end())
            continue;
        auto* task = it->second;
        const int left = juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
        // A bounded wait: never the framework's timed stop, which kills a thread that overruns.
        if (task->waitForThreadToExit (left))
            delete task; // leaves the registry
    }

    // A task whose thread outlived the wait is deleted by its own look, every 100 ms,
    // once its thread has ended.
    return liveTasks().empty();
}

int ImportFilesTask::getNumTasks()
{
    JUCE_ASSERT_MESSAGE_THREAD

    return (int) liveTasks().size();
}
