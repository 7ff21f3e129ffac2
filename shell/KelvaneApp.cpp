#include "shell/KelvaneApp.h"

#include "KelvaneVersion.h"
#include "crash/CrashReporter.h"
#include "shell/ImportFilesTask.h"
#include "shell/MainWindowContent.h"
#include "shell/QuitConfirmation.h"
#include "shell/XDisplay.h"
#include "shell/OverlayCoreInterface.h"
#include "core/threads/Disposal.h"
#include "uikit/DiskCall.h"
#include "uikit/LoopRounds.h"

#include <iostream>

//==============================================================================
KelvaneApp::KelvaneApp()
{
    instanceLock = std::make_unique<SingleInstanceLock> (SingleInstanceLock::getDefaultFolder());

    // A second instance of the same user builds nothing and touches no file.
    if (! instanceLock->isHeldElsewhere())
        engine = std::make_unique<KelvaneEngine>();

    quorix::CrashReporter::setUp (KELVANE_PRODUCT_NAME, kelvaneReleaseText(), kelvaneRevision());
}

KelvaneApp::~KelvaneApp()
{
    // Normally empty after shutdown.
    mainWindow.reset();
    engine.reset();
    coreInterface.reset();
    // After the quit everything handed to the disposal is done (the quit waited for it): its
    // thread ends before the program.
    Disposal::end (-1);
    instanceLock.reset();
}

KelvaneApp* KelvaneApp::getInstance() noexcept
{
    return dynamic_cast<KelvaneApp*> (juce::JUCEApplicationBase::getInstance());
}

const juce::String KelvaneApp::getApplicationName()
{
    return KelvaneStateRoot::rootName;
}

const juce::String KelvaneApp::getApplicationVersion()
{
    return KelvaneStateRoot::getApplicationVersion();
}

bool KelvaneApp::moreThanOneInstanceAllowed()
{
    return true;
}

juce::String KelvaneApp::getBannerLine()
{
    return juce::String (KelvaneStateRoot::rootName) + " v" + KelvaneStateRoot::getApplicationVersion();
}

Peer* KelvaneApp::getPeer() const noexcept
{
    return mainWindow != nullptr ? dynamic_cast<Peer*> (mainWindow->getContentComponent()) : nullptr;
}

void KelvaneApp::initialise (const juce::String&)
{
    quorix::LoopRounds::reserve();

    // A window without a display crashes inside the framework: say so and stop first. Without
    // DISPLAY the framework would try ":0", someone else's screen perhaps: that counts as none.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).trim().isEmpty()
        || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "kelvane needs a graphical display: none could be opened (is DISPLAY set?)" << std::endl;
        setApplicationReturnValue (2);
        quit();
        return;
    }

    if (engine == nullptr)
    {
        std::cerr << "kelvane is already running for this user" << std::endl;
        quit();
        return;
    }

    std::cerr << getBannerLine() << std::endl;
    initialised = true;

    engine->initialise();
    auto& core = engine->getCoreView();
    coreInterface = std::make_unique<OverlayCoreInterface>();
    core.setUserInterface (coreInterface.get());

    auto window = std::make_unique<KelvaneWindow> (this);
    installMainWindowContent (*window, *engine);
    mainWindow = std::move (window);

    engine->setMainWindowStateAccess ([this] { return mainWindow != nullptr ? mainWindow->getWindowStateAsString() : juce::String(); },
                                      [this] (const juce::String& state) {
                                          if (mainWindow != nullptr)
                                              mainWindow->restoreWindowStateFromString (state);
                                      });
    mainWindow->setVisible (true);
    engine->restore();
}

void KelvaneApp::hideMainWindow()
{
    // The user sees the quit at once: what follows may wait for threads (a share that stopped
    // answering) and store a long job list. The window stays alive until its state is stored.
    if (mainWindow != nullptr && mainWindow->isVisible())
    {
        mainWindow->setVisible (false);
        XDisplay::flush();
    }
}

void KelvaneApp::beginQuit()
{
    if (quitStartMs > 0.0)
        return;
    quitStartMs = juce::Time::getMillisecondCounterHiRes();
    hideMainWindow();
    // An import still running would add jobs while the state is stored and the core goes: it
    // is stopped with the engine's threads, within the same bound.
    engine->beginShutdown (
        [this] {
            engine->getCoreView().setUserInterface (nullptr);
            mainWindow.reset();
        },
        KelvaneEngine::quitWaitMs, [] (int waitMs) { return ImportFilesTask::stopAll (waitMs); }, [] (bool) { quit(); });
}

void KelvaneApp::shutdown()
{
    if (! initialised || engine == nullptr)
        return;

    hideMainWindow();

    // One bound for the whole quit, from its start: an import, a scan or a flush stuck on a
    // share that stopped answering is asked to stop and waited for that long at most, never
    // killed.
    if (quitStartMs <= 0.0)
        quitStartMs = juce::Time::getMillisecondCounterHiRes();
    const auto deadline = quitStartMs + KelvaneEngine::quitWaitMs;
    const auto left = [deadline] {
        return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
    };

    // After the quit's turns these only say what they found: every step is taken. A loop that
    // ended otherwise leaves the steps to these calls.
    const bool importsEnded = ImportFilesTask::stopAll (left());
    const bool threadsEnded = engine->shutdown ([this] {
        engine->getCoreView().setUserInterface (nullptr);
        mainWindow.reset();
    },
                                                left());
    mainWindow.reset();
    // Records still being offered to the crash reporter: its thread ends before the program,
    // within what is left of the quit's time.
    const bool offersEnded = quorix::CrashReporter::stopOffers (left());
    // A look at the disk for the interface (an opener, a profile file) on a share that hangs.
    const bool diskCallsEnded = quorix::DiskCall::stopAll (left());

    // A thread still inside a system call uses the core and its jobs: nothing of them may be
    // deleted. Everything is stored; the process leaves without running any destructor, and
    // lets go of the instance lock first: a thread that cannot leave its call (a write to a
    // share that hangs) keeps the process's descriptors until it does, and the lock with them.
    if (! importsEnded || ! threadsEnded || ! offersEnded || ! diskCallsEnded)
        engine->leaveProcess (getApplicationReturnValue(), [this] { instanceLock.reset(); });
}

void KelvaneApp::anotherInstanceStarted (const juce::String&)
{
}

void KelvaneApp::systemRequestedQuit()
{
    if (quitStartMs > 0.0)
        return; // quitting already
    auto* peer = getPeer();
    if (! initialised || engine == nullptr || peer == nullptr)
    {
        quit();
        return;
    }

    QuitConfirmation::request (engine->getCoreView(), engine->getSettings().getUserSettings(), peer, [this] { beginQuit(); });
}
