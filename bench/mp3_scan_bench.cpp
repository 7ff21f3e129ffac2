// One worker's scan of a 10-minute 320 kbit/s stereo MP3 (programme-like audio encoded by
// lame) beside ffmpeg on the same file, in one run: its ebur128 filter as it is usually run
// (-af ebur128), the same with true peak (the work a scan does), and its decoding alone.
// Each round times all four one after the other, so that load from outside falls on each
// alike; the ratios are ffmpeg's time over the scan's, per round (min / median / max), and
// the label gives the load average at the start and the end. ffmpeg runs on one thread, as
// the worker does. Run e.g.
//   build/release/bench/mp3_scan_bench
#include <benchmark/benchmark.h>

#include "bench/WorkerBenchSupport.h"
#include "core/import/AudioFileCheck.h"

#include <algorithm>
#include <fstream>

using namespace kelvane::bench;

namespace
{
constexpr int seconds = 600, rate = 44100, rounds = 5;

juce::String loadAverage()
{
    std::ifstream in ("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

/** The MP3, encoded once per run from programme audio (CBR 320 kbit/s, with its tag). */
juce::File mp3File()
{
    const auto mp3 = benchFolder().getChildFile ("programme_320k_10min.mp3");
    if (mp3.existsAsFile())
        return mp3;
    const auto wav = writeLongWav ("programme_for_mp3.wav", 2, rate, seconds, programmeAudio (2, rate, 60));
    const auto command = "lame --quiet -b 320 \"" + wav.getFullPathName() + "\" \"" + mp3.getFullPathName() + "\"";
    if (std::system (command.toRawUTF8()) != 0)
        return {};
    wav.deleteFile();
    return mp3;
}

/** A scan job over the file as the import and the job start open it. */
std::unique_ptr<Job> makeMp3Job (const juce::File& file)
{
    auto check = checkInputAudioFile (file);
    if (check.reader == nullptr)
        return {};
    auto job = std::make_unique<Job>();
    job->streamInfo = check.streamInfo;
    job->source = std::make_unique<AudioFileSource> (std::move (check.reader));
    job->profile = createProfileEbuR128_2011();
    job->fileLocations.inputFile = file.getFullPathName();
    job->suppressCopyOnScan = true;
    return job;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Mp3Scan_Against_Ffmpeg_10min_320k (benchmark::State& state)
{
    const auto ffmpeg = ffmpegPath();
    const auto file = mp3File();
    if (ffmpeg.isEmpty() || file == juce::File())
    {
        state.SkipWithError ("ffmpeg and lame are needed (benchmark-only peers)");
        return;
    }
    const auto peer = ffmpeg + " -hide_banner -nostats -loglevel error -threads 1 -i \"" + file.getFullPathName() + "\" ";
    const auto loadBefore = loadAverage();

    Worker worker;
    TimingListener listener;
    std::vector<double> check, scan, plain, withPeak, decode, ratioPlain, ratioPeak;
    for (auto _ : state)
    {
        for (int r = 0; r < rounds; ++r)
        {
            const auto t0 = std::chrono::steady_clock::now();
            auto job = makeMp3Job (file);
            check.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
            if (job == nullptr)
            {
                state.SkipWithError ("the MP3 could not be read");
                return;
            }
            const auto t = runJob (worker, *job, listener);
            if (job->errorsOccured.load() || job->jobState.load() != JobState::scanned)
            {
                state.SkipWithError ("the scan did not complete");
                return;
            }
            scan.push_back (t);
            plain.push_back (timeCommand (peer + "-af ebur128 -f null - > /dev/null 2>&1"));
            withPeak.push_back (timeCommand (peer + "-af ebur128=peak=true -f null - > /dev/null 2>&1"));
            decode.push_back (timeCommand (peer + "-f null - > /dev/null 2>&1"));
            if (plain.back() < 0.0 || withPeak.back() < 0.0 || decode.back() < 0.0)
            {
                state.SkipWithError ("ffmpeg failed");
                return;
            }
            ratioPlain.push_back (plain.back() / t);
            ratioPeak.push_back (withPeak.back() / t);
        }
        state.SetIterationTime (median (scan));
    }
    state.counters["check_s"] = median (check); // the frame walk a job start repeats, not in scan_s
    state.counters["scan_s"] = median (scan);
    state.counters["ffmpeg_ebur128_s"] = median (plain);
    state.counters["ffmpeg_ebur128_peak_s"] = median (withPeak);
    state.counters["ffmpeg_decode_s"] = median (decode);
    state.counters["vs_ebur128_min"] = *std::min_element (ratioPlain.begin(), ratioPlain.end()); // aim: at least 3
    state.counters["vs_ebur128_med"] = median (ratioPlain);
    state.counters["vs_ebur128_max"] = *std::max_element (ratioPlain.begin(), ratioPlain.end());
    state.counters["vs_ebur128_peak_med"] = median (ratioPeak);
    state.SetLabel ("load " + loadBefore.toStdString() + " -> " + loadAverage().toStdString());
}
} // namespace

BENCHMARK (BM_Mp3Scan_Against_Ffmpeg_10min_320k)->Unit (benchmark::kSecond)->UseManualTime()->Iterations (1);

BENCHMARK_MAIN();
