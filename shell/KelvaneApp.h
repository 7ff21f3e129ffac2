#pragma once
// The application object: a thin shell over the composition root (KelvaneEngine) that adds
// what only a program with a window has: the start banner, one instance per user, the check
// for a display, the main window with its Peer, the window's place in the state tree
// ("mainWindowState") and the crash reporter.
//
// Start-up (initialise): without a display one line on the standard error stream and exit
// status 2; while this user's Kelvane already runs, one line and exit status 0, no window;
// otherwise the banner line "kelvane v<version>", then the engine's start-up around the window:
// core, "Core" and "IOProvider", window and Peer ("Peer"), the type-2 notification, minimum
// size, window shown, "Session" and the restore (which places the window), "Session" disabled.
// Quitting: systemRequestedQuit (Ctrl+Q, the close button) asks when a run or the watch folder
// would be cut short; the quit then hides the window at once and runs the engine's shutdown
// in turns of the message loop (KelvaneEngine::beginShutdown: imports and runs stopped, their
// threads looked at for a bounded time, KelvaneEngine::quitWaitMs in all, the state stored
// once with the job list made and written on the settings writer's thread, the modules
// detached, the window deleted, every job deleted on a thread of its own), and ends the loop
// once that is done. shutdown then only stops the crash reporter's offers and the interface's
// disk calls; after a loop ended otherwise (Ctrl+C in a terminal), it takes the engine's
// steps itself, waiting. It does nothing when initialise never ran. When a thread is still
// stuck in the file system (a share that stopped answering), the process then leaves at once
// (KelvaneEngine::leaveProcess) instead of deleting what that thread uses, letting go of the
// instance lock just before: the process may stay for as long as that thread cannot return,
// and a new start must not wait for it.
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "shell/SingleInstanceLock.h"
#include "engine/KelvaneEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class KelvaneApp : public juce::JUCEApplication
{
public:
    /** Takes this user's lock; only the process that holds it builds the engine (settings store,
        state root, folder settings, core). The crash reporter is set up last. */
    KelvaneApp();
    ~KelvaneApp() override;

    const juce::String getApplicationName() override;
    /** The release text, "." and the revision. */
    const juce::String getApplicationVersion() override;
    /** True: JUCE's own lock is one for the whole machine; this one is per user (see above). */
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    /** Files or command lines handed to the running instance are ignored. */
    void anotherInstanceStarted (const juce::String& commandLine) override;
    /** Quits (beginQuit), after asking while a user run is active or the watch folder is
        enabled (QuitConfirmation.h). Nothing once the quit has begun. */
    void systemRequestedQuit() override;
    /** The quit: hides the window, runs the engine's shutdown in turns of the message loop,
        and ends the loop once it is done. Once. */
    void beginQuit();

    /** The banner line, without its line end: "kelvane v" and the application version. */
    static juce::String getBannerLine();

    KelvaneEngine* getEngine() const noexcept { return engine.get(); }
    KelvaneWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    Peer* getPeer() const noexcept;

    /** The running application object, or null. */
    static KelvaneApp* getInstance() noexcept;

private:
    std::unique_ptr<SingleInstanceLock> instanceLock;
    std::unique_ptr<KelvaneEngine> engine;
    std::unique_ptr<CoreUserInterface> coreInterface;
    std::unique_ptr<KelvaneWindow> mainWindow;
    bool initialised = false;
    double quitStartMs = 0.0; // when the quit began (0: not yet)

    void hideMainWindow();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvaneApp)
};
