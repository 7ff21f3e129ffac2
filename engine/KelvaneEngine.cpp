#include "engine/KelvaneEngine.h"

#include "core/Core.h"
#include "core/files/FileSystemGuard.h"
#include "core/jobs/Session.h"
#include "core/threads/Allocator.h"
#include "core/threads/Disposal.h"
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

    // A quit's steps still to take are left (the application leaves the loop only when they
    // are done, or takes them in its shutdown).
    quit.reset();
    // The writer makes the stored list from "Session" and the jobs: they stay until it has.
    if (stateRoot->hasStoredFinalState())
        settings->waitUntilWritten (-1);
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
    // The thread that deletes what the quit lets go of is made now, not in one of its turns.
    Disposal::prepare();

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

    // Disabled before the settings are read: a store made while they are (no tree yet, or
    // one of another version) would have the writer's thread read the job list later, while
    // jobs come and go. Only the quit's store holds the jobs.
    session = std::make_unique<Session> (&core->getJobList());
    session->setEnabled (false);
    stateRoot->addChildModul (session.get());
    const FileSystemGuard::Allowed reading ("reading the settings at start");
    return stateRoot->restoreFromSettings();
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

/** The shutdown's steps in their order. The synchronous shutdown takes them in one call,
    waiting for each within what is left of its bound; the application's quit takes them a
    turn of the message loop at a time, looking without waiting, every few milliseconds. */
class KelvaneEngine::Quit : private juce::Timer
{
public:
    Quit (KelvaneEngine& e, std::function<void()> deleteTheInterface, int waitMs, std::function<bool (int)> otherThreads)
        : engine (e)
        , deleteInterface (std::move (deleteTheInterface))
        , otherThreadsEnded (std::move (otherThreads))
        , threadsDeadline (now() + juce::jmax (0, waitMs))
        , stopping (! engine.stateRoot->isApplicationInitialising())
    {
        if (! stopping)
            return;

        auto& core = *engine.core;
        core.stopProcessing (true);
        // A watch-folder run's workers would go on writing while the state is stored and the
        // core is taken down: that run stops here too (the watch folder stays enabled).
        if ((core.getRunFlags() & Core::watchfolderRunActive) != 0)
            core.stopProcessing (false);
        // Every thread is asked first, then waited for within one bound: a thread stuck in
        // the file system (a share that stopped answering) would otherwise hold the quit for
        // as long as the share hangs.
        core.askThreadsToStop();
    }

    /** Takes every step that can be taken now. With `wait` (the synchronous shutdown) each
        step waits within what is left of its bound, and the jobs are left to the core's
        deletion; without (a turn), nothing waits. True when no step is left. */
    bool advance (bool wait)
    {
        if (step == Step::threads && ! stopThreads (wait))
            return false;
        if (step == Step::store && ! takeDown (wait))
            return false;
        if (step == Step::jobs && ! deleteJobs())
            return false;
        step = Step::done;
        stopTimer();
        return true;
    }

    /** The steps left, a turn each, then `finished` in a turn of its own. */
    void takeInTurns (std::function<void (bool)> whenFinished)
    {
        inTurns = true;
        finished = std::move (whenFinished);
        startTimer (turnPeriodMs);
    }

private:
    enum class Step
    {
        threads, // asked to stop, looked at until they have ended or the bound is over
        store,   // stored once, looked at until written or its bound is over
        jobs,    // the jobs handed to their deletion, looked at until deleted
        done
    };

    // Short enough that a quit ends a few milliseconds after its threads, long enough that
    // the looks cost the writer's and the deletion's threads nothing.
    static constexpr int turnPeriodMs = 5;

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }
    static int left (double deadline) { return juce::jmax (0, (int) (deadline - now())); }

    void timerCallback() override
    {
        if (! advance (false))
            return;
        if (auto f = std::exchange (finished, nullptr))
            f (engine.threadsEnded);
    }

    /** Until every thread has ended or the bound is over, then the one store. */
    bool stopThreads (bool wait)
    {
        auto& core = *engine.core;
        if (stopping)
        {
            // Each is asked, and looked at (or waited for) within what is left of the bound. The
            // job list is stored once every worker has ended and every job handed to the
            // placement is finished (its reports written), so that no job changes while it is
            // stored; a job whose thread outlived the wait is stored as not processed, and its
            // outputs stay whole or absent (they are placed through temporary names).
            const auto ms = [this, wait] { return wait ? left (threadsDeadline) : 0; };
            bool ended = ! otherThreadsEnded || otherThreadsEnded (ms());
            ended = engine.workers->stopAndWaitForAll (ms()) && ended;
            ended = core.waitForThreadsToEnd (ms()) && ended;
            ended = ThreadReaper::waitUntilIdle (ms()) && ended;
            // In turns, looked at again next turn until the bound is over. Waiting, every wait
            // above had what was left of the bound (to the millisecond below): a thread not
            // ended by then has outlived it.
            if (! ended && ! wait && now() < threadsDeadline)
                return false;
            engine.threadsEnded = ended;

            // The stored list is made from the jobs on the writer's thread: none goes meanwhile.
            core.getJobList().keepEveryJob();
            if (engine.session != nullptr)
                engine.session->setEnabled (true);
            engine.stateRoot->storeFinalState();
        }

        // The final state reaches the disk before the process leaves. The settings writer
        // gets a bound of its own, from now: threads that used up the whole wait must not
        // cost the stored state, and a settings folder that stopped answering holds the quit
        // no longer.
        engine.storeDeadline = now() + storeWaitMs;
        step = Step::store;
        return wait;
    }

    /** A clean quit (no thread left to make a temporary file) takes its lock file along, on
        the disposal's thread beside the settings writer's and within the same bound: the
        cache folder may be a share that stopped answering. The next start finds nothing to
        settle. */
    void releaseLockFiles()
    {
        locksAsked = true;
        if (! engine.threadsEnded)
            return;
        auto releasing = std::make_shared<std::promise<void>>();
        locksReleased = releasing->get_future();
        Disposal::hand ([releasing] {
            TemporaryFiles::releaseProcessLocks();
            releasing->set_value();
        });
    }

    /** Until the state is written or its bound is over, then the modules, the interface,
        "Session" and the core go; in turns, the jobs are handed to their deletion. */
    bool takeDown (bool wait)
    {
        if (! locksAsked)
            releaseLockFiles();
        const auto ms = [this, wait] { return wait ? left (engine.storeDeadline) : 0; };
        const bool written = engine.settings->waitUntilWritten (ms());
        const bool locksGone = ! locksReleased.valid()
            || locksReleased.wait_for (std::chrono::milliseconds (ms())) == std::future_status::ready;
        if (! (written && locksGone) && now() < engine.storeDeadline)
            return false;
        engine.threadsEnded = written && locksGone && engine.threadsEnded;

        auto& root = *engine.stateRoot;
        root.removeChildModul (engine.core.get());
        root.removeChildModul (engine.session.get());
        root.removeChildModul (&engine.ioProvider);
        if (engine.interfaceModule != nullptr)
            root.removeChildModul (std::exchange (engine.interfaceModule, nullptr));

        if (deleteInterface)
            std::exchange (deleteInterface, nullptr)();

        // The writer reads the stored list through "Session" and the jobs until the state is
        // written: unwritten, they stay (the process then leaves without deleting anything).
        if (written)
            engine.session.reset();
        engine.core->shutdown();

        // Deleted in turns only (the synchronous shutdown leaves the jobs to the core's end),
        // and only when no thread can still use them.
        if (! inTurns || ! engine.threadsEnded)
        {
            step = Step::done;
            return true;
        }
        step = Step::jobs;
        return wait;
    }

    /** Every job handed to a thread of its own for deletion, in a turn of its own; then looked
        at until deleted. */
    bool deleteJobs()
    {
        if (! jobsHanded)
        {
            jobsHanded = true;
            engine.core->deleteEveryJob();
            return false;
        }
        return Disposal::waitUntilIdle (0);
    }

    KelvaneEngine& engine;
    std::function<void()> deleteInterface;
    std::function<bool (int)> otherThreadsEnded;
    std::function<void (bool)> finished;
    const double threadsDeadline;
    const bool stopping; // false while the application is still initialising: nothing stopped, nothing stored
    bool inTurns = false, locksAsked = false, jobsHanded = false;
    Step step = Step::threads;
    std::future<void> locksReleased;
};

bool KelvaneEngine::shutdown (const std::function<void()>& deleteInterface, int waitMs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! initialised)
        return threadsEnded;
    if (quit == nullptr)
    {
        shutDown = true;
        quit = std::make_unique<Quit> (*this, deleteInterface, waitMs, nullptr);
    }
    // The quit begun in turns ends here when the loop ended first.
    quit->advance (true);
    return threadsEnded;
}

void KelvaneEngine::beginShutdown (std::function<void()> deleteInterface, int waitMs, std::function<bool (int)> otherThreadsEnded,
                                   std::function<void (bool)> finished)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! initialised || quit != nullptr)
    {
        if (finished)
            finished (threadsEnded);
        return;
    }
    shutDown = true;
    if (otherThreadsEnded)
        otherThreadsEnded (0); // asked now, with the engine's own threads
    quit = std::make_unique<Quit> (*this, std::move (deleteInterface), waitMs, std::move (otherThreadsEnded));
    quit->takeInTurns (std::move (finished));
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
