// Importing a dropped folder of 10000 small WAV files into a fresh core: expanding the
// folder, checking every file and adding (or grouping) the jobs, as the import task does.
// A probe thread takes the core lock over and over meanwhile; "max_lock_wait_ms" is the
// longest it had to wait, i.e. how long the user interface could be held up.
#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "core/Core.h"
#include "engine/KelvaneEngine.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
constexpr int numFiles = 10000;

/** A folder of small mono WAV files, written once per naming scheme and deleted at exit. */
class FileFolder
{
public:
    explicit FileFolder (bool grouped)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kelvane_import_bench_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();

        juce::AudioBuffer<float> audio (1, 480);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.1f * (float) std::sin (0.13 * i));

        const char* endings[] = { "_L", "_R", "_C", "_LFE", "_Ls", "_Rs" };
        juce::WavAudioFormat wav;
        for (int i = 0; i < numFiles; ++i)
        {
            const auto name = grouped ? "take" + juce::String (i / 6).paddedLeft ('0', 5) + endings[i % 6]
                                      : "take" + juce::String (i).paddedLeft ('0', 5);
            auto file = folder.getChildFile (name + ".wav");
            std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 1, 16, {}, 0));
            out.release();
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }

    ~FileFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

const juce::File& filesFor (bool grouped)
{
    static FileFolder plain (false), groups (true);
    return grouped ? groups.folder : plain.folder;
}

void BM_ImportFolder (benchmark::State& state)
{
    const bool grouped = state.range (0) != 0;
    const auto& folder = filesFor (grouped);
    juce::MessageManager::getInstance();

    double maxWaitMs = 0.0;
    int jobs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The settings beside the dropped folder, not inside it.
        const auto config = folder.getSiblingFile (folder.getFileName() + "-config");
        auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { config, {} });
        engine->initialise();
        engine->getIOProvider().setOutputDir (folder.getChildFile ("out"));
        auto* core = &engine->getCore();
        core->setDetectMultiMonoFiles (true);

        std::atomic<bool> done { false };
        std::atomic<double> longest { 0.0 };
        std::thread probe ([&] {
            while (! done.load())
            {
                const auto t0 = std::chrono::steady_clock::now();
                {
                    const juce::ScopedLock sl (core->getLock());
                }
                const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - t0;
                if (waited.count() > longest.load())
                    longest = waited.count();
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
        state.ResumeTiming();

        const auto files = collectDroppedFiles ({ folder.getFullPathName() });
        int refused = 0;
        for (auto& f : files)
            refused += core->importFiles (f, false, false).getErrorCode() != 0 ? 1 : 0;
        core->triggerChange (3);

        state.PauseTiming();
        done = true;
        probe.join();
        maxWaitMs = std::max (maxWaitMs, longest.load());
        {
            const juce::ScopedLock sl (core->getLock());
            jobs = core->getJobs().size();
        }
        if (refused != 0 || files.size() != numFiles)
            state.SkipWithError ("files were refused or missed");
        engine.reset();
        config.deleteRecursively();
        state.ResumeTiming();
    }
    state.counters["files"] = numFiles;
    state.counters["jobs"] = jobs;
    state.counters["max_lock_wait_ms"] = maxWaitMs;
}
} // namespace

BENCHMARK (BM_ImportFolder)->Arg (0)->Arg (1)->ArgNames ({ "grouped" })->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
