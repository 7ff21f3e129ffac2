// Parallel processing through the core: a batch of 32 stereo files of one to two minutes
// (48 kHz, 24 bit) imported, scanned and normalised by the core's workers on the message
// loop. Wall time with 1, 2, 4 and 8 workers for the scan (1 and 8 for normalising), and the
// process's CPU time over each run; the speed-up is printed at the end, with its ratio to
// the ideal.
#include "core/Core.h"
#include "core/IOProvider.h"
#include "engine/KelvaneEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <map>

#include <sys/resource.h>

namespace
{
constexpr int kFiles = 32;
// One to two minutes, different per file.
double secondsOfFile (int f) { return 60.0 + (double) ((f * 37) % 61); }
double totalSeconds()
{
    double total = 0.0;
    for (int f = 0; f < kFiles; ++f)
        total += secondsOfFile (f);
    return total;
}
constexpr double kRate = 48000.0;

juce::File benchFolder()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kelvane_core_parallel_bench_" + juce::String (juce::Time::currentTimeMillis()));
        f.createDirectory();
        return f;
    }();
    return folder;
}

/** Noise whose level changes every 2 s, different per file. */
const std::vector<juce::File>& inputFiles()
{
    static const std::vector<juce::File> files = [] {
        std::vector<juce::File> result;
        juce::WavAudioFormat wav;
        for (int f = 0; f < kFiles; ++f)
        {
            const int n = (int) (secondsOfFile (f) * kRate);
            juce::AudioBuffer<float> buffer (2, n);
            juce::Random random (1234 + f);
            for (int i = 0; i < n; ++i)
            {
                const float level = juce::Decibels::decibelsToGain (-12.0f - 3.0f * (float) ((i / (int) (2 * kRate) + f) % 10));
                buffer.setSample (0, i, level * (random.nextFloat() * 2.0f - 1.0f));
                buffer.setSample (1, i, level * (random.nextFloat() * 2.0f - 1.0f));
            }
            auto file = benchFolder().getChildFile ("in").getChildFile ("take" + juce::String (f) + ".wav");
            file.getParentDirectory().createDirectory();
            std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), kRate, 2, 24, {}, 0));
            out.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, n);
            result.push_back (file);
        }
        return result;
    }();
    return files;
}

std::map<int, double> secondsByWorkers[2];

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1e-6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1e-6;
}

void runBatch (benchmark::State& state, bool normalise)
{
    const int workers = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& files = inputFiles();

    for (auto _ : state)
    {
        auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { benchFolder().getChildFile ("config"), {} });
        engine->initialise();
        engine->getIOProvider().setOutputDir (benchFolder().getChildFile ("out" + juce::String (workers)));
        auto* core = &engine->getCore();
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (workers);
        core->setProcessingWithNormalizing (normalise);
        core->setDisableSavingCompliantsOnScan (true);
        for (auto& f : files)
            core->importFiles (f, false, false);

        const double cpuBefore = processCpuSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        core->startProcessing (true);
        while ((core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) != 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        // CPU time of the whole process over the run: on a machine shared with other work the
        // wall time of many workers shows the free processors, this what the batch costs.
        state.counters["cpu_s"] = processCpuSeconds() - cpuBefore;

        state.SetIterationTime (seconds);
        secondsByWorkers[normalise ? 1 : 0][workers] = seconds;

        int done = 0;
        for (auto* job : core->getJobsSnapshot())
            done += (normalise ? job->hasSuccessfullyBeenNormalized.load() : job->jobState.load() == 8) ? 1 : 0;
        state.counters["done"] = done;
        state.counters["xRealTime"] = totalSeconds() / seconds;
        engine.reset();
        IOProvider::resetToDefaults();
    }
}

void BM_CoreScanBatch (benchmark::State& state) { runBatch (state, false); }
void BM_CoreNormaliseBatch (benchmark::State& state) { runBatch (state, true); }

int parallelWorkers() { return juce::jmin (8, juce::SystemStats::getNumCpus()); }
} // namespace

BENCHMARK (BM_CoreScanBatch)->Arg (1)->Arg (2)->Arg (4)->Arg (8)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (BM_CoreNormaliseBatch)->Arg (1)->Arg (8)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (int normalise = 0; normalise < 2; ++normalise)
    {
        auto& s = secondsByWorkers[normalise];
        if (s.count (1) == 0 || s.count (8) == 0)
            continue;
        const double speedUp = s[1] / s[8];
        const int usable = parallelWorkers();
        std::printf ("%s: speed-up of 8 workers over 1: %.2f (%d logical processors; %.0f%% of the ideal %d)\n",
                     normalise ? "normalise" : "scan", speedUp, juce::SystemStats::getNumCpus(), 100.0 * speedUp / usable, usable);
    }

    benchFolder().deleteRecursively();
    return 0;
}
