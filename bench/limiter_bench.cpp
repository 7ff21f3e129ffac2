// Throughput of the look-ahead true-peak limiter on stereo 48 kHz noise at +3 dBTP in
// 4096-frame blocks (the worker's block size; every interval then needs the finer peak
// measure): the reference kernels against the fast ones, the same far below the threshold,
// and the loudness measuring device and true-peak meter sink of a normalise pass.
// Counters report samples per second per channel and the multiple of real time.
#include <benchmark/benchmark.h>

#include <random>

#include "chain/devices/Limiter.h"
#include "chain/devices/LoudnessMeterAndNormalizerSource.h"
#include "chain/devices/TruePeakMeterSink.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 4096;
constexpr int numChannels = 2;
constexpr int blocksPerRun = 64;

juce::AudioBuffer<float> makeInput (float amplitude = 1.4f)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    juce::AudioBuffer<float> b (numChannels, blockSize * blocksPerRun);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

void setCounters (benchmark::State& state)
{
    const double frames = double (state.iterations()) * blockSize * blocksPerRun;
    state.counters["frames/s"] = benchmark::Counter (frames, benchmark::Counter::kIsRate);
    state.counters["xRealtime"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

void limiterStereo48k (benchmark::State& state, const LimiterKernels& kernels, float amplitude = 1.4f)
{
    const auto input = makeInput (amplitude);
    juce::AudioBuffer<float> work (numChannels, blockSize);
    Limiter limiter;
    limiter.setKernels (kernels);
    limiter.prepare (rate, numChannels, blockSize);
    limiter.setThresholdDb (-1.0f);
    limiter.setAttackMs (float (state.range (0)));
    limiter.setReleaseMs (150.0f);

    for (auto _ : state)
        for (int b = 0; b < blocksPerRun; ++b)
        {
            for (int c = 0; c < numChannels; ++c)
                work.copyFrom (c, 0, input, c, b * blockSize, blockSize);
            limiter.process (work.getArrayOfWritePointers(), blockSize);
            benchmark::DoNotOptimize (work.getReadPointer (0));
        }
    setCounters (state);
}

void BM_Limiter_Stereo48k_FastKernel (benchmark::State& s) { limiterStereo48k (s, LimiterKernels::fast()); }
void BM_Limiter_Stereo48k_ReferenceKernel (benchmark::State& s) { limiterStereo48k (s, LimiterKernels::reference()); }
// Far below the threshold (-20 dBFS noise): no interval needs the finer measure, only its screening.
void BM_Limiter_Stereo48k_Quiet (benchmark::State& s) { limiterStereo48k (s, LimiterKernels::fast(), 0.1f); }

void BM_TruePeakMeterSink_Stereo48k (benchmark::State& state)
{
    const auto input = makeInput();
    StreamInfo info;
    info.sampleRate = rate;
    info.wavMultiChannelMask = 0x3;
    info.maxBlockSize = blockSize;
    TruePeakMeterSink sink;
    sink.threshold = std::pow (10.0f, -1.0f / 20.0f);
    sink.prepare (info);
    juce::AudioBuffer<float> work (numChannels, blockSize);
    for (auto _ : state)
        for (int b = 0; b < blocksPerRun; ++b)
        {
            for (int c = 0; c < numChannels; ++c)
                work.copyFrom (c, 0, input, c, b * blockSize, blockSize);
            juce::AudioSourceChannelInfo block (&work, 0, blockSize);
            sink.consume (block);
            benchmark::DoNotOptimize (sink.getOvershootCount (0));
        }
    setCounters (state);
}
/** The loudness device over `minutes` of stereo 48 kHz, refreshing its readings after every
    4096-frame block as in a pass; the rate should not fall as the stream grows. */
void BM_LoudnessDevice_Stereo48k_Minutes (benchmark::State& state)
{
    const auto input = makeInput();
    const int blocks = int (state.range (0) * 60 * 48000 / blockSize);

    class Loop : public AbstractProducerChainDevice
    {
    public:
        explicit Loop (const juce::AudioBuffer<float>& b)
            : data (b)
        {}
        void process (juce::AudioSourceChannelInfo& block) override
        {
            const int first = (index++ % blocksPerRun) * blockSize;
            for (int c = 0; c < numChannels; ++c)
                block.buffer->copyFrom (c, 0, data, c, first, blockSize);
            block.startSample = 0;
            block.numSamples = blockSize;
        }
        int index = 0;
        const juce::AudioBuffer<float>& data;
    };

    Loop source (input);
    LoudnessMeterAndNormalizerSource meter;
    meter.setSource (&source);
    meter.absoluteGate = -70.0f;
    meter.relativeGate = -10.0f;
    meter.lraRelativeGate = -20.0f;
    StreamInfo info;
    info.sampleRate = rate;
    info.wavMultiChannelMask = 0x3;
    info.maxBlockSize = blockSize;
    juce::AudioBuffer<float> work (numChannels, blockSize);

    for (auto _ : state)
    {
        meter.prepare (info);
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioSourceChannelInfo block (&work, 0, blockSize);
            meter.process (block);
        }
        meter.release();
        benchmark::DoNotOptimize (meter.integratedLoudness);
    }
    const double frames = double (state.iterations()) * blocks * blockSize;
    state.counters["xRealtime"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_LoudnessDevice_Stereo48k_Minutes)->Arg (10)->Arg (60)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Limiter_Stereo48k_FastKernel)->Arg (1)->Arg (10)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Limiter_Stereo48k_ReferenceKernel)->Arg (1)->Arg (10)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Limiter_Stereo48k_Quiet)->Arg (10)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TruePeakMeterSink_Stereo48k)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
