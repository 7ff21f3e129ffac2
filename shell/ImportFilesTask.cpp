#include "shell/ImportFilesTask.h"

#include "style/StyleConstants.h"
#include "shell/Peer.h"

#include "core/files/FileNames.h"

#include <algorithm>
#include <chrono>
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
            {
                found.add (error);
                if (steps.refused)
                    steps.refused (error);
            }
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
    // The reaper, once Cancel gave it this thread, sleeps until this says the thread ended.
    struct Mark
    {
        ~Mark() { signal.end(); }
        ThreadReaper::EndSignal& signal;
    } mark { *endSignal };
    endSignal->begin();
    runImport();
}

void ImportFilesTask::runImport()
{
    // What is refused after a Cancel ended the window is dropped with the rest.
    const auto addRefusal = [this] (const ImportError& e) {
        const std::lock_guard<std::mutex> l (errorsLock);
        if (! dismissed.load())
            errors.add (e);
    };

    juce::StringArray list;
    if (expandFolders)
    {
        juce::Array<ImportError> refusedNames; // names the folder search could not take as they are
        for (auto& f : collectDroppedFiles (paths, [this] { return threadShouldExit(); }, &refusedNames))
            list.add (f.getFullPathName());
        for (auto& e : refusedNames)
            addRefusal (e);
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
    // A file whose reading outlasted a Cancel is not listed: the core asks right before.
    steps.importFile = [this] (const juce::File& f) { return core->importFileUnlessCancelled (f, [this] { return dismissed.load(); }); };
    steps.notifyJobsAdded = [this] { core->triggerChange (3); };
    steps.shouldStop = [this] {
        if (! threadShouldExit())
            return false;
        stopped = true;
        return true;
    };
    steps.setProgress = [this] (double v) { setProgress (v); };
    steps.refused = addRefusal;

    importPaths (list, steps);
}

void ImportFilesTask::buttonClicked (juce::Button*)
{
    if (isThreadRunning())
        dismiss();
    else
        showCancelling(); // ended meanwhile: the next look ends the task as usual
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

void ImportFilesTask::dismiss()
{
    if (completed || abandoned || dismissed.load())
        return;

    juce::Array<ImportError> refusedSoFar;
    {
        const std::lock_guard<std::mutex> l (errorsLock);
        dismissed = true;
        refusedSoFar = errors;
    }
    completed = true;
    cancelling = true;
    signalThreadShouldExit(); // the window's look finds the task completed from now on
    if (auto* window = getAlertWindow())
    {
        window->exitModalState (0);
        window->setVisible (false);
    }

    // The jobs made before the Cancel reach the table now, not once the thread notices it.
    core->triggerChange (3);
    showErrors (refusedSoFar);

    // The reaper sleeps until the thread has ended; then the task is deleted here, on the
    // message thread (it owns a window), or by stopAll when the application quits first.
    const int s = serial;
    ThreadReaper::retire (*this, endSignal, [s, done = reaped] {
        {
            const std::lock_guard<std::mutex> l (done->mutex);
            done->done = true;
        }
        done->changed.notify_all();
        juce::MessageManager::callAsync ([s] {
            auto& tasks = liveTasks();
            if (auto it = tasks.find (s); it != tasks.end())
                delete it->second;
        });
    });
}

void ImportFilesTask::timerCallback()
{
    if (completed)
        return;

    auto* window = getAlertWindow();
    if (isThreadRunning())
    {
        // Cancel has left the window's modal state: the window ends now, and the thread is
        // left to end by itself. Nothing here waits for it.
        if (window != nullptr && ! window->isCurrentlyModal (false) && ! abandoned)
            dismiss();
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
    const std::lock_guard<std::mutex> l (errorsLock);
    return errors;
}

void ImportFilesTask::threadComplete (bool)
{
    completed = true;
    if (! abandoned)
        showErrors (getErrors());

    if (onFinished && ! abandoned)
        onFinished (folderOfLastFileFound);

    const int s = serial;
    juce::MessageManager::callAsync ([s] {
        auto& tasks = liveTasks();
        if (auto it = tasks.find (s); it != tasks.end())
            delete it->second;
    });
}

void ImportFilesTask::showErrors (const juce::Array<ImportError>& refused)
{
    if (! refused.isEmpty())
    {
        if (auto* peer = Peer::findPeer (nullptr))
        {
            juce::Rectangle<int> userArea (0, 0, 1280, 800);
            if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
                userArea = display->userArea;
            peer->showOverlay (createErrorDialog (refused, userArea));
            // Return answers the dialog, whichever window had the keyboard before (the
            // progress window, the file chooser): the main window takes it back, and passes
            // it on to the dialog.
            if (auto* window = peer->getTopLevelComponent())
                window->toFront (true);
            peer->focusOverlay();
        }
    }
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
        if (task->dismissed.load())
        {
            // Its thread is the reaper's: the task may go once the reaper has let go of it.
            auto done = task->reaped;
            std::unique_lock<std::mutex> l (done->mutex);
            if (done->changed.wait_for (l, std::chrono::milliseconds (left), [&done] { return done->done; }))
            {
                l.unlock();
                delete task; // leaves the registry: the posted deletion finds nothing
            }
        }
        // A bounded wait: never the framework's timed stop, which kills a thread that overruns
        // (and its wait sleeps 2 ms before its first look: none is a look).
        else if (left == 0 ? ! task->isThreadRunning() : task->waitForThreadToExit (left))
        {
            delete task; // leaves the registry
        }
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
