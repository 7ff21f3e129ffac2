// One normalisation pass of the worker (read, gain, true-peak limiter, loudness and true-peak
// measurement, 24-bit WAV write) over a 1-hour stereo 48 kHz file from the page cache, timed
// from the start of the job to the end of its normalise step (the scan was made before, the
// copy into place after is not timed). Beside it, when installed, ffmpeg's loudnorm second
// pass in linear mode on the same file with the worker's measured values.
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include "bench/WorkerBenchSupport.h"
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "dsp/TruePeakDetector.h"
#include "chain/devices/LoudnessMeterAndNormalizerSource.h"
#include "workers/NormaliseJobPreparation.h"

using namespace kelvane::bench;

namespace
{
constexpr int rate = 48000;

void splitSecond (const std::vector<float>& interleaved, std::vector<float>& l, std::vector<float>& r)
{
    l.resize ((size_t) rate);
    r.resize ((size_t) rate);
    for (int i = 0; i < rate; ++i)
    {
        l[(size_t) i] = interleaved[(size_t) i * 2];
        r[(size_t) i] = interleaved[(size_t) i * 2 + 1];
    }
}

/** Integrated loudness (LUFS) and true peak (dBTP) of a second repeated ten times. */
std::pair<float, float> measureRepeatedSecond (const std::vector<float>& interleaved)
{
    std::vector<float> l, r;
    splitSecond (interleaved, l, r);
    const float* ch[2] = { l.data(), r.data() };

    CLoudnessNormalizeIf* n = nullptr;
    CLoudnessNormalizeIf::CreateInstance (&n, rate, 2, LoudnessMeterAndNormalizerSource::maxNumSamplesFor (rate), rate,
                                          -70.0f, -10.0f, -20.0f);
    const int types[2] = { 0, 0 };
    n->setChannelTypes (types);
    n->enable();
    CTruePeakDetector tp;
    tp.init ((float) rate, 192000.0f, 2, rate);
    for (int s = 0; s < 10; ++s)
    {
        n->process (ch, rate);
        tp.process (ch, rate, nullptr);
    }
    n->disable();
    const float il = n->getIntegratedLoudness();
    CLoudnessNormalizeIf::DestroyInstance (&n);
    return { il, 20.0f * std::log10 (std::max (tp.getPeak (0), tp.getPeak (1))) };
}

constexpr float targetLoudness = -23.0f;
constexpr float predictedPeak = -0.25f; // after the gain to -23 LUFS

/** Quiet noise with one short burst a second. Its true peak is set so that the gain to
    -23 LUFS lifts it to -0.25 dBTP: under "EBU R128 (2014)" (-1 dBTP, tolerance 0.5 LU) the
    headroom cannot keep the loudness in the window, so the worker limits, and ffmpeg's
    linear mode (0 dBTP) still applies. */
juce::File inputFile()
{
    const auto noise = noiseSecond (2, rate, 0.05f);
    std::vector<float> burst (noise.size(), 0.0f);
    for (int i = 0; i < 32; ++i)
        for (int c = 0; c < 2; ++c)
            burst[(size_t) (24000 + i) * 2 + (size_t) c] = (float) std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4.0);

    std::vector<float> second;
    float b = 0.5f;
    for (int i = 0; i < 4; ++i)
    {
        second = noise;
        for (size_t k = 0; k < second.size(); ++k)
            second[k] += b * burst[k];
        const auto [il, tp] = measureRepeatedSecond (second);
        b *= juce::Decibels::decibelsToGain (predictedPeak - (tp + targetLoudness - il));
    }
    return writeLongWav ("normalise_1h.wav", 2, rate, 3600, second);
}

struct Measured
{
    float il = 0, tpDb = 0, lr = 0;
    double passSeconds = 0;
    int passes = 0;
    bool limiter = false, normalised = false;
};
Measured worker;

void BM_WorkerNormalisePass_Stereo48k24_1h (benchmark::State& state)
{
    const auto file = inputFile();
    const auto cache = benchFolder().getChildFile ("cache");
    setenv ("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);
    IOProvider io;
    io.setOutputDir (benchFolder().getChildFile ("out"));

    Worker w;
    TimingListener listener;

    for (auto _ : state)
    {
        auto job = makeJob (file, 0x3);
        job->profile = createProfileEbuR128_2014();
        runJob (w, *job, listener); // the scan, not timed
        {
            const juce::ScopedLock sl (job->lock);
            worker.il = job->inputResults.il;
            worker.lr = job->inputResults.lr;
            float peak = 0;
            for (auto& p : job->inputResults.maxTruePeakPerChannel)
                peak = std::max (peak, p.val);
            worker.tpDb = 20.0f * std::log10 (peak);
        }

        job->normalise = true;
        generateOutputFilePath (*job);
        if (prepareNormaliseJob (*job).failed())
        {
            state.SkipWithError ("no temporary files");
            return;
        }
        std::chrono::steady_clock::time_point t0;
        runJob (w, *job, listener, &t0);
        if (listener.stateTimes.size() < 2 || job->errorsOccured.load())
        {
            state.SkipWithError ("the normalisation failed");
            return;
        }
        worker.passSeconds = std::chrono::duration<double> (listener.stateTimes[1] - t0).count();
        worker.passes = job->passIndex.load() + 1;
        worker.limiter = job->limiterHasBeenUsed.load();
        worker.normalised = job->hasSuccessfullyBeenNormalized.load();
        state.SetIterationTime (worker.passSeconds / worker.passes);

        const juce::ScopedLock sl (job->lock);
        for (auto& f : getOutputFilePaths (job->fileLocations))
            f.deleteFile();
    }

    state.counters["x_realtime_per_pass"] = 3600.0 * worker.passes / worker.passSeconds; // target: at least 300
    state.counters["passes"] = worker.passes;
    state.counters["limiter_used"] = worker.limiter ? 1 : 0;
    state.counters["normalised"] = worker.normalised ? 1 : 0;
}

void BM_FfmpegLoudnormLinear_Stereo48k24_1h (benchmark::State& state)
{
    const auto ffmpeg = ffmpegPath();
    if (ffmpeg.isEmpty())
    {
        state.SkipWithError ("ffmpeg is not installed (benchmark-only peer)");
        return;
    }
    if (worker.passes == 0)
    {
        state.SkipWithError ("needs the worker's measurement first");
        return;
    }
    const auto file = inputFile();
    const auto out = benchFolder().getChildFile ("ffmpeg_out.wav");
    const auto filter = "loudnorm=I=-23:TP=0:LRA=50:linear=true:print_format=none"
                        ":measured_I="
        + juce::String (worker.il, 2) + ":measured_TP=" + juce::String (worker.tpDb, 2)
        + ":measured_LRA=" + juce::String (juce::jmax (0.0f, worker.lr), 2)
        + ":measured_thresh=" + juce::String (worker.il - 10.0f, 2);
    double wall = 0;
    for (auto _ : state)
    {
        wall = timeCommand (ffmpeg + " -hide_banner -nostats -loglevel error -y -i \"" + file.getFullPathName() + "\" -af "
                            + filter + " -ar 48000 -c:a pcm_s24le \"" + out.getFullPathName() + "\" > /dev/null 2>&1");
        if (wall < 0)
        {
            state.SkipWithError ("ffmpeg failed");
            return;
        }
        state.SetIterationTime (wall);
    }
    out.deleteFile();
    state.counters["x_realtime"] = 3600.0 / wall;
    state.counters["worker_pass_speedup"] = wall / (worker.passSeconds / worker.passes);
}
} // namespace

BENCHMARK (BM_WorkerNormalisePass_Stereo48k24_1h)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_FfmpegLoudnormLinear_Stereo48k24_1h)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // the settings modules post change messages
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
