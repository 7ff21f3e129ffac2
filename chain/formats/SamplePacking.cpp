#include "chain/formats/SamplePacking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SamplePacking
{
namespace
{
// Frames converted per stretch (a few kB of steps on the stack).
constexpr int stretchFrames = 1024;
// Wider frames than this go to the reference.
constexpr int maxVectorChannels = 64;

/** Samples to their integer steps (not aligned): the reference's rounding and clipping done
    in float, written so that the compiler turns the loop into vector code. Exact: scaling by
    a power of two loses nothing, the clipped value fits 24 bits, and its fraction (value
    minus its truncation) is exact, so comparing the fraction with one half is the
    reference's "add a half, truncate". */
inline void toSteps (const float* __restrict src, int32_t* __restrict steps, int n, float scale, float lo, float hi) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        float d = src[i] * scale;
        d = d == d ? d : 0.0f; // NaN becomes silence
        d = d < lo ? lo : d;
        d = d > hi ? hi : d;
        const auto t = (int32_t) d; // toward zero
        const float frac = d - (float) t;
        steps[i] = t + (frac >= 0.5f ? 1 : 0) - (frac <= -0.5f ? 1 : 0);
    }
}

} // namespace

bool isPackedWidth (int bits) noexcept
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

int32_t toAlignedInt (float sample, int bits) noexcept
{
    const double stepScale = std::ldexp (1.0, bits - 1);
    const double lo = -stepScale;
    const double hi = stepScale - 1.0;
    const auto shift = (unsigned) (32 - bits);

    double d = (double) sample * stepScale;
    d = d == d ? d : 0.0; // NaN becomes silence
    d = d < lo ? lo : d;
    d = d > hi ? hi : d;
    const auto q = (int32_t) (d + (d >= 0.0 ? 0.5 : -0.5));
    return (int32_t) ((uint32_t) q << shift);
}

void packReference (const float* const* channels, int numChannels, int numFrames, int bits, uint8_t* dest) noexcept
{
    const int bytes = bits / 8;
    for (int i = 0; i < numFrames; ++i)
    {
        for (int c = 0; c < numChannels; ++c, dest += bytes)
        {
            const auto v = channels[c] != nullptr ? (uint32_t) toAlignedInt (channels[c][i], bits) : 0u;
            switch (bytes)
            {
                case 1: dest[0] = (uint8_t) ((v >> 24) + 128u); break;
                case 2:
                    dest[0] = (uint8_t) (v >> 16);
                    dest[1] = (uint8_t) (v >> 24);
                    break;
                case 3:
                    dest[0] = (uint8_t) (v >> 8);
                    dest[1] = (uint8_t) (v >> 16);
                    dest[2] = (uint8_t) (v >> 24);
                    break;
                default:
                    dest[0] = (uint8_t) v;
                    dest[1] = (uint8_t) (v >> 8);
                    dest[2] = (uint8_t) (v >> 16);
                    dest[3] = (uint8_t) (v >> 24);
                    break;
            }
        }
    }
}

void packVectorised (const float* const* channels, int numChannels, int numFrames, int bits, uint8_t* dest) noexcept
{
    if ((bits != 16 && bits != 24) || numChannels > maxVectorChannels)
        return packReference (channels, numChannels, numFrames, bits, dest);

    const int bytes = bits / 8;
    const int blockAlign = numChannels * bytes;
    const float scale = bits == 16 ? 32768.0f : 8388608.0f;
    const float lo = -scale, hi = scale - 1.0f;
    // Steps of one stretch of frames, channel after channel; the vector loop fills them,
    // a plain strided loop lays them out as the file's bytes.
    alignas (32) int32_t steps[stretchFrames];

    for (int start = 0; start < numFrames; start += stretchFrames)
    {
        const int n = std::min (stretchFrames, numFrames - start);

        for (int c = 0; c < numChannels; ++c)
        {
            const float* src = channels[c] != nullptr ? channels[c] + start : nullptr;
            if (src == nullptr)
                std::memset (steps, 0, sizeof (int32_t) * (size_t) n);
            else
                toSteps (src, steps, n, scale, lo, hi);

            auto* out = dest + (size_t) start * (size_t) blockAlign + (size_t) (c * bytes);
            if (bytes == 3)
            {
                for (int i = 0; i < n; ++i, out += blockAlign)
                {
                    const auto v = (uint32_t) steps[i];
                    out[0] = (uint8_t) v;
                    out[1] = (uint8_t) (v >> 8);
                    out[2] = (uint8_t) (v >> 16);
                }
            }
            else
            {
                for (int i = 0; i < n; ++i, out += blockAlign)
                {
                    const auto v = (uint32_t) steps[i];
                    out[0] = (uint8_t) v;
                    out[1] = (uint8_t) (v >> 8);
                }
            }
        }
    }
}

void pack (const float* const* channels, int numChannels, int numFrames, int bits, uint8_t* dest) noexcept
{
    packVectorised (channels, numChannels, numFrames, bits, dest);
}

void quantise (float* samples, int numSamples, int bits) noexcept
{
    constexpr float readerScale = 1.0f / 2147483648.0f; // a reader's 2^-31
    int i = 0;
    if (bits == 16 || bits == 24)
    {
        const float scale = bits == 16 ? 32768.0f : 8388608.0f;
        const float back = 1.0f / scale; // step x 2^(32 - bits) x 2^-31, exact
        alignas (32) int32_t steps[stretchFrames];
        for (; i < numSamples; i += stretchFrames)
        {
            const int n = std::min (stretchFrames, numSamples - i);
            toSteps (samples + i, steps, n, scale, -scale, scale - 1.0f);
            for (int k = 0; k < n; ++k)
                samples[i + k] = (float) steps[k] * back;
        }
    }
    for (; i < numSamples; ++i)
        samples[i] = (float) toAlignedInt (samples[i], bits) * readerScale;
}
} // namespace SamplePacking
