#include "pipeline/SamplePacking.h"

#include <cmath>
#include <cstring>

namespace SamplePacking
{
namespace
{
typedef float v8f __attribute__ ((vector_size (32)));
typedef int32_t v8i __attribute__ ((vector_size (32)));
constexpr int lanes = 8;
// Frames of at most this many channels go through the vectorised kernel in one go.
constexpr int maxVectorChannels = 32;

/** Eight samples to their integer steps (not aligned): the reference's rounding and
    clipping done in float. Exact: scaling by a power of two loses nothing, the clipped
    value fits 24 bits, and its fraction (value minus its truncation) is exact, so comparing
    the fraction with one half is the reference's "add a half, truncate". */
inline void toSteps (const float* src, int32_t* steps, float scale, float lo, float hi) noexcept
{
    v8f d;
    std::memcpy (&d, src, sizeof (d));
    d *= scale;
    d = (v8f) ((v8i) d & (v8i) (d == d)); // NaN becomes silence
    const v8f loV = v8f {} + lo, hiV = v8f {} + hi;
    d = d < loV ? loV : d;
    d = d > hiV ? hiV : d;
    v8i t = __builtin_convertvector (d, v8i); // toward zero
    const v8f frac = d - __builtin_convertvector (t, v8f);
    // A true comparison is -1 in every bit.
    t -= (v8i) (frac >= 0.5f);
    t += (v8i) (frac <= -0.5f);
    std::memcpy (steps, &t, sizeof (t));
}

inline void storeBytes (uint8_t* dest, int32_t step, int bytes) noexcept
{
    // Little-endian host: the low bytes of the step are the sample's bytes. A 24-bit sample is
    // stored as a word whose fourth byte the next sample overwrites (or the slack takes).
    const auto v = (uint32_t) step;
    if (bytes == 3)
        std::memcpy (dest, &v, 4);
    else
        std::memcpy (dest, &v, 2);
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
                case 2: dest[0] = (uint8_t) (v >> 16); dest[1] = (uint8_t) (v >> 24); break;
                case 3: dest[0] = (uint8_t) (v >> 8); dest[1] = (uint8_t) (v >> 16); dest[2] = (uint8_t) (v >> 24); break;
                default: dest[0] = (uint8_t) v; dest[1] = (uint8_t) (v >> 8); dest[2] = (uint8_t) (v >> 16); dest[3] = (uint8_t) (v >> 24); break;
            }
        }
    }
}

void packVectorised (const float* const* channels, int numChannels, int numFrames, int bits, uint8_t* dest) noexcept
{
    if ((bits != 16 && bits != 24) || numChannels > maxVectorChannels)
        return packReference (channels, numChannels, numFrames, bits, dest);

    const int bytes = bits / 8;
    const float scale = bits == 16 ? 32768.0f : 8388608.0f;
    const float lo = -scale, hi = scale - 1.0f;
    int32_t steps[maxVectorChannels][lanes];

    int i = 0;
    for (; i + lanes <= numFrames; i += lanes)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            if (channels[c] == nullptr)
            {
                std::memset (steps[c], 0, sizeof (steps[c]));
                continue;
            }
            toSteps (channels[c] + i, steps[c], scale, lo, hi);
        }
        for (int k = 0; k < lanes; ++k)
            for (int c = 0; c < numChannels; ++c, dest += bytes)
                storeBytes (dest, steps[c][k], bytes);
    }

    if (i < numFrames)
    {
        const float* tails[maxVectorChannels];
        for (int c = 0; c < numChannels; ++c)
            tails[c] = channels[c] != nullptr ? channels[c] + i : nullptr;
        packReference (tails, numChannels, numFrames - i, bits, dest);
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
        for (; i + lanes <= numSamples; i += lanes)
        {
            v8i t;
            toSteps (samples + i, reinterpret_cast<int32_t*> (&t), scale, -scale, scale - 1.0f);
            const v8f q = __builtin_convertvector (t, v8f) * back;
            std::memcpy (samples + i, &q, sizeof (q));
        }
    }
    for (; i < numSamples; ++i)
        samples[i] = (float) toAlignedInt (samples[i], bits) * readerScale;
}
} // namespace SamplePacking
