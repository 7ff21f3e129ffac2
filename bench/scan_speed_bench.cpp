// One worker's scan of programme-like 48 kHz 24-bit files (10 min stereo and 5.1), beside
// ffmpeg's ebur128 filter with true peak on the same files when ffmpeg is installed; the
// awkward inputs (silence, DC, full-scale square, denormal-level float noise, other rates,
// 1 and 16 channels) on two minutes each; and the parts of a scan on their own (decoding,
// loudness, true peak) to show where the time goes. Counter x_realtime: seconds of audio
// per second of wall time, the best of a few runs. Run pinned to one core, e.g.
//   taskset -c 3 build/release/bench/scan_speed_bench
#include <benchmark/benchmark.h>

#include "bench/WorkerBenchSupport.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "chain/devices/LoudnessMeterAndNormalizerSource.h"
#include "chain/devices/TruePeakMeterSink.h"

#include <map>

using namespace kelvane::bench;

namespace
{
// The keys "stereo" and "5.1" hold the best wall time of the worker's scans. The ffmpeg
// benchmarks, registered after them, read these values to compute their ratio.
constexpr int rate = 48000;
constexpr int repeats = 3;
std::map<std::string, double> workerSeconds;

// The file name encodes channels, rate and length, so each variant gets its own file. The repeated
// pattern is at most 60 s long: a 600 s file repeats a 60 s pattern, and a 1 s file uses a 1 s
// pattern.
juce::File programmeFile (int channels, int fileRate, int seconds)
{
    // A minute of programme repeated: long enough for phrases, pauses and a loudness range.
    const int patternSeconds = std::min (seconds, 60);
    return writeLongWav ("programme_" + juce::String (channels) + "ch_" + juce::String (fileRate) + "_"
                             + juce::String (seconds) + "s.wav",
                         channels, fileRate, seconds, programmeAudio (channels, fileRate, patternSeconds));
}

// Each iteration runs `repeats` jobs, each with a fresh job on one worker. It keeps the best wall
// time, the largest growth in peak resident memory, and the overshoot count of the latest run. The
// best time is stored under key only when a key is given.
void scanFile (benchmark::State& state, const juce::File& file, int mask, double audioSeconds, const std::string& key = {})
{
    Worker worker;
    TimingListener listener;
    double best = 1e30, peakMB = 0.0;
    int overshoots = 0;

    for (auto _ : state)
    {
        for (int r = 0; r < repeats; ++r)
        {
            auto job = makeJob (file, mask);
            if (job == nullptr)
            {
                state.SkipWithError ("the file could not be read");
                return;
            }
            // VmRSS is read before the peak is reset, and VmHWM is read after the job. The
            // difference is how far resident memory rose above its starting level during that
            // scan.
            const double before = statusMB ("VmRSS:");
            resetPeakMemory();
            const double wall = runJob (worker, *job, listener);
            peakMB = std::max (peakMB, statusMB ("VmHWM:") - before);
            best = std::min (best, wall);
            if (job->errorsOccured.load() || job->jobState.load() != JobState::scanned)
                state.SkipWithError ("the scan did not complete");
            // The per-channel overshoot lists are read under the job's lock. The count starts
            // again from zero each repeat, so the counter shows one scan, not a total.
            const juce::ScopedLock sl (job->lock);
            overshoots = 0;
            for (auto* list : job->inputResults.overShotsPerChannel)
                overshoots += list->size();
        }
        // The iteration time is the best of the repeats rather than their mean, which reduces
        // noise from other load.
        state.SetIterationTime (best);
    }
    // This is audio seconds divided by the best wall time. For example, a 600 s file scanned in 2
    // s gives 300.
    state.counters["x_realtime"] = audioSeconds / best;
    state.counters["peak_MB"] = peakMB;
    state.counters["overshoots"] = overshoots;
    if (! key.empty())
        workerSeconds[key] = best;
}

void ffmpegFile (benchmark::State& state, const juce::File& file, double audioSeconds, const std::string& key)
{
    const auto ffmpeg = ffmpegPath();
    if (ffmpeg.isEmpty())
    {
        state.SkipWithError ("ffmpeg is not installed (benchmark-only peer)");
        return;
    }
    double best = 1e30;
    for (auto _ : state)
    {
        for (int r = 0; r < repeats; ++r)
        {
            // ffmpeg runs on one thread with the ebur128 filter and true peak enabled, and all of
            // its output is discarded. A negative time from timeCommand means the command failed.
            const double wall = timeCommand (ffmpeg + " -hide_banner -nostats -loglevel error -threads 1 -i \"" + file.getFullPathName()
                                             + "\" -filter_complex ebur128=peak=true -f null - > /dev/null 2>&1");
            if (wall < 0.0)
            {
                state.SkipWithError ("ffmpeg failed");
                return;
            }
            best = std::min (best, wall);
        }
        state.SetIterationTime (best);
    }
    state.counters["x_realtime"] = audioSeconds / best;
    if (workerSeconds.count (key) != 0)
        state.counters["worker_vs_ffmpeg"] = best / workerSeconds[key]; // target: at least 3.5
}

void BM_Scan_Programme_Stereo48k24_10min (benchmark::State& state)
{
    // Masks 0x3 here and 0x3f for 5.1 have one set bit per channel, two and six bits respectively.
    scanFile (state, programmeFile (2, rate, 600), 0x3, 600.0, "stereo");
}

void BM_Ffmpeg_Programme_Stereo48k24_10min (benchmark::State& state)
{
    ffmpegFile (state, programmeFile (2, rate, 600), 600.0, "stereo");
}

void BM_Scan_Programme_51_48k24_10min (benchmark::State& state)
{
    scanFile (state, programmeFile (6, rate, 600), 0x3f, 600.0, "5.1");
}

void BM_Ffmpeg_Programme_51_48k24_10min (benchmark::State& state)
{
    ffmpegFile (state, programmeFile (6, rate, 600), 600.0, "5.1");
}

// Awkward inputs, two minutes each. Arg: 0 silence, 1 DC, 2 full-scale 1 kHz square,
// 3 float noise at denormal level, 4..6 programme at 32, 44.1 and 96 kHz, 7 mono, 8 16 channels,
// 9 a loud master.
void BM_Scan_AwkwardInput_2min (benchmark::State& state)
{
    const int kind = (int) state.range (0);
    constexpr int seconds = 120;
    juce::File file;
    int mask = 0x3;
    // This is one second of interleaved stereo. It starts as zeros, which is the silence case, and
    // the other cases overwrite it before it is passed as the pattern.
    std::vector<float> second (2 * (size_t) rate);
    switch (kind)
    {
        case 0:
            state.SetLabel ("silence");
            file = writeLongWav ("silence.wav", 2, rate, seconds, second);
            break;
        case 1:
            state.SetLabel ("DC 0.5");
            std::fill (second.begin(), second.end(), 0.5f);
            file = writeLongWav ("dc.wav", 2, rate, seconds, second);
            break;
        case 2:
            state.SetLabel ("square full scale");
            for (size_t i = 0; i < second.size(); ++i)
                second[i] = ((i / 2) / 24) % 2 == 0 ? 1.0f : -1.0f;
            file = writeLongWav ("square.wav", 2, rate, seconds, second);
            break;
        case 3:
        {
            state.SetLabel ("denormal noise (float)");
            std::mt19937 rng (3);
            std::uniform_real_distribution<float> d (-1.0f, 1.0f);
            // A scale of 1.0e-39 lies below the smallest normal float, about 1.18e-38, so every
            // non-zero sample is subnormal.
            for (auto& x : second)
                x = d (rng) * 1.0e-39f;
            file = writeLongWav ("denormal.wav", 2, rate, seconds, second, true);
            break;
        }
        case 4:
            state.SetLabel ("programme 32 kHz");
            file = programmeFile (2, 32000, seconds);
            break;
        case 5:
            state.SetLabel ("programme 44.1 kHz");
            file = programmeFile (2, 44100, seconds);
            break;
        case 6:
            state.SetLabel ("programme 96 kHz");
            file = programmeFile (2, 96000, seconds);
            break;
        case 7:
            state.SetLabel ("programme mono");
            file = programmeFile (1, rate, seconds);
            // The mono file gets a single-bit mask, and the 16-channel file below sets all 16 low
            // bits.
            mask = 0x4;
            break;
        case 8:
            state.SetLabel ("programme 16 channels");
            file = programmeFile (16, rate, seconds);
            mask = 0xffff;
            break;
        default:
        {
            // A loud master: the programme driven into a soft limit just under full scale, so
            // that most blocks come near the threshold and few parts of a block can be
            // passed over by the peak scan.
            state.SetLabel ("loud master (soft-limited, near 0 dBFS)");
            auto loud = programmeAudio (2, rate, 60);
            for (auto& x : loud)
                x = 0.97f * std::tanh (4.0f * x);
            file = writeLongWav ("loud_master.wav", 2, rate, seconds, loud);
            break;
        }
    }
    // No key is given, so these scans are not compared with ffmpeg. The rate is still computed
    // against 120 audio seconds, whatever the file's sample rate.
    scanFile (state, file, mask, seconds);
}

// What a job costs beyond its audio: the scan of a one-second file (chain set-up, meters,
// result texts, file checks), in ms.
void BM_Scan_FixedCostPerJob (benchmark::State& state)
{
    const auto file = programmeFile (2, rate, 1);
    Worker worker;
    TimingListener listener;
    double best = 1e30;
    for (auto _ : state)
    {
        // Ten one-second jobs run per iteration and only the fastest counts, so ms_per_job
        // approximates the fixed cost per job without outliers.
        for (int r = 0; r < 10; ++r)
        {
            auto job = makeJob (file, 0x3);
            best = std::min (best, runJob (worker, *job, listener));
        }
        state.SetIterationTime (best);
    }
    state.counters["ms_per_job"] = best * 1000.0;
}

// The parts of a scan alone, on a minute of stereo programme in memory or from the page
// cache, as x real time.
void planarMinute (int channels, std::vector<std::vector<float>>& store)
{
    const auto interleaved = programmeAudio (channels, rate, 60);
    // This splits the interleaved minute into one vector per channel of rate * 60 = 2,880,000
    // samples. The part benchmarks below use it as planar input.
    store.assign ((size_t) channels, std::vector<float> ((size_t) rate * 60));
    for (size_t i = 0; i < store[0].size(); ++i)
        for (int c = 0; c < channels; ++c)
            store[(size_t) c][i] = interleaved[i * (size_t) channels + (size_t) c];
}

void BM_Part_Decode_Stereo48k24 (benchmark::State& state)
{
    const auto file = programmeFile (2, rate, 600);
    juce::AudioBuffer<float> buffer (2, 4096);
    double best = 1e30;
    for (auto _ : state)
    {
        // The job is opened before t0, so file checks stay outside the decode time, while prepare
        // is included.
        auto job = makeJob (file, 0x3);
        auto* source = job->source.get();
        StreamInfo info = job->streamInfo;
        const auto t0 = std::chrono::steady_clock::now();
        source->prepare (info);
        while (source->hasMoreData())
        {
            juce::AudioSourceChannelInfo block (&buffer, 0, 4096);
            source->process (block);
            // The loop stops on an empty block as well as on hasMoreData, so a source that stops
            // producing cannot leave the loop spinning.
            if (block.numSamples <= 0)
                break;
        }
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        state.SetIterationTime (best);
    }
    state.counters["x_realtime"] = 600.0 / best;
}

void BM_Part_Loudness_Stereo48k (benchmark::State& state)
{
    std::vector<std::vector<float>> audio;
    planarMinute (2, audio);
    double best = 1e30;
    for (auto _ : state)
    {
        CLoudnessNormalizeIf* n = nullptr;
        // The capacity is a day of frames, 4,147,200,000, which matches the normaliser set-up in
        // the loudness benchmark.
        CLoudnessNormalizeIf::CreateInstance (&n, rate, 2, (std::uint64_t) rate * 86400, 4096, -70.0f, -10.0f, -20.0f);
        const auto t0 = std::chrono::steady_clock::now();
        // Only full blocks are fed: 703 blocks cover 2,879,488 frames, and the last 512 frames are
        // skipped. The rate still divides by a full 60 s.
        for (size_t pos = 0; pos + 4096 <= audio[0].size(); pos += 4096)
        {
            const float* ch[2] = { audio[0].data() + pos, audio[1].data() + pos };
            n->process (ch, 4096);
            benchmark::DoNotOptimize (n->getIntegratedLoudness());
            benchmark::DoNotOptimize (n->getLoudnessRange());
        }
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        CLoudnessNormalizeIf::DestroyInstance (&n);
        state.SetIterationTime (best);
    }
    state.counters["x_realtime"] = 60.0 / best;
}

void BM_Part_TruePeakSink_Stereo48k (benchmark::State& state)
{
    std::vector<std::vector<float>> audio;
    planarMinute (2, audio);
    juce::AudioBuffer<float> block (2, 4096);
    double best = 1e30;
    for (auto _ : state)
    {
        TruePeakMeterSink sink;
        sink.threshold = 0.891f;
        StreamInfo info;
        info.sampleRate = rate;
        info.maxBlockSize = 4096;
        // The stream description is filled in by hand with rate, block size and a two-channel
        // mask, since no file or job is involved here.
        info.wavMultiChannelMask = 0x3;
        sink.prepare (info);
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t pos = 0; pos + 4096 <= audio[0].size(); pos += 4096)
        {
            // Copying into the JUCE buffer happens inside the timed span, so the figure includes
            // that copy as well as the sink's work.
            block.copyFrom (0, 0, audio[0].data() + pos, 4096);
            block.copyFrom (1, 0, audio[1].data() + pos, 4096);
            juce::AudioSourceChannelInfo info2 (&block, 0, 4096);
            sink.consume (info2);
            benchmark::DoNotOptimize (sink.getOvershootCount (0));
        }
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        state.SetIterationTime (best);
    }
    state.counters["x_realtime"] = 60.0 / best;
}
} // namespace

// Each scan benchmark is registered before its ffmpeg counterpart, so workerSeconds is filled
// before the ratio is needed.
BENCHMARK (BM_Scan_Programme_Stereo48k24_10min)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_Ffmpeg_Programme_Stereo48k24_10min)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_Scan_Programme_51_48k24_10min)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_Ffmpeg_Programme_51_48k24_10min)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
// DenseRange(0, 9) runs all ten awkward cases, from silence to the loud master.
BENCHMARK (BM_Scan_AwkwardInput_2min)->DenseRange (0, 9)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_Scan_FixedCostPerJob)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
// Three iterations each, and each benchmark keeps the best time across them.
BENCHMARK (BM_Part_Decode_Stereo48k24)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (BM_Part_Loudness_Stereo48k)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (BM_Part_TruePeakSink_Stereo48k)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);

BENCHMARK_MAIN();
