// The worker's scan pass over long stereo 48 kHz 24-bit WAV files from the page cache, beside
// ffmpeg's ebur128 filter (with true peak) on the same file when ffmpeg is installed.
// Counters: x_realtime (seconds of audio per second), peak_MB (growth of the resident size
// during the scan), and for the 3-hour file its cost relative to the 1-hour one. The worst
// case for the overshoot lists (a full-scale square wave against -1 dBTP, every oversampled
// value an overshoot) is measured on a few minutes and scaled to an hour.
#include <benchmark/benchmark.h>

#include "bench/WorkerBenchSupport.h"
#include "core/jobs/ResultFields.h"

using namespace kelvane::bench;

namespace
{
constexpr int rate = 48000;
double oneHourSeconds = 0.0;

juce::File hourFile (int hours)
{
    return writeLongWav ("noise_" + juce::String (hours) + "h.wav", 2, rate, hours * 3600, noiseSecond (2, rate));
}

void scanFile (benchmark::State& state, const juce::File& file, double audioSeconds, double* wallOut = nullptr)
{
    Worker worker;
    TimingListener listener;
    double wall = 0.0, peakMB = 0.0;
    int overshoots = 0;

    for (auto _ : state)
    {
        auto job = makeJob (file, 0x3);
        const double before = statusMB ("VmRSS:");
        resetPeakMemory();
        wall = runJob (worker, *job, listener);
        peakMB = statusMB ("VmHWM:") - before;
        state.SetIterationTime (wall);
        if (job->errorsOccured.load() || job->jobState.load() != JobState::scanned)
            state.SkipWithError ("the scan did not complete");
        const juce::ScopedLock sl (job->lock);
        overshoots = 0;
        for (auto* list : job->inputResults.overShotsPerChannel)
            overshoots += list->size();
    }

    state.counters["x_realtime"] = audioSeconds / wall;
    state.counters["peak_MB"] = peakMB;
    state.counters["overshoots"] = overshoots;
    if (wallOut != nullptr)
        *wallOut = wall;
}

void BM_WorkerScan_Stereo48k24_1h (benchmark::State& state)
{
    scanFile (state, hourFile (1), 3600.0, &oneHourSeconds);
}

void BM_WorkerScan_Stereo48k24_3h (benchmark::State& state)
{
    double wall = 0.0;
    scanFile (state, hourFile (3), 3 * 3600.0, &wall);
    if (oneHourSeconds > 0.0)
        state.counters["cost_vs_1h"] = wall / oneHourSeconds; // target: at most 3.3
}

void BM_Ffmpeg_Ebur128Peak_Stereo48k24_1h (benchmark::State& state)
{
    const auto ffmpeg = ffmpegPath();
    if (ffmpeg.isEmpty())
    {
        state.SkipWithError ("ffmpeg is not installed (benchmark-only peer)");
        return;
    }
    const auto file = hourFile (1);
    double wall = 0.0;
    for (auto _ : state)
    {
        wall = timeCommand (ffmpeg + " -hide_banner -nostats -loglevel error -i \"" + file.getFullPathName()
                            + "\" -filter_complex ebur128=peak=true -f null - > /dev/null 2>&1");
        if (wall < 0.0)
        {
            state.SkipWithError ("ffmpeg failed");
            return;
        }
        state.SetIterationTime (wall);
    }
    state.counters["x_realtime"] = 3600.0 / wall;
    if (oneHourSeconds > 0.0)
        state.counters["worker_speedup"] = wall / oneHourSeconds; // target: at least 2
}

// Every sample of a full-scale square wave overshoots -1 dBTP: the overshoot lists hold one
// record per oversampled run, so memory and time grow with the length. Scaled to one hour.
void BM_WorkerScan_SquareFullScale_WorstCase (benchmark::State& state)
{
    const int minutes = (int) state.range (0);
    std::vector<float> square (2 * (size_t) rate);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = ((i / 2) / 24) % 2 == 0 ? 1.0f : -1.0f; // 1 kHz
    const auto file = writeLongWav ("square_" + juce::String (minutes) + "min.wav", 2, rate, minutes * 60, square);
    scanFile (state, file, minutes * 60.0);
    const double perHour = 60.0 / minutes;
    state.counters["peak_MB_per_hour"] = state.counters["peak_MB"].value * perHour;
    state.counters["overshoots_per_hour"] = state.counters["overshoots"].value * perHour;
}
// What one rebuild of a job's result texts costs: the worker rebuilds them at most every
// 40 ms during a pass rather than after each of the 42188 blocks of an hour at 48 kHz.
void BM_CollectResultFields_StereoJob (benchmark::State& state)
{
    auto job = makeJob (hourFile (1), 0x3);
    {
        const juce::ScopedLock sl (job->lock);
        job->inputResults.resize (2);
    }
    for (auto _ : state)
        collectResultFields (*job);
}
} // namespace

BENCHMARK (BM_CollectResultFields_StereoJob);
BENCHMARK (BM_WorkerScan_Stereo48k24_1h)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_Ffmpeg_Ebur128Peak_Stereo48k24_1h)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_WorkerScan_Stereo48k24_3h)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_WorkerScan_SquareFullScale_WorstCase)->Arg (2)->Arg (10)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);

BENCHMARK_MAIN();
