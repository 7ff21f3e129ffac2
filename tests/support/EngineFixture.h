#pragma once
// A fresh engine for a test: a folder of its own, the engine started on it as the application
// starts without a window, and the tear-down that leaves nothing running behind the test.
#include "core/Core.h"
#include "engine/KelvaneEngine.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace kelvane::test
{
/** Base of a test fixture, beside ::testing::Test or TestWithParam: its SetUp calls
    startEngine, its TearDown stopEngine. */
struct EngineFixture
{
    /** What differs between the tests' engines. */
    struct EngineSetup
    {
        /** The tag the fresh folder is made with. */
        const char* folderName = "engine";
        /** Makes the workers; the real one when empty. */
        std::function<std::unique_ptr<Worker>()> workerFactory {};
        /** Outputs go to the folder's "out"; the folder setting's default otherwise. */
        bool outputFolder = true;
        /** "EBU R128 (2014)" chosen; the stored (default) profile otherwise. */
        bool broadcastProfile = false;

        EngineSetup& withWorkers (std::function<std::unique_ptr<Worker>()> factory)
        {
            workerFactory = std::move (factory);
            return *this;
        }
        EngineSetup& withoutOutputFolder()
        {
            outputFolder = false;
            return *this;
        }
        EngineSetup& withBroadcastProfile()
        {
            broadcastProfile = true;
            return *this;
        }
    };

    /** The folder settings back to their defaults (they are process-wide), a fresh `dir`, the
        engine made on its "config" folder and started up; what startUp returned. */
    bool startEngine (EngineSetup setup);
    bool startEngine (const char* folderName) { return startEngine (EngineSetup { folderName }); }

    /** The engine shut down (when it was made) and deleted, the folder settings back to their
        defaults. Called from TearDown, it deletes the engine while the derived fixture's
        members that the engine's workers or report writer use still live (the base's members
        die after them). */
    void stopEngine();

    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
};
} // namespace kelvane::test
