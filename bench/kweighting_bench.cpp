// K-weighting throughput: the type-6 meter's preprocessing as the loudness meters use it
// (planar, anti-denormal noise on), the per-channel reference kernel for the ratio, and
// libebur128 (which filters and integrates) as a peer. "xRealTime" = frames per second of
// audio processed per second of wall time, divided by the sample rate.
#include "dsp/KWeightingFilter.h"
#include "dsp/MeteringIf.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#if KELVANE_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace
{
// Frames per call in every benchmark here, so each iteration processes one block of this many
// frames per channel.
constexpr int32_t blockFrames = 4096;

// Seeded with 1, so every call returns the same uniform noise in [-0.5, 0.5) for each channel.
std::vector<std::vector<float>> noiseChannels (int32_t channels)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<std::vector<float>> v (static_cast<size_t> (channels), std::vector<float> (blockFrames));
    for (auto& ch : v)
        for (auto& x : ch)
            x = d (rng);
    return v;
}

void setCounters (benchmark::State& state, int32_t sampleRate)
{
    // Counted from iterations, not time: the kIsRate counters divide by elapsed time, so xRealTime
    // is seconds of audio per second. Example: 1000 iterations at 48000 Hz give 4096000 frames,
    // 85.3 s of audio; done in 0.01 s that reads about 8533.
    const double frames = double (state.iterations()) * blockFrames;
    state.SetItemsProcessed (int64_t (frames));
    state.counters["frames/s"] = benchmark::Counter (frames, benchmark::Counter::kIsRate);
    state.counters["xRealTime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

// Args: sample rate, channels.
void BM_KWeighting_Meter_Planar (benchmark::State& state)
{
    const auto rate = int32_t (state.range (0));
    const auto channels = int32_t (state.range (1));
    CMeteringIf* meter = nullptr;
    CMeteringIf::CreateInstance (&meter, rate, channels, 6);
    meter->setAntiDenormal (true);
    auto in = noiseChannels (channels);
    // A copy of the input, only so each output channel already has blockFrames floats to write
    // into.
    auto out = in;
    // Per-channel pointer tables, the planar layout preprocessPlanar takes.
    std::vector<const float*> inP;
    std::vector<float*> outP;
    for (int32_t ch = 0; ch < channels; ++ch)
    {
        inP.push_back (in[size_t (ch)].data());
        outP.push_back (out[size_t (ch)].data());
    }
    for (auto _ : state)
    {
        meter->preprocessPlanar (inP.data(), outP.data(), blockFrames);
        // Keeps the output writes from being optimised away, as nothing else reads them.
        benchmark::DoNotOptimize (out[0].data());
        benchmark::ClobberMemory();
    }
    setCounters (state, rate);
    CMeteringIf::DestroyInstance (&meter);
}
BENCHMARK (BM_KWeighting_Meter_Planar)->ArgNames ({ "rate", "ch" })->Args ({ 48000, 2 })->Args ({ 48000, 1 })->Args ({ 48000, 6 })->Args ({ 44100, 2 });

template <bool reference>
void BM_KWeighting_Kernel_Planar (benchmark::State& state)
{
    const int32_t rate = 48000;
    const auto channels = int32_t (state.range (0));
    const auto k = qMetering::computeKWeightingCoefficients (rate);
    // Six state values per channel, stored as six consecutive runs of `channels` floats, all
    // starting at zero. With 2 channels that is 12 floats, and the second run starts at index 2.
    std::vector<float> z (size_t (6 * channels), 0.0f);
    const qMetering::KWeightingState s { z.data(), z.data() + channels, z.data() + 2 * channels,
                                         z.data() + 3 * channels, z.data() + 4 * channels, z.data() + 5 * channels };
    auto data = noiseChannels (channels);
    std::vector<float*> p;
    // The channels are filtered in place, so the same buffers carry over between iterations.
    for (auto& ch : data)
        p.push_back (ch.data());
    for (auto _ : state)
    {
        // Input is the filter's own output from the last round: bounded, as the filter is stable.
        if (reference)
            qMetering::kWeightingFilterPlanarReference (k, s, p.data(), channels, blockFrames);
        else
            qMetering::kWeightingFilterPlanar (k, s, p.data(), channels, blockFrames);
        benchmark::ClobberMemory();
    }
    setCounters (state, rate);
}
// Name gives each template instantiation its own reported name.
BENCHMARK_TEMPLATE (BM_KWeighting_Kernel_Planar, false)->Name ("BM_KWeighting_Kernel_Planar_Parallel_48k")->ArgName ("ch")->Arg (2)->Arg (6);
BENCHMARK_TEMPLATE (BM_KWeighting_Kernel_Planar, true)->Name ("BM_KWeighting_Kernel_Planar_Reference_48k")->ArgName ("ch")->Arg (2)->Arg (6);

void BM_KWeighting_Meter_Interleaved_48k_Stereo (benchmark::State& state)
{
    CMeteringIf* meter = nullptr;
    // Anti-denormal noise is not switched on here, unlike the planar meter benchmark.
    CMeteringIf::CreateInstance (&meter, 48000, 2, 6);
    // Interleaved stereo: frame n is in[2n] then in[2n+1], so both buffers hold 2 * blockFrames
    // floats.
    std::vector<float> in (2 * blockFrames), out (2 * blockFrames);
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    for (auto& x : in)
        x = d (rng);
    for (auto _ : state)
    {
        meter->preprocessInterleaved (in.data(), out.data(), blockFrames);
        benchmark::ClobberMemory();
    }
    setCounters (state, 48000);
    CMeteringIf::DestroyInstance (&meter);
}
BENCHMARK (BM_KWeighting_Meter_Interleaved_48k_Stereo);

#if KELVANE_HAVE_EBUR128
// Peer: libebur128 in momentary mode (its K-weighting plus the 400 ms energy bookkeeping).
void BM_KWeighting_Peer_Ebur128_Momentary_48k_Stereo (benchmark::State& state)
{
    // Two channels at 48 kHz in momentary mode, matching the interleaved meter benchmark so the
    // two rates compare directly.
    ebur128_state* st = ebur128_init (2, 48000, EBUR128_MODE_M);
    std::vector<float> in (2 * blockFrames);
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    for (auto& x : in)
        x = d (rng);
    for (auto _ : state)
    {
        // Takes a count of interleaved frames, not samples, so blockFrames covers the whole
        // buffer.
        ebur128_add_frames_float (st, in.data(), blockFrames);
        benchmark::ClobberMemory();
    }
    setCounters (state, 48000);
    // Takes the pointer's address and releases the state it points to.
    ebur128_destroy (&st);
}
BENCHMARK (BM_KWeighting_Peer_Ebur128_Momentary_48k_Stereo);
#endif
} // namespace

BENCHMARK_MAIN();
