#pragma once
// A real engine watching a folder of the test's own: its watch folder "in", its watch output
// folder "out", and worker steps the test can act in (each once, on the worker's thread: as a
// job pulls its first block from its open input, and as the outputs of a job are placed). For the tests of what the watch folder and its removals do
// to the files other programs put there.
#include "tests/core/CoreTestSupport.h"

#include <string>
#include <utility>

namespace coretest
{
struct WatchFolderEngineTest : ::testing::Test
{
    explicit WatchFolderEngineTest (std::string tagToUse)
        : tag (std::move (tagToUse))
    {}

    void SetUp() override
    {
        IOProvider::resetToDefaults();
        root = juce::File (kelvane::test::makeFreshTempDir (tag));
        in = root.getChildFile ("in");
        out = root.getChildFile ("out");
        ASSERT_TRUE (in.createDirectory().wasOk());

        KelvaneEngine::Options options { root.getChildFile ("config"), {} };
        options.workerFactory = [this] {
            auto worker = std::make_unique<Worker>();
            worker->stepHook = [this] (JobStep step, Job&) {
                if (step == JobStep::read && onRead)
                    std::exchange (onRead, nullptr)();
                if (step == JobStep::place && onPlaced)
                    std::exchange (onPlaced, nullptr)();
            };
            return worker;
        };
        engine = std::make_unique<KelvaneEngine> (std::move (options));
        engine->initialise();
        core = &engine->getCore();
        engine->getIOProvider().setOutputDir (root.getChildFile ("user-out"));
        engine->getIOProvider().setWatchfolderInputDir (in);
        engine->getIOProvider().setWatchfolderOutputDir (out);
        engine->getReportManager().setCreateSummaryReport (false);
    }

    void TearDown() override
    {
        FileModTime::setAccessHookForTesting ({});
        engine.reset();
        IOProvider::resetToDefaults();
    }

    /** Every report in the watch output folder, joined. */
    juce::String reportTexts() const
    {
        juce::String all;
        for (auto& f : out.findChildFiles (juce::File::findFiles, true, "*.txt"))
            all << f.loadFileAsString();
        return all;
    }

    const std::string tag;
    juce::File root, in, out;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::function<void()> onRead;   // run once, on the reading thread
    std::function<void()> onPlaced; // run once, on the placing thread
};
} // namespace coretest
