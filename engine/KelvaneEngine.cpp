#include "engine/KelvaneEngine.h"

#include "core/Core.h"
#include "core/files/FileSystemGuard.h"
#include "core/jobs/Session.h"
#include "core/threads/Allocator.h"
#include "core/threads/ThreadReaper.h"
#include "dsp/VectorFunctions.h"
#include "workers/TemporaryFiles.h"
#include "workers/WorkerManager.h"
#include "reports/CoreReportWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

/** The root "kelvane", with the window's state reached through the shell's functions. */
class KelvaneEngine::StateRoot : public KelvaneStateRoot
{
public:
    explicit StateRoot (ApplicationSettings* store)
        : KelvaneStateRoot (store)
    {}

    std::function<juce::String()> getState;
    std::function<void (const juce::String&)> applyState;

protected:
    juce::String getMainWindowState() const override
    {
        return getState ? getState() : KelvaneStateRoot::getMainWindowState();
    }

    bool applyMainWindowState (const juce::String& text) override
    {
        if (! applyState)
            return false;
        if (text.isNotEmpty())
            applyState (text);
        return true;
    }
};

//==============================================================================
KelvaneEngine::KelvaneEngine (Options options)
    : settings (options.configBase == juce::File() ? std::make_unique<ApplicationSettings>()
                                                   : std::make_unique<ApplicationSettings> (options.configBase))
    , stateRoot (std::make_unique<StateRoot> (settings.get()))
    , workers (std::make_unique<WorkerManager> (std::move (options.workerFactory)))
    , core (std::make_unique<Core> (ioProvider, *workers))
    , coreView (core.get()) {
        JUCE_ASSERT_MESSAGE_THREAD
    }

    KelvaneEngine::~KelvaneEngine()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // What a missing shutdown left: the job list module, then the report writer, which waits
    // for a report in progress; the core then stops its workers before anything they use goes.
    session.reset();
    reportWriter.reset();
    core.reset();
}

KelvaneStateRoot& KelvaneEngine::getStateRoot() noexcept
{
    return *stateRoot;
}

void KelvaneEngine::setMainWindowStateAccess (std::function<juce::String()> getState,
                                              std::function<void (const juce::String&)> applyState)
{
    JUCE_ASSERT_MESSAGE_THREAD

    stateRoot->getState = std::move (getState);
    stateRoot->applyState = std::move (applyState);
}

//==============================================================================
void KelvaneEngine::initialise()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (initialised)
        return;
    initialised = true;

    Allocator::configure();

    initVectorFunctions (-1);
    // Temporary files of a run that was killed stay until someone removes them; those of a
    // Kelvane still running are locked and stay.
    TemporaryFiles::removeStaleFiles();
    {
        // The settings file is read here, once, so that the first store of the state (a
        // click, later) finds it loaded and only hands its content to the writer thread.
        const FileSystemGuard::Allowed reading ("reading the settings at start");
        settings->getUserSettings();
    }
    core->initialise();
    reportWriter = std::make_unique<CoreReportWriter> (*coreView, reportManager);
    stateRoot->addChildModul (core.get());
    stateRoot->addChildModul (&ioProvider);
}

void KelvaneEngine::addInterfaceModule (InternalStateModul& module)
{
    JUCE_ASSERT_MESSAGE_THREAD

    interfaceModule = &module;
    stateRoot->addChildModul (&module);
}

bool KelvaneEngine::restore()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! initialised || shutDown || session != nullptr)
        return false;

    session = std::make_unique<Session> (&core->getJobList());
    stateRoot->addChildModul (session.get());
    const FileSystemGuard::Allowed reading ("reading the settings at start");
    const bool restored = stateRoot->restoreFromSettings();
    session->setEnabled (false);
    return restored;
}

bool KelvaneEngine::startUp()
{
    initialise();
    return restore();
}

void KelvaneEngine::store()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stateRoot->storeState();
}

bool KelvaneEngine::shutdown (const std::function<void()>& deleteInterface, int waitMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! initialised || shutDown)
        return threadsEnded;
    shutDown = true;

    if (session != nullptr)
        session->setEnabled (true);

    if (! stateRoot->isApplicationInitialising())
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, waitMs);
        const auto left = [deadline] {
            return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes()));
        };

        core->stopProcessing (true);
        // A watch-folder run's workers would go on writing while the state is stored and the
        // core is taken down: that run stops here too (the watch folder stays enabled).
        if ((core->getRunFlags() & Core::watchfolderRunActive) != 0)
            core->stopProcessing (false);
        // Every thread is asked first, then waited for within one bound: a thread stuck in
        // the file system (a share that stopped answering) would otherwise hold the quit for
        // as long as the share hangs. The job list is stored once every worker has ended and
        // every job handed to the placement is finished (its reports written), so that no job
        // changes while it is stored; a job whose thread outlived the wait is stored as not
        // processed, and its outputs stay whole or absent (they are placed through temporary
        // names).
        core->askThreadsToStop();
        bool ended = workers->stopAndWaitForAll (left());
        ended = core->waitForThreadsToEnd (left()) && ended;
        ended = ThreadReaper::waitUntilIdle (left()) && ended;
        threadsEnded = ended;
        stateRoot->storeState();
    }

    // The final state reaches the disk before the process leaves. The settings writer gets a
    // bound of its own, from now: threads that used up the whole wait must not cost the
    // stored state, and a settings folder that stopped answering holds the quit no longer.
    storeDeadline = juce::Time::getMillisecondCounterHiRes() + storeWaitMs;
    // A clean quit (no thread left to make a temporary file) takes its lock file along, on a
    // thread of its own beside the settings writer's and within the same bound: the cache
    // folder may be a share that stopped answering. The next start finds nothing to settle.
    std::future<void> locksReleased;
    if (threadsEnded)
    {
        auto releasing = std::make_shared<std::promise<void>>();
        locksReleased = releasing->get_future();
        std::thread ([releasing] {
            TemporaryFiles::releaseProcessLocks();
            releasing->set_value();
        }).detach();
    }
    threadsEnded = settings->waitUntilWritten (storeWaitMs) && threadsEnded;
    if (locksReleased.valid())
    {
        const auto left = juce::jmax (0.0, storeDeadline - juce::Time::getMillisecondCounterHiRes());
        threadsEnded = locksReleased.wait_for (std::chrono::milliseconds ((int) left)) == std::future_status::ready
            && threadsEnded;
    }

    stateRoot->removeChildModul (core.get());
    stateRoot->removeChildModul (session.get());
    stateRoot->removeChildModul (&ioProvider);
    if (interfaceModule != nullptr)
        stateRoot->removeChildModul (std::exchange (interfaceModule, nullptr));

    if (deleteInterface)
        deleteInterface();

    session.reset();
    core->shutdown();
    return threadsEnded;
}

void KelvaneEngine::leaveProcess (int status, const std::function<void()>& lastly)
{
    // Every change of the settings is handed to the writer at once; one whose write failed is
    // handed again here, and waited for within what is left of the store's bound.
    settings->saveIfNeeded();
    const auto storeLeft = storeDeadline > 0.0 ? storeDeadline - juce::Time::getMillisecondCounterHiRes() : (double) storeWaitMs;
    settings->waitUntilWritten (juce::jmax (0, (int) storeLeft));
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush (nullptr);
    // After everything is written: what it lets go of may let the next start begin at once.
    if (lastly)
        lastly();
    std::_Exit (status);
}
