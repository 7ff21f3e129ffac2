#pragma once
// The composition root of the processing side. It owns, in this order, the settings store,
// the root of the state tree ("kelvane"), the folder settings ("IOProvider"), the worker pool,
// the core ("Core"), the report settings ("ReportManager") with the writer that connects them
// to the core, and the stored job list ("Session"), and it runs the application's start-up
// and shutdown sequence over them without any window. The application object is a thin shell
// around it; tests run the same sequence headless.
//
//   KelvaneEngine engine;                    // settings store open, modules with defaults
//   engine.initialise();                     // core started, "Core" and "IOProvider" registered
//   engine.addInterfaceModule (peer);        // optional: the window's module ("Peer")
//   engine.restore();                        // "Session" registered, stored tree restored
//   ...                                      // message loop
//   engine.shutdown ([&] { delete window; }); // stop, store once, detach, delete
//
// The application quits in turns of its message loop instead (beginShutdown): the same steps,
// none of which waits for a thread or walks the job list; the loop ends once they are done.
//
// Everything here runs on the message thread.
#include "core/settings/ApplicationSettings.h"
#include "core/CoreView.h"
#include "core/settings/IOProvider.h"
#include "core/settings/KelvaneStateRoot.h"
#include "reports/ReportManager.h"

#include <functional>
#include <memory>

class Core;
class CoreReportWriter;
class Session;
class Worker;
class WorkerManager;

class KelvaneEngine
{
public:
    struct Options
    {
        /** Where the settings live (configBase/quorix/kelvane/kelvane.settings); the user's
            configuration folder when empty. */
        juce::File configBase;
        /** Makes the workers (default: the real one); tests hand in scripted workers. */
        std::function<std::unique_ptr<Worker>()> workerFactory;
    };

    /** Builds every object with its defaults: settings store (with the one-time move of an
        older settings file), state root with its 10 s autosave, folder settings, worker pool,
        core (with its report thread, started with the first report), report settings. Nothing is registered or read yet. */
    explicit KelvaneEngine (Options options = {});
    /** Deletes what shutdown left, then the members in reverse order: the core stops its
        timer, watch folder, report thread, workers and integrity thread. */
    ~KelvaneEngine();

    /** Start-up, first part: the vector operations, the temporary files of killed runs
        removed, Core::initialise, the report writer
        ("ReportManager" becomes the second child of "Core"), then "Core" and "IOProvider"
        as the first two children of the root. Call once. */
    void initialise();

    /** Registers the interface's state module (the main component, "Peer") as the next child
        of the root; call between initialise and restore. It is detached at shutdown before
        the interface is deleted. */
    void addInterfaceModule (InternalStateModul& module);

    /** Start-up, second part: creates "Session" as the last child of the root, restores the
        stored tree (a missing or other-version tree is first replaced by the defaults), then
        disables "Session" so that the stores while running write no job list. False when
        there is no settings file (the modules keep their defaults). */
    bool restore();

    /** initialise and restore in one, for a start without an interface. */
    bool startUp();

    /** Writes the whole tree into the settings file now. */
    void store();

    /** How long the quit waits, in all, for threads to end before it stores and leaves. */
    static constexpr int quitWaitMs = 2000;
    /** How long the quit waits, once it has stored, for the settings writer to put the final
        state on disk: a bound of its own, so that threads that used up quitWaitMs never cost
        the stored state. */
    static constexpr int storeWaitMs = 5000;

    /** The application's shutdown, in order: "Session" enabled; unless the application is
        still initialising, the user run and a watch-folder run stopped, every thread asked
        to stop (workers, placement, the watch folder's scan, the integrity watch, reports on
        demand) and waited for up to waitMs in all, and the whole tree stored once (with the
        job list; a job whose thread is still running is stored as not processed), and the
        settings writer waited for up to storeWaitMs (and when every thread has ended, within
        the same bound, this process's lock files of temporary files removed on a thread of
        their own); "Core", "Session", "IOProvider" and the interface module detached from the root;
        deleteInterface called (the shell deletes its window there); "Session" deleted; the
        core's own shutdown (run stopped if still active, timer stopped, "MeasureSettings"
        detached). Does nothing before initialise or a second time.

        True when every thread has ended and the settings are written (or their write
        failed): the engine may be destroyed. False when a thread, the settings writer's
        included, is still running (stuck in the file system: a share that stopped answering): it is
        never killed, and what it uses must not be deleted, so the caller leaves the process
        through leaveProcess() instead of destroying the engine. */
    bool shutdown (const std::function<void()>& deleteInterface = {}, int waitMs = quitWaitMs);

    /** The application's quit, in turns of the message loop (which must go on running until
        `finished`): the steps of shutdown() with the same bounds, each taken in a later turn
        once the one before has ended, none of them waiting for a thread or looking at every
        job. Its first turn (this call) asks the runs and every thread to stop, and
        `otherThreadsEnded` (the caller's own threads: the imports) with 0 ms; later turns
        look, every few milliseconds, whether they have ended (otherThreadsEnded(0) again),
        then store once (the job list's text made and written on the settings writer's
        thread), look whether it is written, then detach, call deleteInterface, delete
        "Session" and take the core down, and at last, when every thread had ended and the
        state is written, hand every job to a thread of its own for deletion (Core::
        deleteEveryJob) and look whether it is done. Then `finished` is called, in a turn of
        its own, with what shutdown() returns; a shutdown() called meanwhile (the loop ended
        early) takes the steps left in its own call, and shutdown() after `finished` only
        returns that. Does nothing but call `finished` when shutdown already began or before
        initialise. */
    void beginShutdown (std::function<void()> deleteInterface, int waitMs, std::function<bool (int waitMs)> otherThreadsEnded,
                        std::function<void (bool everyThreadEnded)> finished);

    /** Ends the process at once with the status, after shutdown() returned false: the
        settings written (they are handed to their writer at every change; one whose write
        failed is handed again, and the writer waited for within what is left of storeWaitMs)
        and the standard streams flushed, then `lastly` called, then std::_Exit, so that no destructor
        or exit handler runs under the threads still running (nor the leak check of a
        sanitizer build, which would report what those threads still hold). Never returns.

        A thread inside an uninterruptible call (a write to a share that stopped answering)
        keeps the process, and every descriptor it has open, until that call returns, however
        long after _Exit that is: `lastly` lets go of what must not be held that long (the
        shell's single-instance lock, which would refuse the next start). */
    [[noreturn]] void leaveProcess (int status, const std::function<void()>& lastly = {});

    /** The window's state text for the root element, and how to apply a restored one. The
        root keeps the last restored text while no window answers. */
    void setMainWindowStateAccess (std::function<juce::String()> getState,
                                   std::function<void (const juce::String&)> applyState);

    ApplicationSettings& getSettings() noexcept { return *settings; }
    KelvaneStateRoot& getStateRoot() noexcept;
    IOProvider& getIOProvider() noexcept { return ioProvider; }
    /** The core itself, for the processing side and the tests (core/Core.h); the interface
        reaches it through getCoreView(). */
    Core& getCore() noexcept { return *core; }
    CoreView& getCoreView() noexcept { return *coreView; }
    ReportManager& getReportManager() noexcept { return reportManager; }
    /** Null before restore and after shutdown. */
    Session* getSession() noexcept { return session.get(); }
    WorkerManager& getWorkerPool() noexcept { return *workers; }

    bool isInitialised() const noexcept { return initialised; }
    bool isShutDown() const noexcept { return shutDown; }

private:
    class StateRoot;
    class Quit;

    std::unique_ptr<ApplicationSettings> settings;
    std::unique_ptr<StateRoot> stateRoot;
    IOProvider ioProvider;
    std::unique_ptr<WorkerManager> workers;
    std::unique_ptr<Core> core;
    CoreView* coreView; // the core, as the interface sees it
    ReportManager reportManager;
    std::unique_ptr<CoreReportWriter> reportWriter;
    std::unique_ptr<Session> session;
    InternalStateModul* interfaceModule = nullptr;
    bool initialised = false;
    bool shutDown = false;
    bool threadsEnded = true;
    double storeDeadline = 0.0; // when the quit's wait for the settings writer ends
    std::unique_ptr<Quit> quit; // the shutdown's steps, while and after they are taken

    JUCE_DECLARE_NON_COPYABLE (KelvaneEngine)
};
