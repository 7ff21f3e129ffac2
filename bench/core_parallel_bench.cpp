// Parallel processing through the core: a batch of 32 stereo files of one to two minutes
// (48 kHz, 24 bit) imported, scanned and normalised by the core's workers on the message
// loop. Wall time with 1, 2, 4 and 8 workers for the scan (1 and 8 for normalising), and the
// process's CPU time over each run; the speed-up is printed at the end, with its ratio to
// the ideal. The floor of the 8-worker normalise batch: the same output bytes written from
// 8 threads with the same syncs (write-back started while writing, the file synced, renamed
// into place, the folder synced), measured in the same run; the batch's ratio to it is
// printed too.
// KELVANE_BENCH_OUTPUT chooses the outputs' folder (default: beside the inputs). On another
// file system than the private temporary folder (a tmpfs mount, say) the outputs are copied
// into place rather than renamed; "tmp_peak" counts the most temporary outputs there were at
// once during a normalise batch (those being written and those waiting to be placed).
#include "core/Core.h"
#include "core/settings/IOProvider.h"
#include "engine/KelvaneEngine.h"
#include "workers/TemporaryFiles.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

/** Where the batch with this many workers writes its outputs. */
juce::File outputFolder (int workers)
{
    const char* chosen = std::getenv ("KELVANE_BENCH_OUTPUT");
    const auto root = chosen != nullptr && *chosen != 0 ? juce::File (chosen).getChildFile ("kelvane_core_parallel_bench_out") : benchFolder();
    return root.getChildFile ("out" + juce::String (workers));
}

/** Temporary outputs in the private folder now. */
int countTemporaryOutputs()
{
    juce::File folder;
    if (TemporaryFiles::getPrivateFolder (folder).failed())
        return -1;
    return folder.getNumberOfChildFiles (juce::File::findFiles, juce::String ("*") + TemporaryFiles::normaliseSuffix);
}

std::map<int, double> secondsByWorkers[2];
double floorSeconds = 0.0;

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
        outputFolder (workers).deleteRecursively();
        engine->getIOProvider().setOutputDir (outputFolder (workers));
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
        int temporaryPeak = 0;
        while ((core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) != 0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            if (normalise)
                temporaryPeak = std::max (temporaryPeak, countTemporaryOutputs());
        }
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        if (normalise)
            state.counters["tmp_peak"] = temporaryPeak;
        // CPU time of the whole process over the run: on a machine shared with other work the
        // wall time of many workers shows the free processors, this what the batch costs.
        state.counters["cpu_s"] = processCpuSeconds() - cpuBefore;

        state.SetIterationTime (seconds);
        secondsByWorkers[normalise ? 1 : 0][workers] = seconds;

        int done = 0;
        for (auto* job : core->getJobList().getJobsSnapshot())
            done += (normalise ? job->hasSuccessfullyBeenNormalized.load() : job->jobState.load() == 8) ? 1 : 0;
        state.counters["done"] = done;
        state.counters["xRealTime"] = totalSeconds() / seconds;
        engine.reset();
        IOProvider::resetToDefaults();
        ::sync(); // the next run starts with no dirty pages of this one
    }
}

/** Writes `source`'s bytes into a new file in `folder` in 1 MB writes, starting write-back
    every 8 MB, syncs it, renames it to its final name and syncs the folder: what an output
    costs the disk however it was computed. */
bool writeLikeAnOutput (const juce::File& source, const juce::File& folder, int index)
{
    const auto part = folder.getChildFile (".floor-" + juce::String (index) + ".part");
    const auto final = folder.getChildFile (source.getFileName());
    const int in = ::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    const int out = ::open (part.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> chunk (1 << 20);
    off_t written = 0, kicked = 0;
    while (ok)
    {
        const auto got = ::read (in, chunk.data(), chunk.size());
        if (got <= 0)
            break;
        ok = ::write (out, chunk.data(), (size_t) got) == got;
        written += got;
        if (written - kicked >= (8 << 20))
        {
            ::sync_file_range (out, kicked, written - kicked, SYNC_FILE_RANGE_WRITE);
            kicked = written;
        }
    }
    ok = ok && ::fsync (out) == 0;
    if (in >= 0) ::close (in);
    if (out >= 0) ::close (out);
    ok = ok && std::rename (part.getFullPathName().toRawUTF8(), final.getFullPathName().toRawUTF8()) == 0;
    const int dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync (dir) == 0;
    if (dir >= 0) ::close (dir);
    return ok;
}

/** The normalise batch's outputs (from its 8-worker run in this process) written again from
    8 threads: the disk's share of the batch, with nothing computed. */
void BM_NormaliseFloor (benchmark::State& state)
{
    const int threads = (int) state.range (0);
    juce::Array<juce::File> outputs;
    outputFolder (threads).findChildFiles (outputs, juce::File::findFiles, true, "*.wav");
    if (outputs.isEmpty())
    {
        state.SkipWithError ("run BM_CoreNormaliseBatch/8 first (its outputs are written again here)");
        return;
    }

    for (auto _ : state)
    {
        const auto folder = outputFolder (threads).getParentDirectory().getChildFile ("floor");
        folder.deleteRecursively();
        folder.createDirectory();
        ::sync(); // the batch's dirty pages are not this run's cost

        std::atomic<int> next { 0 }, failed { 0 };
        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back ([&] {
                for (int i; (i = next++) < outputs.size();)
                    if (! writeLikeAnOutput (outputs[i], folder, i))
                        ++failed;
            });
        for (auto& t : pool)
            t.join();
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        state.SetIterationTime (seconds);
        floorSeconds = seconds;

        juce::int64 bytes = 0;
        for (auto& f : outputs)
            bytes += f.getSize();
        state.counters["MB"] = (double) bytes / 1e6;
        state.counters["failed"] = failed.load();
        folder.deleteRecursively();
    }
}

void BM_CoreScanBatch (benchmark::State& state) { runBatch (state, false); }
void BM_CoreNormaliseBatch (benchmark::State& state) { runBatch (state, true); }

int parallelWorkers() { return juce::jmin (8, juce::SystemStats::getNumCpus()); }
} // namespace

BENCHMARK (BM_CoreScanBatch)->Arg (1)->Arg (2)->Arg (4)->Arg (8)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (BM_CoreNormaliseBatch)->Arg (1)->Arg (8)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
// After the batch: it writes the batch's outputs again.
BENCHMARK (BM_NormaliseFloor)->Arg (8)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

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

    if (floorSeconds > 0.0 && secondsByWorkers[1].count (8) != 0)
        std::printf ("normalise, 8 workers: %.2f s against a floor of %.2f s (%.2fx)\n", secondsByWorkers[1][8], floorSeconds,
                     secondsByWorkers[1][8] / floorSeconds);

    benchFolder().deleteRecursively();
    outputFolder (1).getParentDirectory().deleteRecursively();
    return 0;
}
