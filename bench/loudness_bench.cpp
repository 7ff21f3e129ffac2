// Loudness measurement speed: the block-gated 400 ms meter, the whole normaliser with its
// readings refreshed per block (linear cost over 1 h and 3 h), and the measuring path
// (normaliser + true-peak detector), each beside libebur128 on the same buffers.
// Stereo, 48 kHz, float, one core. "xRealTime" = seconds of audio measured per second.
#include "dsp/LoudnessEBUR128Normalize.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "dsp/TruePeakDetector.h"

#include <benchmark/benchmark.h>

#if KELVANE_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
// The programme holds kRate * kSeconds = 2,880,000 frames per channel. That is 703 full blocks of
// kBlock frames plus a last block of 512 frames, because 703 * 4096 = 2,879,488.
constexpr int kRate = 48000;
constexpr int kBlock = 4096;
constexpr int kSeconds = 60;

// 60 s of noise whose level changes every 2 s between about -45 and -10 dBFS, so the gates
// have blocks on both sides; deterministic.
struct Programme
{
    std::vector<float> left, right, interleaved;
    // Left and right get separate draws from one generator, so the channels differ. The fixed seed
    // makes every run of the benchmark feed identical samples. The interleaved copy exists only
    // for libebur128, which takes frames as L,R pairs.
    Programme (bool decayToSilence = false)
    {
        const size_t n = size_t (kRate) * kSeconds;
        left.resize (n);
        right.resize (n);
        interleaved.resize (2 * n);
        uint32_t seed = 12345u;
        auto noise = [&seed] {
            // This is a linear congruential step whose unsigned arithmetic wraps modulo 2^32.
            // Reinterpreting the state as int32 and scaling by 2^-31 gives a sample in [-1, 1).
            seed = seed * 1664525u + 1013904223u;
            return float (int32_t (seed)) * (1.0f / 2147483648.0f);
        };
        for (size_t i = 0; i < n; ++i)
        {
            // Each section lasts 2 s. The step k = (section * 7) % 11 gives -45 + 3.5 * k dB.
            // Section 1 has k = 7, which gives -20.5 dB, and section 2 has k = 3, which gives
            // -34.5 dB. Since 7 and 11 share no factor, any 11 consecutive sections cover every k
            // from 0 (-45 dB) to 10 (-10 dB) once.
            const size_t section = i / (2 * kRate);
            float gain = float (std::pow (10.0, (-45.0 + 35.0 * double ((section * 7) % 11) / 10.0) / 20.0));
            if (decayToSilence)
                gain = i < size_t (kRate) ? float (std::exp (-double (i) / 2000.0)) : 0.0f;
            left[i] = gain * noise();
            right[i] = gain * noise();
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
    size_t frames() const { return left.size(); }
};

// This function-local static is built once, on the first call, and shared by every benchmark.
// Callers fetch it before starting their timing, so the 60 s generation is never counted.
const Programme& programme()
{
    static const Programme p;
    return p;
}

const Programme& decayingProgramme()
{
    static const Programme p (true);
    return p;
}

// RatioReporter fills this map as each benchmark finishes, and printRatio reads it in main after
// all runs. The keys are benchmark names exactly as the library reports them.
std::map<std::string, double> realTime; // benchmark -> xRealTime, for the ratios at the end

void setRealTime (benchmark::State& state, double audioSecondsPerIteration)
{
    // An iteration-invariant rate multiplies the value by the iteration count and divides by the
    // measured time. The counter therefore reads as seconds of audio handled per second.
    state.counters["xRealTime"] = benchmark::Counter (audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
}

// This subclass gives onReset an empty body, so each requestReset costs only what the base class
// does.
class GatedMeter : public qMetering::CIntegratedLoudnessMeter
{
protected:
    void onReset() override {}
};

void runGatedMeter (benchmark::State& state, const Programme& p)
{
    GatedMeter meter;
    // If init returns non-zero, the benchmark is skipped and reports an error; the meter never
    // runs with a failed set-up.
    if (meter.init (kRate, 2, uint64_t (kRate) * 3600, kBlock, 400.0f, 0.75f) != 0)
    {
        state.SkipWithError ("init failed");
        return;
    }
    for (auto _ : state)
    {
        // Resetting at the start of each iteration makes every pass meter the same 60 s from the
        // same starting state, rather than piling readings up across iterations.
        meter.requestReset();
        for (size_t pos = 0; pos < p.frames(); pos += kBlock)
        {
            const float* ch[] = { p.left.data() + pos, p.right.data() + pos };
            // The std::min clamps the final block to the 512 remaining frames, so the pointers
            // never run past the buffers.
            meter.process (ch, int32_t (std::min<size_t> (kBlock, p.frames() - pos)));
        }
        // This keeps the reading alive, so the compiler cannot drop the metering as unused work.
        benchmark::DoNotOptimize (meter.getMaxBlockLoudness());
    }
    setRealTime (state, kSeconds);
}

void BM_GatedMeter400ms_Stereo48k_Float (benchmark::State& state) { runGatedMeter (state, programme()); }
BENCHMARK (BM_GatedMeter400ms_Stereo48k_Float)->Unit (benchmark::kMillisecond);

// Denormals: the anti-denormal noise must keep the filters at full speed on a decay to silence.
void BM_GatedMeter400ms_Stereo48k_DecayToSilence (benchmark::State& state) { runGatedMeter (state, decayingProgramme()); }
BENCHMARK (BM_GatedMeter400ms_Stereo48k_DecayToSilence)->Unit (benchmark::kMillisecond);

#if KELVANE_HAVE_EBUR128
// The libebur128 state is created and destroyed inside the timed loop, so its set-up counts in
// every iteration. It is fed the same 4096-frame blocks from the interleaved copy, where frame pos
// starts at float index 2 * pos.
void runEbur128 (benchmark::State& state, int mode)
{
    const Programme& p = programme();
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init (2, kRate, mode);
        for (size_t pos = 0; pos < p.frames(); pos += kBlock)
            ebur128_add_frames_float (st, p.interleaved.data() + 2 * pos, std::min<size_t> (kBlock, p.frames() - pos));
        double loudness = 0.0, range = 0.0, peak = 0.0;
        ebur128_loudness_global (st, &loudness);
        // Loudness range and true peak are queried only when the mode enables them. The peak
        // variable is overwritten for each channel; only the calls matter, as timed work.
        if (mode & EBUR128_MODE_LRA)
            ebur128_loudness_range (st, &range);
        if (mode & EBUR128_MODE_TRUE_PEAK)
            for (unsigned ch = 0; ch < 2; ++ch)
                ebur128_true_peak (st, ch, &peak);
        benchmark::DoNotOptimize (loudness + range + peak);
        ebur128_destroy (&st);
    }
    setRealTime (state, kSeconds);
}

void BM_Ebur128_LoudnessOnly_Stereo48k_Float (benchmark::State& state) { runEbur128 (state, EBUR128_MODE_I); }
BENCHMARK (BM_Ebur128_LoudnessOnly_Stereo48k_Float)->Unit (benchmark::kMillisecond);

void BM_Ebur128_Full_TruePeak_Stereo48k_Float (benchmark::State& state)
{
    runEbur128 (state, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
}
BENCHMARK (BM_Ebur128_Full_TruePeak_Stereo48k_Float)->Unit (benchmark::kMillisecond);
#endif

// CPU time of this thread: the machine may be shared, and the target is for one core.
double threadCpuSeconds()
{
    // This reads the thread CPU-time clock, which excludes time when other processes hold the
    // core. The result is whole seconds plus nanoseconds scaled by 1e-9.
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
}

// Feeds `hours` of the looped programme through the normaliser (and the detector when given),
// refreshing every reading after each 4096-frame block as the chain device does.
double measureProgramme (CLoudnessNormalizeIf* n, CTruePeakDetector* detector, double hours)
{
    const Programme& p = programme();
    // One hour is 172,800,000 frames, or 60 passes over the 2,880,000-frame programme. Three hours
    // is 518,400,000 frames.
    const size_t total = size_t (hours * 3600.0 * kRate);
    float sink = 0.0f;
    const double start = threadCpuSeconds();
    for (size_t done = 0; done < total;)
    {
        const size_t pos = done % p.frames();
        // Each block is limited by three things: kBlock, the end of the current programme pass,
        // and the frames still owed. So every pass ends with a 512-frame block, and the loop wraps
        // exactly at the programme's end.
        const int32_t count = int32_t (std::min<size_t> ({ size_t (kBlock), p.frames() - pos, total - done }));
        const float* ch[] = { p.left.data() + pos, p.right.data() + pos };
        n->process (ch, count);
        if (detector != nullptr)
        {
            detector->process (ch, count, nullptr);
            sink += detector->getPeak (0) + detector->getPeak (1);
        }
        // Reading all four values after every block is the per-block refresh whose cost this
        // measures. Summing them into sink keeps the getters from being optimised away.
        sink += n->getIntegratedLoudness() + n->getLoudnessRange() + n->getMaxMomentaryLoudness()
            + n->getMaxShortTermLoudness();
        done += size_t (count);
    }
    // The gain for -23 is requested once, after disable, and its cost falls inside the measured
    // span.
    n->disable();
    sink += n->getGainForTargetLoudness (-23.0f);
    benchmark::DoNotOptimize (sink);
    return threadCpuSeconds() - start;
}

// The 1 h result is kept so the 3 h run can report ratioTo1h. This relies on Arg(1) running before
// Arg(3) in the same process. If cost is linear, the ratio comes out near 3.
double oneHourSeconds = 0.0;

void BM_NormalizerRefreshedPerBlock_Stereo48k (benchmark::State& state)
{
    const double hours = double (state.range (0));
    for (auto _ : state)
    {
        CLoudnessNormalizeIf* n = nullptr;
        // The capacity is 24 h of frames, which is 4,147,200,000 and does not fit in 32 bits; the
        // uint64_t cast keeps the product from overflowing.
        CLoudnessNormalizeIf::CreateInstance (&n, kRate, 2, uint64_t (kRate) * 3600 * 24, kBlock, -70.0f, -10.0f, -20.0f);
        const double seconds = measureProgramme (n, nullptr, hours);
        // Manual time is the thread CPU time from measureProgramme, so creating and destroying the
        // instance stay outside the figure.
        state.SetIterationTime (seconds);
        CLoudnessNormalizeIf::DestroyInstance (&n);
        if (hours == 1.0)
            oneHourSeconds = seconds;
        else if (oneHourSeconds > 0.0)
            state.counters["ratioTo1h"] = seconds / oneHourSeconds;
    }
    setRealTime (state, hours * 3600.0);
}
BENCHMARK (BM_NormalizerRefreshedPerBlock_Stereo48k)->Arg (1)->Arg (3)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_MeasuringPath_NormalizerTruePeak_Stereo48k_Float (benchmark::State& state)
{
    for (auto _ : state)
    {
        CLoudnessNormalizeIf* n = nullptr;
        CLoudnessNormalizeIf::CreateInstance (&n, kRate, 2, uint64_t (kRate) * 3600 * 24, kBlock, -70.0f, -10.0f, -20.0f);
        CTruePeakDetector detector;
        detector.init (float (kRate), 192000.0f, 2, kBlock);
        // Here kSeconds / 3600 hours is exactly one 60 s pass of the programme, which matches what
        // the libebur128 full-mode benchmark processes.
        state.SetIterationTime (measureProgramme (n, &detector, double (kSeconds) / 3600.0));
        CLoudnessNormalizeIf::DestroyInstance (&n);
    }
    setRealTime (state, kSeconds);
}
BENCHMARK (BM_MeasuringPath_NormalizerTruePeak_Stereo48k_Float)->UseManualTime()->Unit (benchmark::kMillisecond);

// Prints the ratios between our benchmarks and libebur128's from the collected counters.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // The console output is printed first as usual. Then the xRealTime counter of each run is
    // stored under its full name for the summary lines.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            const auto it = run.counters.find ("xRealTime");
            if (it != run.counters.end())
                realTime[run.benchmark_name()] = it->second.value;
        }
    }
};

void printRatio (const char* what, const std::string& ours, const std::string& theirs)
{
    // A line is printed only when both benchmarks ran and the libebur128 rate is positive. When
    // libebur128 is not built in, or the benchmark filter excluded one side, nothing is printed.
    if (realTime.count (ours) != 0 && realTime.count (theirs) != 0 && realTime[theirs] > 0.0)
        std::printf ("%s: %.0fx real time vs libebur128 %.0fx -> ratio %.2f\n", what, realTime[ours], realTime[theirs],
                     realTime[ours] / realTime[theirs]);
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    printRatio ("block-gated 400 ms meter", "BM_GatedMeter400ms_Stereo48k_Float",
                "BM_Ebur128_LoudnessOnly_Stereo48k_Float");
    // The library adds /manual_time to the names of benchmarks that use manual time, so the key
    // has to include that suffix.
    printRatio ("measuring path (normaliser + true peak)", "BM_MeasuringPath_NormalizerTruePeak_Stereo48k_Float/manual_time",
                "BM_Ebur128_Full_TruePeak_Stereo48k_Float");
    benchmark::Shutdown();
    return 0;
}
