// Packing a normalised block into the bytes of a 24- or 16-bit WAV file: the old path (float
// to double to left-aligned int32 per channel, then the writer's byte packing of those
// integers), the reference kernel that keeps its arithmetic in one loop, and the vectorised
// kernel the sink uses. 4096-frame stereo blocks, as the normalise pass writes them.
#include "chain/formats/SamplePacking.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int kFrames = 4096;
constexpr int kChannels = 2;

struct Block
{
    std::vector<std::vector<float>> data;
    std::vector<const float*> pointers;
    std::vector<uint8_t> out;
    std::vector<int> ints;

    explicit Block (int bits)
    {
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> d (-1.1f, 1.1f); // a few samples past full scale
        for (int c = 0; c < kChannels; ++c)
        {
            data.emplace_back (kFrames);
            for (auto& x : data.back())
                x = d (rng) * 0.7f;
            pointers.push_back (data.back().data());
        }
        out.resize ((size_t) SamplePacking::bytesPerFrame (kChannels, bits) * kFrames + SamplePacking::destSlack);
        ints.resize ((size_t) kChannels * kFrames);
    }
};

/** The sink's old conversion, as it was: inline, through double. */
void floatToAlignedInt (int* dest, const float* src, int num, int bits) noexcept
{
    const double stepScale = std::ldexp (1.0, bits - 1);
    const double lo = -stepScale;
    const double hi = stepScale - 1.0;
    const auto shift = (unsigned) (32 - bits);

    for (int i = 0; i < num; ++i)
    {
        double d = (double) src[i] * stepScale;
        d = d == d ? d : 0.0;
        d = d < lo ? lo : d;
        d = d > hi ? hi : d;
        const auto q = (int) (d + (d >= 0.0 ? 0.5 : -0.5));
        dest[i] = (int) ((uint32_t) q << shift);
    }
}

/** What the sink and the writer did before: one pass to integers, one to bytes. */
void oldTwoPass (Block& b, int bits)
{
    for (int c = 0; c < kChannels; ++c)
        floatToAlignedInt (b.ints.data() + (size_t) c * kFrames, b.pointers[(size_t) c], kFrames, bits);

    const int bytes = bits / 8, blockAlign = kChannels * bytes;
    for (int c = 0; c < kChannels; ++c)
    {
        const int* src = b.ints.data() + (size_t) c * kFrames;
        auto* dest = b.out.data() + c * bytes;
        for (int i = 0; i < kFrames; ++i, dest += blockAlign)
        {
            const auto v = (uint32_t) src[i];
            if (bytes == 2)
            {
                dest[0] = (uint8_t) (v >> 16);
                dest[1] = (uint8_t) (v >> 24);
            }
            else
            {
                dest[0] = (uint8_t) (v >> 8);
                dest[1] = (uint8_t) (v >> 16);
                dest[2] = (uint8_t) (v >> 24);
            }
        }
    }
}

void BM_PackOldTwoPass (benchmark::State& state)
{
    const int bits = (int) state.range (0);
    Block b (bits);
    for (auto _ : state)
    {
        oldTwoPass (b, bits);
        benchmark::DoNotOptimize (b.out.data());
    }
    state.SetItemsProcessed (state.iterations() * kFrames * kChannels);
}

void BM_PackReference (benchmark::State& state)
{
    const int bits = (int) state.range (0);
    Block b (bits);
    for (auto _ : state)
    {
        SamplePacking::packReference (b.pointers.data(), kChannels, kFrames, bits, b.out.data());
        benchmark::DoNotOptimize (b.out.data());
    }
    state.SetItemsProcessed (state.iterations() * kFrames * kChannels);
}

void BM_PackVectorised (benchmark::State& state)
{
    const int bits = (int) state.range (0);
    Block b (bits);
    for (auto _ : state)
    {
        SamplePacking::pack (b.pointers.data(), kChannels, kFrames, bits, b.out.data());
        benchmark::DoNotOptimize (b.out.data());
    }
    state.SetItemsProcessed (state.iterations() * kFrames * kChannels);
}
} // namespace

BENCHMARK (BM_PackOldTwoPass)->Arg (24)->Arg (16);
BENCHMARK (BM_PackReference)->Arg (24)->Arg (16);
BENCHMARK (BM_PackVectorised)->Arg (24)->Arg (16);

BENCHMARK_MAIN();
