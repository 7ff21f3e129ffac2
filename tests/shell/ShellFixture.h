#pragma once
// The main content component over a real core without a window: an engine with scripted
// workers that run until the test lets them go, the application look-and-feel as the
// default, and a Peer built as the start-up builds it (constructor, then createTable).
#include "style/KelvaneLookAndFeel.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/MainWindowContent.h"
#include "shell/Peer.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"

namespace kelvane::test
{
/** A headless engine under `dir`/config whose workers run `script` for each job, with no
    report writer and eight processors however many the machine has. */
inline std::unique_ptr<KelvaneEngine> makeEngineWithScriptedWorkers (const juce::File& dir, coretest::ScriptedWorker::Script script)
{
    KelvaneEngine::Options options;
    options.configBase = dir.getChildFile ("config");
    options.workerFactory = [script] { return std::make_unique<coretest::ScriptedWorker> (script, nullptr); };
    auto engine = std::make_unique<KelvaneEngine> (std::move (options));
    engine->initialise();
    engine->getCore().setReportWriter (nullptr);
    engine->getCore().setNumLogicalProcessorsForTesting (8);
    return engine;
}

/** An engine as makeEngineWithScriptedWorkers makes it whose workers hold each job while
    `release` is false, then mark it scanned: a run lasts as long as a test needs it. */
inline std::unique_ptr<KelvaneEngine> makeEngineScanningOnRelease (const juce::File& dir, const std::atomic<bool>& release)
{
    return makeEngineWithScriptedWorkers (dir, [&release] (coretest::ScriptedWorker& w) {
        while (! release.load() && ! w.stopRequested())
            juce::Thread::sleep (2);
        if (w.stopRequested())
            return;
        w.job->inputProgress = 1.0f;
        w.job->jobState = JobState::scanned;
        w.job->lastUpdateTime = juce::Time::currentTimeMillis();
    });
}

/** The main component built as the start-up builds it (constructor, then createTable),
    filling `window`. */
inline std::unique_ptr<Peer> makePeerIn (juce::Component& window, KelvaneEngine& engine)
{
    auto peer = std::make_unique<Peer> (window, &engine.getCoreView());
    peer->createTable();
    window.addAndMakeVisible (*peer);
    peer->setBounds (window.getLocalBounds());
    engine.getCore().triggerChange (2);
    return peer;
}

/** The main window's content over `engine` as the application's start-up builds it: the Peer
    with its table and the settings store, the engine's interface module, the first change,
    the minimum size, then the window shown and the stored state restored. The window owns
    the Peer returned. */
inline Peer& openMainWindow (KelvaneWindow& window, KelvaneEngine& engine)
{
    auto& peer = installMainWindowContent (window, engine);
    window.setVisible (true);
    engine.restore();
    return peer;
}

struct ShellFixture : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("shell"));

        engine = makeEngineWithScriptedWorkers (dir, [this] (coretest::ScriptedWorker& w) {
            while (! release.load() && ! w.stopRequested())
                juce::Thread::sleep (2);
        });
        core = &engine->getCore();

        peer = std::make_unique<Peer> (window, &engine->getCoreView());
        peer->createTable();
        peer->setBounds (0, 0, 1340, 777);
        pump();
    }

    void TearDown() override
    {
        release = true;
        peer.reset();
        engine.reset();
        IOProvider::resetToDefaults();
    }

    /** Delivers what is pending (core notifications, model messages, command updates). */
    static void pump (int ms = 30) { coretest::pumpFor (ms); }

    /** Adds jobs the way the import does and lets the listeners hear of it. */
    void addJobs (int count)
    {
        for (int i = 0; i < count; ++i)
            core->getJobList().addJob (coretest::makeJob (coretest::writeWav (dir.getChildFile ("in/" + juce::String (++fileCount) + ".wav"), 0.05)));
        core->triggerChange (3);
        pump();
    }

    /** A click as the button would report it (the framework delivers it from the message loop). */
    static void click (juce::Button& b)
    {
        b.triggerClick();
        pump();
    }

    bool runIsActive() const { return (core->getRunFlags() & Core::userRunActive) != 0; }

    /** After a stop, which only asks the workers: waits until the run has ended and every
        worker has handed its job back. */
    bool runEndsWithEveryJobBack()
    {
        return coretest::pumpUntil ([this] {
            return ! runIsActive() && core->getScheduler().getNumRunningWorkers() == 0 && core->getJobList().getInProcessIdentifiers().isEmpty();
        });
    }

    juce::File dir;
    std::atomic<bool> release { false };
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    KelvaneLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLookAndFeel { lookAndFeel };
    juce::Component window;
    std::unique_ptr<Peer> peer;
    int fileCount = 0;
};

/** The application's main window on the display (label "window") over an engine whose
    workers scan on release, opened as the start-up opens it, with the keyboard. */
struct MainWindowOnScreen : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display (run under Xvfb)";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("window"));
        previousDefault = &juce::LookAndFeel::getDefaultLookAndFeel();
        engine = makeEngineScanningOnRelease (dir, release);
        core = &engine->getCore();

        window = std::make_unique<KelvaneWindow> (windowApplication);
        peer = &openMainWindow (*window, *engine);
        ASSERT_TRUE (flushMessages());
        // The window has the keyboard, as after the user clicked into it.
        window->toFront (true);
        ASSERT_TRUE (runUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
    }

    void TearDown() override
    {
        release = true;
        ImportFilesTask::stopAll();
        if (engine != nullptr)
            engine->shutdown ([this] { window.reset(); });
        window.reset();
        engine.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefault);
        IOProvider::resetToDefaults();
    }

    /** What the window's close button asks to quit (none: the button does nothing); set it
        before SetUp. */
    juce::JUCEApplicationBase* windowApplication = nullptr;
    juce::File dir;
    std::atomic<bool> release { false };
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
    juce::LookAndFeel* previousDefault = nullptr;
};
} // namespace kelvane::test
