#pragma once
// Importing dropped or chosen files: a progress window ("Import Files", a bar and "Cancel")
// with a thread of its own that hands the paths one by one to the core, tells the job table
// about the new jobs (at most twice per import), and at the end lists every refused file,
// grouped under its reason, in the dialog "Import Error". A task owns itself: it is created
// with new, launched, and deletes itself once its thread has ended.
//
//   (new ImportFilesTask (core, paths))->launchThread();   // returns at once
//
// Nothing here waits for the thread without a limit: a file on a share that stopped
// answering can hold it for as long as the share hangs. Cancel ends the window at once (the
// files refused so far are shown, and the table hears of the jobs made so far); the thread is
// asked to stop and goes to the reaper (core/threads/ThreadReaper.h), and whatever it finds after the
// Cancel (the file it was reading included) is dropped, not imported. The task is deleted on
// the message thread once the reaper has seen its thread end.
// Quitting while an import runs: ImportFilesTask::stopAll() asks every task and waits a
// bounded time for them before the core goes away (the application's shutdown and the main
// component do so); a thread that outlives it ends the process's clean shutdown (see
// KelvaneEngine::shutdown).
#include "widgets/ApplicationDialogs.h"
#include "core/CoreView.h"
#include "core/import/FileImport.h"
#include "core/threads/ThreadReaper.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/** The rows of the import error list: a header per reason, then the files refused for it. It
    deletes itself with the list box it drives (it listens to that list box). */
class ErrorListBoxModel : public juce::ListBoxModel,
                          public juce::ComponentListener
{
public:
    struct Entry
    {
        juce::String text;
        bool isHeader = false;
    };

    ErrorListBoxModel() = default;
    ~ErrorListBoxModel() override = default;

    void addEntry (const juce::String& text, bool isHeader) { entries.add ({ text, isHeader }); }

    int getNumRows() override { return entries.size(); }
    /** White Roboto Light 13; a header bold, upper-case and centred, a file left-aligned. */
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void componentBeingDeleted (juce::Component&) override;

    /** The list's regular font (Roboto Light 13). */
    static juce::Font getListFont();

    juce::Array<Entry> entries;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ErrorListBoxModel)
};

//==============================================================================
class ImportFilesTask : public juce::ThreadWithProgressWindow,
                        private juce::Button::Listener
{
public:
    static constexpr const char* windowTitle = "Import Files";
    static constexpr const char* errorDialogTitle = "Import Error";
    /** The table is told twice about an import of more paths than this: halfway and at the end. */
    static constexpr int halfwayNotificationAbove = 500;
    /** What the window says when Cancel leaves it up for a moment (the thread ended meanwhile). */
    static constexpr const char* cancellingMessage = "Cancelling...";
    /** The framework's time-out for its own stop of the thread (the deletion of a task, when
        that thread has already ended): without a limit (-1), since a thread that outlived a
        limit would be killed, possibly while it holds the core's lock. Nothing here reaches
        that stop while the thread runs. */
    static constexpr int cancellingTimeOutMs = -1;
    /** How long stopAll waits for the threads by default. */
    static constexpr int defaultStopWaitMs = 2000;

    /** What the import loop does per path (the core's import by default). */
    struct Steps
    {
        std::function<ImportError (const juce::File&)> importFile;
        /** The core's jobs-added notification (type 3). */
        std::function<void()> notifyJobsAdded;
        std::function<bool()> shouldStop;
        std::function<void (double)> setProgress;
        /** Each refused file as it is collected (optional). */
        std::function<void (const ImportError&)> refused;
    };

    /** The loop of the import thread: each path in order, progress i / n, refused files
        collected once per reason and path (case ignored), a stop looked for after every path.
        The table is told after the last path (for more than 500 paths also after path n / 2),
        and after the path at which a stop was noticed, so that a cancelled import never leaves
        jobs out of the table. Returns the refused files in the order met. */
    static juce::Array<ImportError> importPaths (const juce::StringArray& paths, const Steps& steps);

    /** The dialog "Import Error" (kind 2) with the list of refused files: per reason, sorted by
        code, a header with the reason, then one row per file. The list is as wide as its
        longest row (at most 40 % of userArea's width) and one 22 px row per entry high (at
        most half its height). Null when nothing was refused. */
    static std::unique_ptr<kelvane::Dialog> createErrorDialog (juce::Array<ImportError> errors, juce::Rectangle<int> userArea);

    /** The list's rectangle in the dialog: (0, 0) and the width of the entry with the most
        characters in the list's font plus the scroll bar, at most 40 % of userArea's width; one
        row per entry high, at most half its height. */
    static juce::Rectangle<int> getListBounds (const juce::Array<ErrorListBoxModel::Entry>& entries, int rowHeight, int scrollBarWidth,
                                               juce::Rectangle<int> userArea);

    /** The core and a copy of the items. expandFolders: the items are dropped files and
        folders, expanded on the import thread (folders into their files, as
        collectDroppedFiles does), so that a large folder never holds up the window. */
    ImportFilesTask (CoreView* core, const juce::StringArray& paths, bool expandFolders = false);
    /** Deleted only once its thread has ended (it uses the members). */
    ~ImportFilesTask() override;

    void run() override;
    /** Shows the refused files over the main window, then deletes the task (posted). */
    void threadComplete (bool userPressedCancel) override;

    /** Asks every task to stop and closes its window, without dialogs; waits up to waitMs
        (each task once, however often it is called) until their threads have ended and deletes
        those that have. A task whose thread still runs deletes itself when it ends (at its
        window's next look, while the message loop runs). True when no task is left. Message thread. */
    static bool stopAll (int waitMs = defaultStopWaitMs);
    /** The tasks not yet deleted. Message thread. */
    static int getNumTasks();

    /** Called on the message thread when the thread has ended (not when the task is stopped
        by stopAll), with the folder of the last file the folder search found (that file
        itself when it is a folder; the thread looked), or an empty file. The open command
        remembers the folder of the files chosen through it. */
    std::function<void (const juce::File& folderOfLastFileFound)> onFinished;

    /** Whether the thread saw a cancel; the refused files so far (after the thread ended). */
    bool wasStopped() const noexcept { return stopped.load(); }
    juce::Array<ImportError> getErrors() const;
    /** Whether Cancel ended the window while the thread still ran (it went to the reaper). */
    bool wasDismissed() const noexcept { return dismissed.load(); }

    CoreView* const core;
    const juce::StringArray paths;

private:
    /** Set by the reaper's last step for the task's thread: from then on the task may be
        deleted (the reaper no longer looks at it). */
    struct Reaped
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };

    /** "Cancel": the thread is told at once, not at the window's next 100 ms look. */
    void buttonClicked (juce::Button*) override;
    /** The window's 100 ms look (in place of the framework's, which waits for the thread
        once Cancel has left the window's modal state): ends the task once its thread has
        ended. */
    void timerCallback() override;
    void showCancelling();
    /** Cancel while the thread runs: the window ends, the refused files so far are shown,
        and the thread goes to the reaper. */
    void dismiss();
    void runImport();
    /** The dialog "Import Error" over the main window, when anything was refused. */
    static void showErrors (const juce::Array<ImportError>& refused);

    // The refused files, written by the thread; after a dismissal read on the message thread
    // (errorsLock held), otherwise after the thread ended.
    mutable std::mutex errorsLock;
    juce::Array<ImportError> errors;
    juce::File folderOfLastFileFound; // written by the thread, read after it ended
    const bool expandFolders;
    std::atomic<bool> stopped { false };
    std::atomic<bool> dismissed { false }; // set with errorsLock held
    bool cancelling = false; // "Cancelling..." shown
    bool completed = false;  // threadComplete called
    bool abandoned = false;  // stopAll took it: no dialogs, no onFinished
    const int serial;
    const std::shared_ptr<ThreadReaper::EndSignal> endSignal = std::make_shared<ThreadReaper::EndSignal>();
    const std::shared_ptr<Reaped> reaped = std::make_shared<Reaped>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImportFilesTask)
};
