// Importing a dropped folder of 10000 small WAV files into a fresh core: expanding the
// folder, checking every file and adding (or grouping) the jobs, as the import task does.
// A probe thread takes the core lock over and over meanwhile; "max_lock_wait_ms" is the
// longest it had to wait, i.e. how long the user interface could be held up.
//
// BM_ImportScale: 1,000 to 100,000 files imported one by one, of three kinds: stereo files,
// mono files with distinct names, and mono files in _L/_R pairs (each pair one multi-mono
// group). Whatever grows faster than the list shows as a per-file cost that rises with it.
// BM_RemoveJobs: every job, or every other one, removed at once as the table's Delete does,
// timed on the message thread; with reports, each job first claims a per-file report name
// as a run that writes reports leaves it.
// The scale files are hard links of one file per kind (1,000 per folder) in /tmp, or in
// KELVANE_BENCH_TMP, deleted at exit.
#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "core/Core.h"
#include "core/import/FileImport.h"
#include "engine/KelvaneEngine.h"
#include "core/jobs/OutputNameRegistry.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <time.h>
#include <unistd.h>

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
                    const juce::ScopedLock sl (core->getJobList().getLock());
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
            const juce::ScopedLock sl (core->getJobList().getLock());
            jobs = core->getJobList().getJobs().size();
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

//==============================================================================
enum class Kind
{
    stereo,
    monoDistinct,
    monoPairs
};

/** Hard links of one small WAV file per kind, made on first use and kept for larger counts. */
class ScaleFiles
{
public:
    ScaleFiles()
    {
        const char* base = std::getenv ("KELVANE_BENCH_TMP");
        root = (base != nullptr && *base != 0 ? juce::File (base) : juce::File ("/tmp"))
                   .getChildFile ("kelvane_import_scale_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        root.createDirectory();
    }
    ~ScaleFiles() { root.deleteRecursively(); }

    const std::vector<juce::File>& get (Kind kind, int count)
    {
        auto& files = lists[(int) kind];
        const auto folder = root.getChildFile (juce::String ((int) kind));
        while ((int) files.size() < count)
        {
            const int i = (int) files.size();
            const auto sub = folder.getChildFile ("d" + juce::String (i / 1000));
            sub.createDirectory();
            const auto name = kind == Kind::monoPairs ? "take" + juce::String (i / 2).paddedLeft ('0', 6) + (i % 2 == 0 ? "_L" : "_R")
                                                      : "take" + juce::String (i).paddedLeft ('0', 6);
            const auto file = sub.getChildFile (name + ".wav");
            const auto source = sourceFile (kind, i / linksPerSource);
            if (::link (source.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
            {
                std::fprintf (stderr, "cannot link %s\n", file.getFullPathName().toRawUTF8());
                std::abort();
            }
            files.push_back (file);
        }
        return files;
    }

    juce::File root;

private:
    // A file system limits the links to one file (ext4: 65,000).
    static constexpr int linksPerSource = 50000;

    /** One of identical small WAV files of the kind, written on first use. */
    juce::File sourceFile (Kind kind, int index) const
    {
        const auto folder = root.getChildFile (juce::String ((int) kind));
        const auto source = folder.getChildFile ("source" + juce::String (index) + ".wav");
        if (source.existsAsFile())
            return source;

        folder.createDirectory();
        const int channels = kind == Kind::stereo ? 2 : 1;
        juce::AudioBuffer<float> audio (channels, 4800);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, 0.1f * (float) std::sin (0.13 * i));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> out (source.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, (unsigned int) channels, 16, {}, 0));
        out.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return source;
    }

    std::vector<juce::File> lists[3];
};

ScaleFiles& scaleFiles()
{
    static ScaleFiles files;
    return files;
}

double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

std::unique_ptr<KelvaneEngine> makeScaleEngine()
{
    auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { scaleFiles().root.getChildFile ("config"), {} });
    engine->initialise();
    engine->getIOProvider().setOutputDir (scaleFiles().root.getChildFile ("out"));
    engine->getCore().setDetectMultiMonoFiles (true);
    return engine;
}

void BM_ImportScale (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto kind = (Kind) state.range (1);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& files = scaleFiles().get (kind, count);

    for (auto _ : state)
    {
        auto engine = makeScaleEngine();
        auto& core = engine->getCore();

        const double cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        int refused = 0;
        for (int i = 0; i < count; ++i)
            refused += core.importFiles (files[(size_t) i], false, false).getErrorCode() != 0 ? 1 : 0;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (took.count());
        state.counters["cpu_s"] = threadCpuSeconds() - cpuStart;
        state.counters["us_per_file"] = 1e6 * took.count() / count;
        state.counters["refused"] = refused;
        state.counters["jobs"] = (double) core.getJobStatistics().numJobs;

        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();
    }
}

struct TypeCounter : Core::ChangeListener
{
    void coreChanged (int changeType) override { counts[changeType] += 1; }
    std::map<int, int> counts;
};

void BM_RemoveJobs (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const bool everyOther = state.range (1) != 0;
    const bool withReports = state.range (2) != 0;
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& files = scaleFiles().get (Kind::stereo, count);

    for (auto _ : state)
    {
        auto engine = makeScaleEngine();
        auto& core = engine->getCore();
        for (int i = 0; i < count; ++i)
            core.importFiles (files[(size_t) i], false, false);
        if (withReports)
            for (auto& v : core.getJobViews())
                claimReportFile ({ v.identifier.get(), v.addedTime, v.serial }, juce::File (v.inputFile).withFileExtension ("txt"), {});
        TypeCounter counter;
        core.addChangeListener (&counter);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        counter.counts.clear();

        juce::Array<JobIdentifier> ids;
        const auto stamps = core.getJobStamps();
        for (size_t i = 0; i < stamps.size(); i += everyOther ? 2 : 1)
            ids.add (stamps[i].identifier);

        // The message thread's share: the removal itself, then the notification delivered.
        const double cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        core.removeJobs (ids);
        const std::chrono::duration<double> call = std::chrono::steady_clock::now() - start;
        const double callCpu = threadCpuSeconds() - cpuStart;
        while (counter.counts[3] == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        state.SetIterationTime (call.count());

        state.counters["cpu_ms"] = callCpu * 1000.0;
        state.counters["removed"] = ids.size();
        state.counters["left"] = (double) core.getJobStatistics().numJobs;
        state.counters["type3_notifications"] = counter.counts[3];
        core.removeChangeListener (&counter);
        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();
    }
}
} // namespace

BENCHMARK (BM_ImportScale)
    ->ArgsProduct ({ { 1000, 10000, 100000 }, { (int) Kind::stereo, (int) Kind::monoDistinct, (int) Kind::monoPairs } })
    ->ArgNames ({ "files", "kind" })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RemoveJobs)
    ->ArgsProduct ({ { 1000, 10000, 100000 }, { 0, 1 }, { 0, 1 } })
    ->ArgNames ({ "jobs", "every_other", "reports" })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportFolder)->Arg (0)->Arg (1)->ArgNames ({ "grouped" })->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
