// Long batches through the engine as the application runs them: 1,000 to 100,000 one-second
// stereo files imported and scanned by eight workers under a desktop's soft limit of 1024
// open files. Per size: the import time, the run time through the core against the same
// jobs run by eight workers without the core (the pool alone), failed jobs, the most input
// files open at once, and the resident memory per job.
//
// The files are a few hundred distinct one-second WAVs (44.1 kHz, 16 bit) and hard links to
// them, each link a path of its own, so that 100,000 jobs fit in a few hundred megabytes.
// Some inputs are bad: every 997th file is cut off in its header (the import refuses it),
// and every 1009th is deleted between the import and the run (its job fails, saying why).
// Every other job must be scanned: none may be lost.
// KELVANE_BENCH_TMP chooses the folder (default /tmp); it is deleted at the end.
//
// BM_IdleList: the same files imported and then left alone: the CPU seconds the whole
// process uses per minute while nothing happens (the integrity watch, the core's timer, the
// message loop), measured over KELVANE_IDLE_SECONDS (default 60) after a settling time.
#include "bench/WorkerBenchSupport.h"

#include "core/import/AudioFileCheck.h"
#include "core/Core.h"
#include "core/settings/IOProvider.h"
#include "engine/KelvaneEngine.h"
#include "tests/support/OpenDescriptors.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <malloc.h>
#include <map>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace juce
{
// The message loop's own step (juce_events), blocking until a message comes.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace kelvane::bench;

constexpr int kDistinct = 400;
constexpr int kWorkers = 8;
constexpr int kRate = 44100;

/** The first `count` input files (made on first use, kept for larger counts). */
const std::vector<juce::File>& inputFiles (int count)
{
    static std::vector<juce::File> files;
    while ((int) files.size() < count)
    {
        const int i = (int) files.size();
        const auto folder = benchFolder().getChildFile ("in").getChildFile ("d" + juce::String (i / 1000));
        folder.createDirectory();
        const auto file = folder.getChildFile ("take" + juce::String (i) + ".wav");
        if (i >= kDistinct && i % 997 == 0)
        {
            file.replaceWithText ("RIFF\x10\0\0\0WAVEfmt "); // cut off in its header
        }
        else if (i < kDistinct)
            writeNoiseSecond (file, kRate, 99 + i, -12.0f - (float) (i % 20));
        else
            hardLinkOrAbort (files[(size_t) (i % kDistinct)], file);
        files.push_back (file);
    }
    return files;
}

/** A desktop's soft limit of open files (the framework raised it at start-up). */
constexpr rlim_t kDesktopFileLimit = 1024;

/** Bytes the allocator has handed out and not been given back (every arena). */
double heapBytesInUse()
{
    const auto m = ::mallinfo2();
    return (double) m.uordblks + (double) m.hblkhd;
}

double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

std::map<int, double> coreSecondsPerJob, poolSecondsPerJob;

/** Import, then a scan run through the engine on the message loop. */
void BM_EngineBatch (benchmark::State& state)
{
    const int count = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& files = inputFiles (count);
    const kelvane::test::ScopedSoftFileLimit limit (kDesktopFileLimit);

    for (auto _ : state)
    {
        auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { benchFolder().getChildFile ("config"), {} });
        engine->initialise();
        engine->getIOProvider().setOutputDir (benchFolder().getChildFile ("out"));
        auto& core = engine->getCore();
        core.setNumOfWorkersRestricted (true);
        core.setNumParallelWorkers (kWorkers);
        core.setDisableSavingCompliantsOnScan (true);
        const double rssBefore = statusMB ("VmRSS");
        const double heapBefore = heapBytesInUse();

        const double importCpuStart = threadCpuSeconds();
        const auto importStart = juce::Time::getMillisecondCounterHiRes();
        int refused = 0;
        for (int i = 0; i < count; ++i)
            refused += core.importFiles (files[(size_t) i], false, false).getErrorCode() != 0 ? 1 : 0;
        const double importSeconds = (juce::Time::getMillisecondCounterHiRes() - importStart) * 0.001;
        const double importCpuSeconds = threadCpuSeconds() - importCpuStart;
        const double rssImported = statusMB ("VmRSS");
        const double heapImported = heapBytesInUse();

        int removed = 0;
        for (int i = 1009; i < count; i += 1009)
            if (i % 997 != 0 && ::unlink (files[(size_t) i].getFullPathName().toRawUTF8()) == 0)
                ++removed;

        const int baseDescriptors = kelvane::test::countOpenDescriptors();
        int mostDescriptors = baseDescriptors;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        core.startProcessing (true);
        while ((core.getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) != 0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            mostDescriptors = std::max (mostDescriptors, kelvane::test::countOpenDescriptors());
        }
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        state.SetIterationTime (seconds);

        int scanned = 0, failed = 0, failedMissing = 0, listed = 0;
        for (auto* job : core.getJobList().getJobsSnapshot())
        {
            ++listed;
            scanned += job->jobState.load() == JobState::scanned ? 1 : 0;
            failed += job->errorsOccured.load() ? 1 : 0;
            failedMissing += getJobFailureReason (*job).endsWith ("file does not exist") ? 1 : 0;
        }
        const double rssDone = statusMB ("VmRSS");
        const double heapDone = heapBytesInUse();

        coreSecondsPerJob[count] = seconds / count;
        state.counters["import_s"] = importSeconds;
        state.counters["import_cpu_s"] = importCpuSeconds;
        state.counters["refused"] = refused;
        state.counters["scanned"] = scanned;
        state.counters["failed"] = failed;
        state.counters["failed_missing"] = failedMissing;
        state.counters["removed"] = removed;
        state.counters["lost"] = listed - scanned - failed;
        state.counters["ms_per_job"] = 1000.0 * seconds / count;
        state.counters["open_fds_max"] = mostDescriptors - baseDescriptors;
        state.counters["rss_MB"] = rssDone;
        state.counters["listed_B_per_job"] = (rssImported - rssBefore) * 1048576.0 / count;
        state.counters["run_B_per_job"] = (rssDone - rssImported) * 1048576.0 / count;
        // What the jobs hold, without the allocator's free but unreturned memory.
        state.counters["heap_listed_B_per_job"] = (heapImported - heapBefore) / count;
        state.counters["heap_run_B_per_job"] = (heapDone - heapImported) / count;

        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();

        for (int i = 1009; i < count; i += 1009)
            if (i % 997 != 0)
                ::link (files[(size_t) (i % kDistinct)].getFullPathName().toRawUTF8(), files[(size_t) i].getFullPathName().toRawUTF8());
    }
}

/** The same scans by eight workers without the core: each thread opens a job's input the
    way the core does and runs a worker on it, taking the next file when done. */
void BM_PoolAlone (benchmark::State& state)
{
    const int count = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& files = inputFiles (count);
    const kelvane::test::ScopedSoftFileLimit limit (kDesktopFileLimit);

    for (auto _ : state)
    {
        std::atomic<int> next { 0 }, failed { 0 };
        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::vector<std::thread> threads;
        for (int t = 0; t < kWorkers; ++t)
        {
            threads.emplace_back ([&] {
                Worker worker;
                TimingListener listener;
                for (int i = next++; i < count; i = next++)
                {
                    auto check = checkInputAudioFile (files[(size_t) i]);
                    if (check.reader == nullptr)
                    {
                        failed += i % 997 != 0 ? 1 : 0; // the files cut off on purpose
                        continue;
                    }
                    Job job;
                    job.fileLocations.inputFile = files[(size_t) i].getFullPathName();
                    job.streamInfo = check.streamInfo;
                    job.source = std::make_unique<AudioFileSource> (std::move (check.reader));
                    job.profile = createProfileEbuR128_2011();
                    job.suppressCopyOnScan = true;
                    runJob (worker, job, listener);
                    failed += job.jobState.load() == JobState::scanned ? 0 : 1;
                }
            });
        }
        for (auto& t : threads)
            t.join();
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        state.SetIterationTime (seconds);
        poolSecondsPerJob[count] = seconds / count;
        state.counters["failed"] = failed.load();
        state.counters["ms_per_job"] = 1000.0 * seconds / count;
    }
}

double processCpuSeconds()
{
    rusage u {};
    ::getrusage (RUSAGE_SELF, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_utime.tv_usec * 1e-6 + (double) u.ru_stime.tv_sec + (double) u.ru_stime.tv_usec * 1e-6;
}

/** Runs the message loop as the application does, sleeping until a message comes (a pump
    that polls would itself cost what is measured), for this long. */
void idleFor (double seconds)
{
    std::atomic<bool> done { false };
    juce::Timer::callAfterDelay ((int) (seconds * 1000.0), [&done] { done = true; });
    while (! done.load())
        juce::dispatchNextMessageOnSystemQueue (false);
}

void BM_IdleList (benchmark::State& state)
{
    const int count = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& files = inputFiles (count);
    const char* env = std::getenv ("KELVANE_IDLE_SECONDS");
    const double idleSeconds = env != nullptr && std::atof (env) > 0.0 ? std::atof (env) : 60.0;

    for (auto _ : state)
    {
        auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { benchFolder().getChildFile ("config"), {} });
        engine->initialise();
        engine->getIOProvider().setOutputDir (benchFolder().getChildFile ("out"));
        auto& core = engine->getCore();
        for (int i = 0; i < count; ++i)
            core.importFiles (files[(size_t) i], false, false);
        core.triggerChange (3);

        // Whatever follows an import (first looks at the new jobs) is over before measuring.
        idleFor (10.0);
        const double cpuStart = processCpuSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        idleFor (idleSeconds);
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        const double cpu = processCpuSeconds() - cpuStart;
        state.SetIterationTime (seconds);
        state.counters["jobs"] = (double) core.getJobStatistics().numJobs;
        state.counters["cpu_s_per_min"] = cpu * 60.0 / seconds;
        state.counters["core_percent"] = 100.0 * cpu / seconds;

        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();
    }
}
} // namespace

BENCHMARK (BM_IdleList)->Arg (1000)->Arg (10000)->Arg (100000)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (BM_PoolAlone)->Arg (1000)->Arg (10000)->Arg (100000)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (BM_EngineBatch)->Arg (1000)->Arg (10000)->Arg (100000)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (auto& [count, perJob] : coreSecondsPerJob)
        if (poolSecondsPerJob.count (count) != 0)
            std::printf ("%d jobs: core %.3f ms per job, pool alone %.3f ms per job, ratio %.2f\n",
                         count, perJob * 1000.0, poolSecondsPerJob[count] * 1000.0, perJob / poolSecondsPerJob[count]);
    if (coreSecondsPerJob.count (1000) != 0 && coreSecondsPerJob.count (100000) != 0)
        std::printf ("core per-job cost at 100,000 over 1,000: %.2f\n", coreSecondsPerJob[100000] / coreSecondsPerJob[1000]);
    return 0;
}
