// Dropping a folder of 10000 small WAV files on the main window (needs a display: run under
// xvfb-run). The import task expands the folder and imports on its thread while its progress
// window and the job table live on the message thread; a 1 ms timer on the message thread
// records the longest gap between its calls ("longest_stall_ms": how long the window did not
// answer; "stall_at_ms": when, after the drop). "views_ms", "rebuild_ms" and "table_ms" are the
// job table's own costs with the 10000 rows in place. A second benchmark presses the progress window's "Cancel" halfway and measures how
// long the import thread goes on ("cancel_ms") and until the task is gone ("gone_ms").
#include <benchmark/benchmark.h>

#include "bench/WindowBenchMain.h"
#include "style/KelvaneLookAndFeel.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/MainWindowContent.h"
#include "shell/Peer.h"
#include "core/Core.h"
#include "engine/KelvaneEngine.h"

#include <chrono>

namespace
{
constexpr int numFiles = 10000;

double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Folder
{
    Folder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kelvane_import_task_bench_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        juce::AudioBuffer<float> audio (1, 480);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.1f * (float) std::sin (0.13 * i));
        juce::WavAudioFormat wav;
        for (int i = 0; i < numFiles; ++i)
        {
            auto file = folder.getChildFile ("take" + juce::String (i).paddedLeft ('0', 5) + ".wav");
            std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 1, 16, {}, 0));
            out.release();
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }
    ~Folder() { folder.deleteRecursively(); }
    juce::File folder;
};

const juce::File& files()
{
    static Folder f;
    return f.folder;
}

/** The main window over a fresh engine, as the application builds it. */
struct MainWindow
{
    MainWindow()
    {
        config = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kelvane_import_task_bench_config_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { config, {} });
        engine->initialise();
        window = std::make_unique<KelvaneWindow> (nullptr);
        peer = &installMainWindowContent (*window, *engine);
        window->setVisible (true);
        engine->restore();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    ~MainWindow()
    {
        ImportFilesTask::stopAll();
        engine->shutdown ([this] { window.reset(); });
        engine.reset();
        config.deleteRecursively();
    }

    juce::File config;
    std::unique_ptr<KelvaneEngine> engine;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
};

/** Records the longest gap between the calls of a 1 ms timer on the message thread. */
struct StallProbe : juce::Timer
{
    StallProbe() { startTimer (1); }
    ~StallProbe() override { stopTimer(); }
    void timerCallback() override
    {
        const double t = nowMs();
        if (last > 0.0 && t - last > longest)
        {
            longest = t - last;
            longestAt = t;
        }
        last = t;
    }
    double last = 0.0, longest = 0.0, longestAt = 0.0, origin = nowMs();
};

bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()
        && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

static void BM_DropFolderOfTenThousandFiles (benchmark::State& state)
{
    if (! hasDisplay())
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }
    files();
    double stall = 0.0, jobs = 0.0, dropCall = 0.0, stallAt = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        MainWindow w;
        state.ResumeTiming();
        StallProbe probe;
        const double d0 = nowMs();
        w.peer->filesDropped ({ files().getFullPathName() }, 0, 0);
        dropCall = juce::jmax (dropCall, nowMs() - d0);
        while (ImportFilesTask::getNumTasks() > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // the table's rebuild
        if (probe.longest > stall)
        {
            stall = probe.longest;
            stallAt = probe.longestAt - probe.origin;
        }
        state.PauseTiming();
        jobs = (double) w.engine->getCore().getJobViews().size();
        {
            // What one rebuild costs once the rows exist (the table's share of a stall).
            const double t0 = nowMs();
            w.engine->getCore().getJobViews();
            const double t1 = nowMs();
            w.peer->tableModel.rebuildRows();
            const double t2 = nowMs();
            w.peer->tableToolFrame.getTable()->updateRows();
            const double t3 = nowMs();
            state.counters["views_ms"] = t1 - t0;
            state.counters["rebuild_ms"] = t2 - t1;
            state.counters["table_ms"] = t3 - t2;
        }
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = stall;
    state.counters["stall_at_ms"] = stallAt; // after the drop
    state.counters["drop_call_ms"] = dropCall;
    state.counters["jobs"] = jobs;
}
BENCHMARK (BM_DropFolderOfTenThousandFiles)->Unit (benchmark::kMillisecond)->Iterations (2);

static void BM_CancelHalfway (benchmark::State& state)
{
    if (! hasDisplay())
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }
    juce::StringArray paths;
    for (auto& f : files().findChildFiles (juce::File::findFiles, false, "*.wav"))
        paths.add (f.getFullPathName());

    double cancelMs = 0.0, goneMs = 0.0, stall = 0.0;
    for (auto _ : state)
    {
        MainWindow w;
        StallProbe probe;
        auto& core = w.engine->getCoreView();
        auto* task = new ImportFilesTask (&core, paths);
        task->launchThread();
        while ((int) core.getJobViews().size() < numFiles / 2)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        juce::Button* cancel = nullptr;
        for (auto* c : task->getAlertWindow()->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (c))
                cancel = b;
        const double pressed = nowMs();
        cancel->triggerClick();
        double stopped = 0.0;
        while (ImportFilesTask::getNumTasks() > 0)
        {
            if (stopped == 0.0 && ! task->isThreadRunning())
                stopped = nowMs();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        const double gone = nowMs();
        cancelMs = juce::jmax (cancelMs, (stopped > 0.0 ? stopped : gone) - pressed);
        goneMs = juce::jmax (goneMs, gone - pressed);
        stall = juce::jmax (stall, probe.longest);
        state.counters["jobs_kept"] = (double) core.getJobViews().size();
    }
    state.counters["cancel_ms"] = cancelMs;
    state.counters["gone_ms"] = goneMs;
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK (BM_CancelHalfway)->Unit (benchmark::kMillisecond)->Iterations (3);

int main (int argc, char** argv)
{
    return kelvane::bench::runWindowBenchmarks (argc, argv);
}
