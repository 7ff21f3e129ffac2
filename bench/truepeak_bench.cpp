// True-peak detection on stereo float, one core: our detector beside libebur128's
// true-peak mode on the same samples (planar for ours, interleaved for libebur128).
#include "dsp/TruePeakDetector.h"

#include <benchmark/benchmark.h>

#if KELVANE_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
// Each pass hands the detector at most this many frames, and the last chunk is shorter: ten
// seconds at 48 kHz is 480000 frames, which is 117 full blocks (479232 frames) and then 768
// frames.
constexpr int kBlock = 4096;
constexpr int kChannels = 2;

// Ten seconds of programme-like material: a few tones plus noise, below full scale.
struct Material
{
    std::vector<std::vector<float>> planar;
    std::vector<float> interleaved;
    double seconds = 0.0;
};

enum class Signal
{
    music,
    decayToSilence, // exponential decay through the denormal range down to zero
};

// Builds each (rate, kind) pair once and caches it, so every benchmark at that rate and kind reads
// the same samples. A non-empty planar vector marks a built entry. The returned reference stays
// valid because std::map nodes do not move when other entries are added.
const Material& material (int rate, Signal kind)
{
    static std::map<std::pair<int, int>, Material> cache;
    auto& m = cache[{ rate, int (kind) }];
    if (! m.planar.empty())
        return m;
    // Ten seconds per channel, for example 480000 frames at 48 kHz, which is 960000 floats
    // interleaved.
    const int frames = rate * 10;
    m.seconds = 10.0;
    m.planar.assign (kChannels, std::vector<float> (size_t (frames)));
    m.interleaved.resize (size_t (frames) * kChannels);
    // A fixed seed gives the same noise on every run. Only the music branch draws from it.
    std::mt19937 rng (1);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    for (int n = 0; n < frames; ++n)
        for (int ch = 0; ch < kChannels; ++ch)
        {
            float v;
            if (kind == Signal::music)
            {
                const double t = double (n) / rate;
                // The second channel's low tone is 30 Hz higher (250 Hz against 220 Hz), so the
                // channels differ. The tones' amplitudes add up to 0.6 before the noise.
                v = float (0.3 * std::sin (2 * M_PI * (220.0 + 30 * ch) * t) + 0.2 * std::sin (2 * M_PI * 3150.0 * t)
                           + 0.1 * std::sin (2 * M_PI * 11025.0 * t))
                    + noise (rng);
            }
            else
            {
                // Falls by about 1.4 dB per millisecond: below 1e-38 after some 0.6 s.
                v = float (0.5 * std::exp (-double (n) / (rate * 0.006)) * std::sin (2 * M_PI * 1000.0 * n / rate));
            }
            m.planar[size_t (ch)][size_t (n)] = v;
            // Frame n, channel ch sits at n * 2 + ch, so frame 3 of channel 1 is element 7.
            m.interleaved[size_t (n) * kChannels + size_t (ch)] = v;
        }
    return m;
}

// Filled by each benchmark under its capture's name and read by main's summary after all runs.
std::map<std::string, double> realTimeFactors;

void report (benchmark::State& state, const std::string& name, double audioSeconds)
{
    // kIsIterationInvariantRate multiplies the value by the iteration count and divides by the
    // elapsed time, which gives seconds of audio per second.
    state.counters["xRealTime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    // The int64 conversion truncates the audio seconds, so 10.0 counts as 10 items per iteration.
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (audioSeconds * 1.0));
    (void) name;
}

void BM_TruePeakDetector (benchmark::State& state, int rate, Signal kind, const char* name)
{
    const Material& m = material (rate, kind);
    const int frames = int (m.planar[0].size());
    CTruePeakDetector detector;
    // A nonzero return is treated as failure, and the benchmark is skipped.
    if (detector.init (float (rate), 192000.0f, kChannels, kBlock) != 0)
    {
        state.SkipWithError ("init failed");
        return;
    }
    const float* in[kChannels];
    // The detector is created and initialised once, and the same detector carries over from one
    // pass to the next.
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int pos = 0; pos < frames; pos += kBlock)
        {
            for (int ch = 0; ch < kChannels; ++ch)
                in[ch] = m.planar[size_t (ch)].data() + pos;
            // The min shortens the last call to the frames that are left, which is 768 at 48 kHz.
            detector.process (in, std::min (kBlock, frames - pos), nullptr);
        }
        // Reading channel 0's peak keeps the processing from being optimised away.
        benchmark::DoNotOptimize (detector.getPeak (0));
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Audio seconds processed over wall seconds. For example, 10 s × 300 iterations in 2 s gives
    // 1500.
    realTimeFactors[name] = m.seconds * double (state.iterations()) / elapsed;
    report (state, name, m.seconds);
}

#if KELVANE_HAVE_EBUR128
void BM_Ebur128TruePeak (benchmark::State& state, int rate, Signal kind, const char* name)
{
    const Material& m = material (rate, kind);
    const size_t frames = m.planar[0].size();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // Creation and destruction are paused out of the library's timing. The wall clock started
        // before the loop still counts them, so the real-time factor includes them.
        state.PauseTiming();
        ebur128_state* st = ebur128_init (kChannels, unsigned (rate), EBUR128_MODE_TRUE_PEAK);
        state.ResumeTiming();
        for (size_t pos = 0; pos < frames; pos += kBlock)
            ebur128_add_frames_float (st, m.interleaved.data() + pos * kChannels, std::min<size_t> (kBlock, frames - pos));
        double peak = 0.0;
        // Only channel 0's peak is read, as with the detector above.
        ebur128_true_peak (st, 0, &peak);
        benchmark::DoNotOptimize (peak);
        state.PauseTiming();
        ebur128_destroy (&st);
        state.ResumeTiming();
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    realTimeFactors[name] = m.seconds * double (state.iterations()) / elapsed;
    report (state, name, m.seconds);
}
#endif
} // namespace

BENCHMARK_CAPTURE (BM_TruePeakDetector, Stereo48kFloat, 48000, Signal::music, "ours 48k")->Unit (benchmark::kMillisecond);
#if KELVANE_HAVE_EBUR128
BENCHMARK_CAPTURE (BM_Ebur128TruePeak, Stereo48kFloat, 48000, Signal::music, "ebur128 48k")->Unit (benchmark::kMillisecond);
#endif
BENCHMARK_CAPTURE (BM_TruePeakDetector, Stereo44k1Float, 44100, Signal::music, "ours 44.1k")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_TruePeakDetector, Stereo32kFloat_x6, 32000, Signal::music, "ours 32k")->Unit (benchmark::kMillisecond);
#if KELVANE_HAVE_EBUR128
BENCHMARK_CAPTURE (BM_Ebur128TruePeak, Stereo32kFloat, 32000, Signal::music, "ebur128 32k")->Unit (benchmark::kMillisecond);
#endif
// Exercises the denormal range as the decay passes through it, at the same rate as the 48k music
// run.
BENCHMARK_CAPTURE (BM_TruePeakDetector, Stereo48kFloat_DecayToSilence, 48000, Signal::decayToSilence, "ours 48k decay")
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // Unrecognised arguments end the program with 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Prints nothing when our entry is missing, for example when a filter left it out. With no
    // peer entry, or the empty name, only our factor is printed. A ratio above 1 means ours
    // processed more audio per second.
    auto print = [] (const char* ours, const char* peer) {
        const auto a = realTimeFactors.find (ours), b = realTimeFactors.find (peer);
        if (a == realTimeFactors.end())
            return;
        std::printf ("%-16s %8.0f x real time", ours, a->second);
        if (b != realTimeFactors.end())
            std::printf ("   %s %6.0f x real time   ratio %.1f", peer, b->second, a->second / b->second);
        std::printf ("\n");
    };
    std::printf ("\nTrue peak, stereo float, one core (target >= 1500 x real time at 48 kHz):\n");
    print ("ours 48k", "ebur128 48k");
    print ("ours 44.1k", "");
    print ("ours 32k", "ebur128 32k");
    // Compares the decaying signal with the music run of the same detector at 48 kHz.
    print ("ours 48k decay", "ours 48k");
    return 0;
}
