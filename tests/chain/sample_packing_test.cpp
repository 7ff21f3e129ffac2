// Float samples into the bytes of an integer WAV file: the vectorised kernel against the
// reference (the scalar conversion outputs were always written with) on generated inputs,
// and the reference itself on the cases that decide rounding and clipping.
#include <gtest/gtest.h>

#include "chain/formats/SamplePacking.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
/** Samples that probe every branch: halves between steps (and the floats just beside them),
    full scale and beyond, NaN, infinities, signed zeros, denormals and plain noise. */
std::vector<float> probingSamples (int count, int bits, std::mt19937& rng)
{
    const double step = std::ldexp (1.0, -(bits - 1));
    std::uniform_int_distribution<int> kind (0, 9);
    const long long steps = 1LL << (bits - 1);
    std::uniform_int_distribution<long long> stepIndex (-steps - 4, steps + 4);
    std::uniform_real_distribution<float> uniform (-1.2f, 1.2f);
    std::vector<float> v ((size_t) count);
    for (auto& x : v)
    {
        const float half = (float) (((double) stepIndex (rng) + 0.5) * step);
        switch (kind (rng))
        {
            case 0: x = half; break;
            case 1: x = std::nextafter (half, 0.0f); break;
            case 2: x = std::nextafter (half, 2.0f * half); break;
            case 3: x = (float) ((double) stepIndex (rng) * step); break;
            case 4: x = std::numeric_limits<float>::quiet_NaN(); break;
            case 5: x = (rng() & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity(); break;
            case 6: x = (rng() & 1) ? -0.0f : std::numeric_limits<float>::denorm_min(); break;
            case 7: x = (rng() & 1) ? 1.0f : -1.0f; break;
            default: x = uniform (rng); break;
        }
    }
    return v;
}
} // namespace

// The vectorised kernel writes the reference's bytes for every width, any channel count,
// any length (vector tails) and channel arrays at any float alignment; nothing beyond the
// frames (except the documented slack) is touched.
TEST (SamplePacking, VectorisedMatchesReferenceByteForByte)
{
    std::mt19937 rng (20261213);
    for (int bits : { 8, 16, 24, 32 })
        for (int trial = 0; trial < 60; ++trial)
        {
            const int channels = 1 + (int) (rng() % 9);
            const int frames = (int) (rng() % 300);
            const int misalign = (int) (rng() % 4); // floats off a 16-byte boundary
            std::vector<std::vector<float>> data;
            std::vector<const float*> pointers;
            for (int c = 0; c < channels; ++c)
            {
                auto s = probingSamples (frames + misalign, bits, rng);
                data.push_back (std::move (s));
            }
            for (int c = 0; c < channels; ++c)
                pointers.push_back (data[(size_t) c].data() + misalign);
            if (channels > 2 && trial % 5 == 0)
                pointers[1] = nullptr; // a missing channel is silence

            const auto bytes = (size_t) SamplePacking::bytesPerFrame (channels, bits) * (size_t) frames;
            std::vector<uint8_t> reference (bytes + SamplePacking::destSlack, 0xa5);
            std::vector<uint8_t> fast (bytes + SamplePacking::destSlack, 0xa5);
            SamplePacking::packReference (pointers.data(), channels, frames, bits, reference.data());
            SamplePacking::pack (pointers.data(), channels, frames, bits, fast.data());

            ASSERT_EQ (0, std::memcmp (reference.data(), fast.data(), bytes))
                << bits << " bits, " << channels << " channels, " << frames << " frames";
            for (size_t i = bytes; i < reference.size(); ++i)
                ASSERT_EQ (reference[i], 0xa5) << "the reference writes past the frames";
        }
}

// The reference rounds halves away from zero, clips to the width's range and writes NaN as
// silence; the bytes are little-endian (8 bits: unsigned, offset 128).
TEST (SamplePacking, RoundingClippingAndLayout)
{
    struct Case
    {
        int bits;
        float sample;
        std::vector<uint8_t> bytes;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float step24 = 1.0f / 8388608.0f, step16 = 1.0f / 32768.0f;
    const std::vector<Case> cases {
        { 24, 0.5f * step24, { 0x01, 0x00, 0x00 } }, // half a step: away from zero
        { 24, -0.5f * step24, { 0xff, 0xff, 0xff } },
        { 24, std::nextafter (0.5f * step24, 0.0f), { 0x00, 0x00, 0x00 } },
        { 24, 1.0f, { 0xff, 0xff, 0x7f } }, // full scale clips to the top step
        { 24, -1.0f, { 0x00, 0x00, 0x80 } },
        { 24, 3.5f, { 0xff, 0xff, 0x7f } },
        { 24, -inf, { 0x00, 0x00, 0x80 } },
        { 24, nan, { 0x00, 0x00, 0x00 } },
        { 24, 1000.5f * step24, { 0xe9, 0x03, 0x00 } }, // 1001
        { 16, 1.5f * step16, { 0x02, 0x00 } },
        { 16, -1.5f * step16, { 0xfe, 0xff } },
        { 16, inf, { 0xff, 0x7f } },
        { 16, -2.0f, { 0x00, 0x80 } },
        { 8, 0.0f, { 0x80 } },
        { 8, 1.0f, { 0xff } },
        { 8, -1.0f, { 0x00 } },
        { 32, 1.0f, { 0xff, 0xff, 0xff, 0x7f } },
        { 32, -1.0f, { 0x00, 0x00, 0x00, 0x80 } },
    };
    for (const auto& c : cases)
    {
        const float* channel = &c.sample;
        for (auto* kernel : { &SamplePacking::packReference, &SamplePacking::pack })
        {
            uint8_t out[8] = {};
            // Sixteen frames of the same sample: the vectorised loop and its tail both see it.
            std::vector<float> run (17, c.sample);
            const float* runChannel = run.data();
            std::vector<uint8_t> many ((size_t) (17 * c.bits / 8) + SamplePacking::destSlack);
            kernel (&channel, 1, 1, c.bits, out);
            kernel (&runChannel, 1, 17, c.bits, many.data());
            EXPECT_EQ (std::vector<uint8_t> (out, out + c.bits / 8), c.bytes) << c.bits << " bits, sample " << c.sample;
            for (int i = 0; i < 17; ++i)
                EXPECT_EQ (0, std::memcmp (many.data() + i * (c.bits / 8), c.bytes.data(), c.bytes.size()))
                    << c.bits << " bits, sample " << c.sample << ", frame " << i;
        }
    }
}

// quantise gives what a reader delivers from the packed file: the step scaled by 2^-31.
TEST (SamplePacking, QuantiseIsWhatTheFileReadsBackAs)
{
    std::mt19937 rng (7);
    for (int bits : { 8, 16, 24, 32 })
    {
        auto samples = probingSamples (1003, bits, rng);
        auto quantised = samples;
        SamplePacking::quantise (quantised.data(), (int) quantised.size(), bits);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const float readBack = (float) SamplePacking::toAlignedInt (samples[i], bits) * (1.0f / 2147483648.0f);
            ASSERT_EQ (quantised[i], readBack) << bits << " bits, sample " << samples[i];
        }
    }
}
