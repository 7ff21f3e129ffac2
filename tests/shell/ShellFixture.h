#pragma once
// The main content component over a real core without a window: an engine with scripted
// workers that run until the test lets them go, the application look-and-feel as the
// default, and a Peer built as the start-up builds it (constructor, then createTable).
#include "style/KelvaneLookAndFeel.h"
#include "shell/Peer.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"

namespace kelvane::test
{
struct ShellFixture : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("shell"));

        KelvaneEngine::Options options;
        options.configBase = dir.getChildFile ("config");
        options.workerFactory = [this] {
            return std::make_unique<coretest::ScriptedWorker> (
                [this] (coretest::ScriptedWorker& w) {
                    while (! release.load() && ! w.stopRequested())
                        juce::Thread::sleep (2);
                },
                nullptr);
        };
        engine = std::make_unique<KelvaneEngine> (std::move (options));
        engine->initialise();
        core = &engine->getCore();
        core->setReportWriter (nullptr);
        core->setNumLogicalProcessorsForTesting (8);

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
            core->addJob (coretest::makeJob (coretest::writeWav (dir.getChildFile ("in/" + juce::String (++fileCount) + ".wav"), 0.05)));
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
} // namespace kelvane::test
