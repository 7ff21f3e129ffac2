// Real FFT: forward and inverse of both back ends at a few transform lengths (block of
// random samples, rectangular window, no zero padding). Set-up stays outside the timed loop.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/QrxfFFTAltiVec.h"
#include "dsp/QrxfFFTGen.h"

namespace
{
// Times the forward transform alone on one block of uniform noise in [-1, 1), seeded with 7 so
// every run and both back ends see the same samples; making and freeing the transform stay outside
// the timed loop.
template <class Transform>
void fftForward (benchmark::State& state)
{
    const auto n = int32_t (state.range (0));
    CqrxfFFT_If* fft = nullptr;
    Transform::create (&fft, n, 1, 0);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (n)), spectrum (static_cast<size_t> (n));
    for (auto& v : x)
        v = dist (rng);
    for (auto _ : state)
    {
        // The output buffer comes first and the input second, as in the inverse call below.
        fft->forward (spectrum.data(), x.data());
        // Marks the spectrum as used so the compiler cannot drop a transform whose result is never
        // read.
        benchmark::DoNotOptimize (spectrum.data());
    }
    // Counts samples, so the rate is samples per second: 1000 iterations at 4096 give 4,096,000
    // items.
    state.SetItemsProcessed (state.iterations() * n);
    Transform::destroy (&fft);
}

template <class Transform>
void fftRoundTrip (benchmark::State& state)
{
    const auto n = int32_t (state.range (0));
    CqrxfFFT_If* fft = nullptr;
    Transform::create (&fft, n, 1, 0);
    std::vector<float> x (static_cast<size_t> (n), 0.25f), spectrum (static_cast<size_t> (n)), back (static_cast<size_t> (n));
    for (auto _ : state)
    {
        fft->forward (spectrum.data(), x.data());
        fft->inverse (back.data(), spectrum.data());
        benchmark::DoNotOptimize (back.data());
    }
    // Counts n per iteration although each iteration runs two transforms.
    state.SetItemsProcessed (state.iterations() * n);
    Transform::destroy (&fft);
}
} // namespace

BENCHMARK_TEMPLATE (fftForward, CqrxfFFTGen)->Name ("FFT_forward_portable_interleaved")->Arg (1024)->Arg (4096)->Arg (65536);
BENCHMARK_TEMPLATE (fftForward, CqrxfFFTAltiVec)->Name ("FFT_forward_accelerated_split")->Arg (1024)->Arg (4096)->Arg (65536);
BENCHMARK_TEMPLATE (fftRoundTrip, CqrxfFFTGen)->Name ("FFT_roundtrip_portable_interleaved")->Arg (4096);
BENCHMARK_TEMPLATE (fftRoundTrip, CqrxfFFTAltiVec)->Name ("FFT_roundtrip_accelerated_split")->Arg (4096);

BENCHMARK_MAIN();
