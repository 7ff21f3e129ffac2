// The job table with ten thousand jobs: the rebuild after jobs were added (model and table),
// the model's refresh of changed rows, and one paint of a full visible page while eight
// threads keep changing the jobs' progress as workers do.
#include <benchmark/benchmark.h>

#include "style/KelvaneLookAndFeel.h"
#include "core/Core.h"
#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"
#include "engine/KelvaneEngine.h"
#include "table/Table.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

namespace
{
// KELVANE_TABLE_BENCH_JOBS measures another size (the names keep saying 10000).
const int numJobs = [] {
    const char* v = std::getenv ("KELVANE_TABLE_BENCH_JOBS");
    return v != nullptr && std::atoi (v) > 0 ? std::atoi (v) : 10000;
}();

struct TableBench
{
    TableBench()
    {
        folder = juce::File::createTempFile ("kelvane-table-bench");
        folder.createDirectory();
        KelvaneEngine::Options options;
        options.configBase = folder.getChildFile ("config");
        engine = std::make_unique<KelvaneEngine> (std::move (options));
        engine->initialise();
        core = &engine->getCore();
        for (int i = 0; i < numJobs; ++i)
            addJob (i);

        model = std::make_unique<TableModel> (engine->getCoreView());
        model->coreChanged (2);
        table = std::make_unique<Table>();
        table->setModel (model.get());
        table->addStandardColumns();
        table->setSize (1700, 1000); // about 29 rows visible
        model->coreChanged (3);
        model->dispatchPendingMessages();
    }

    ~TableBench()
    {
        table.reset();
        model.reset();
        engine.reset();
        folder.deleteRecursively();
    }

    Job* addJob (int i)
    {
        auto* job = new Job();
        const auto name = "take" + juce::String (i).paddedLeft ('0', 5) + ".wav";
        job->fileLocations.inputFile = folder.getChildFile ("in").getChildFile (name).getFullPathName();
        job->fileLocations.outputFile = folder.getChildFile ("out").getChildFile (name).getFullPathName();
        job->jobName = name;
        job->streamInfo.sampleRate = 48000.0;
        job->streamInfo.lengthInSamples = 48000 * (30 + i % 300);
        job->streamInfo.wavMultiChannelMask = i % 7 == 0 ? 0x3f : 3;
        job->streamInfo.formatName = "WAV";
        job->jobState = i % 3 == 0 ? JobState::scanned : JobState::notProcessed;
        // The files do not exist: said so from the start, the integrity watch has nothing to
        // change, and a timed rebuild does not also renew every row that it marked meanwhile.
        job->inputAvailable = false;
        collectResultFields (*job);
        {
            const juce::ScopedLock sl (job->lock);
            job->resultFields.set (ResultField::id (ResultField::inputIntegrated), -23.0 - (i % 50) * 0.1);
            job->resultFields.set (ResultField::id (ResultField::inputMaxMomentary), -14.2);
            job->resultFields.set (ResultField::id (ResultField::inputMaxShortTerm), -17.9);
            job->resultFields.set (ResultField::id (ResultField::inputLoudnessRange), 7.4);
            job->resultFields.set (ResultField::id (ResultField::inputCompliant), i % 5 != 0);
        }
        core->getJobList().addJob (job);
        jobs.push_back (job);
        return job;
    }

    juce::File folder;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::vector<Job*> jobs;
    std::unique_ptr<TableModel> model;
    std::unique_ptr<Table> table;
};

std::unique_ptr<TableBench> theBench;

TableBench& bench()
{
    if (theBench == nullptr)
        theBench = std::make_unique<TableBench>();
    return *theBench;
}

/** Eight threads that work as scanning workers do: each takes a job, raises its progress
    about once a millisecond for a while, then takes the next. */
struct ProgressWriters
{
    explicit ProgressWriters (std::vector<Job*>& jobs)
    {
        for (int t = 0; t < 8; ++t)
            threads.emplace_back ([this, &jobs, t] {
                std::mt19937 random ((unsigned) t);
                while (! stop)
                {
                    auto* job = jobs[random() % jobs.size()];
                    job->inProcess = true;
                    job->jobState = JobState::scanning;
                    for (int step = 1; step <= 200 && ! stop; ++step)
                    {
                        job->inputProgress = (float) step / 200.0f;
                        job->lastUpdateTime = job->lastUpdateTime.load() + 1;
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                    }
                    job->inProcess = false;
                    job->jobState = JobState::scanned;
                    job->lastUpdateTime = job->lastUpdateTime.load() + 1;
                }
            });
    }
    ~ProgressWriters()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};
} // namespace

static void BM_Table_RebuildAfterJobsAdded_10000 (benchmark::State& state)
{
    auto& b = bench();
    int n = numJobs;
    for (auto _ : state)
    {
        state.PauseTiming();
        b.addJob (n++);
        state.ResumeTiming();
        b.model->coreChanged (3);           // rows rebuilt and sorted again
        b.model->dispatchPendingMessages(); // the table follows
    }
    state.counters["rows"] = b.model->getNumRows();
}
BENCHMARK (BM_Table_RebuildAfterJobsAdded_10000)->Unit (benchmark::kMillisecond)->Iterations (20);

static void BM_Table_RebuildNothingChanged_10000 (benchmark::State& state)
{
    auto& b = bench();
    for (auto _ : state)
    {
        b.model->coreChanged (3);
        b.model->dispatchPendingMessages();
    }
}
BENCHMARK (BM_Table_RebuildNothingChanged_10000)->Unit (benchmark::kMillisecond);

static void BM_Table_RefreshTickWhileEightWorkersWrite_10000 (benchmark::State& state)
{
    auto& b = bench();
    ProgressWriters writers (b.jobs);
    for (auto _ : state)
        b.table->refreshTick();
}
BENCHMARK (BM_Table_RefreshTickWhileEightWorkersWrite_10000)->Unit (benchmark::kMillisecond);

static void BM_Table_PaintFullPageWhileEightWorkersWrite_10000 (benchmark::State& state)
{
    auto& b = bench();
    ProgressWriters writers (b.jobs);
    juce::Image image (juce::Image::ARGB, b.table->getWidth(), b.table->getHeight(), true);
    for (auto _ : state)
    {
        b.model->refreshRowsFromCore();
        b.table->getBody().updateVisibleRows (true); // every visible row drawn anew
        juce::Graphics g (image);
        b.table->paintEntireComponent (g, true);
    }
    state.counters["rowComponents"] = b.table->getBody().getRows().size();
}
BENCHMARK (BM_Table_PaintFullPageWhileEightWorkersWrite_10000)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    kelvane::KelvaneLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theBench.reset(); // the table and the core go before the look-and-feel and the framework
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
