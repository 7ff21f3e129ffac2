/*
 * Builds a fresh engine in its own temporary folder, applies the optional output-folder and
 * broadcast-profile choices, and later shuts it down and deletes it, resetting the process-wide
 * folder settings before and after.
 */
#include "tests/support/EngineFixture.h"
#include "tests/support/TestSupport.h"

#include "core/settings/IOProvider.h"

namespace kelvane::test
{
bool EngineFixture::startEngine (EngineSetup setup)
{
    // Reset first so folder settings a previous test changed do not carry into this engine.
    IOProvider::resetToDefaults();
    dir = juce::File (makeFreshTempDir (setup.folderName));
    engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), std::move (setup.workerFactory) });
    const bool started = engine->startUp();
    // Taken whether or not startUp succeeded, so a failing test can still reach the core.
    core = &engine->getCore();
    if (setup.outputFolder)
        engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
    if (setup.broadcastProfile)
        core->getDSPSettings().setCurrentProfileName ("EBU R128 (2014)");
    return started;
}

void EngineFixture::stopEngine()
{
    if (engine != nullptr)
        engine->shutdown();
    engine.reset();
    // Undoes the output folder set in startEngine for the next test.
    IOProvider::resetToDefaults();
}
} // namespace kelvane::test
