/*
 * Resamples every channel by a fractional step with four-point interpolation. init makes one
 * history array per channel, with four floats of lead before the channel's pointer. process copies
 * the block into that array, walks a double phase across it, and leaves the block's last three
 * input samples in the lead for the next block. The read position, fraction and phase persist
 * between calls, so one object carries one stream.
 */
#include "dsp/FastResample.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

#include <cmath>
#include <cstring>

CFastResample::CFastResample (int32_t newNumChannels, int32_t newMaxFrames, int32_t mode)
    : numChannels (newNumChannels)
    , maxFrames (newMaxFrames)
    , hermite (mode == 1)
{
    initVectorFunctions (-1);
}

CFastResample::~CFastResample()
{
    // Channels whose block was never made are still null from the memset and are skipped. Each
    // freed pointer is moved back by the lead to the start of its allocation.
    if (history == nullptr)
        return;
    for (int32_t ch = 0; ch < numChannels; ++ch)
        if (history[ch] != nullptr)
            dspFree (history[ch] - kHistoryLead);
    dspFree (history);
}

int32_t CFastResample::init()
{
    if (history != nullptr)
        return dspResult::success; // one stream per object; a second init keeps the first
    if (numChannels <= 0)
        return dspResult::invalidChannelCount;
    // Keeps (maxFrames + kHistoryLead) * 4 bytes within int32_t: at most 536870907 frames gives
    // 2147483644 bytes.
    if (maxFrames <= 0 || maxFrames > (0x7fffffff / int32_t (sizeof (float))) - kHistoryLead)
        return dspResult::invalidArgument;

    const auto pointerBytes = numChannels * int32_t (sizeof (float*));
    history = static_cast<float**> (dspAllocate (pointerBytes, 8));
    if (history == nullptr)
        return dspResult::creationFailed;
    std::memset (history, 0, size_t (pointerBytes));
    const int32_t floats = maxFrames + kHistoryLead;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        auto* block = static_cast<float*> (dspAllocate (floats * int32_t (sizeof (float)), 8));
        if (block == nullptr)
            return dspResult::creationFailed;
        std::memset (block, 0, size_t (floats) * sizeof (float));
        // The pointer sits past the lead, so reads down to x[p - 3] with p = 0 land on
        // carried-over samples inside the allocation.
        history[ch] = block + kHistoryLead;
    }
    ready = true;
    return dspResult::success;
}

int32_t CFastResample::process (const float* const* in, int32_t numFrames, float* const* out, float step)
{
    // Every refusal returns before history, phase or position change.
    if (! ready || numFrames < 0 || numFrames > maxFrames || ! (std::isfinite (step) && step > 0.0f))
        return 0;

    for (int32_t ch = 0; ch < numChannels; ++ch)
        if (numFrames > 0)
            std::memcpy (history[ch], in[ch], size_t (numFrames) * sizeof (float));

    int32_t k = 0;
    // Emits outputs until the read position reaches the block end. For example, step 1.5 and 4
    // frames give outputs at phases 0, 1.5 and 3, and stop at 4.5.
    while (position < numFrames)
    {
        const float f = fraction;
        const float f2 = f * f;
        fraction2 = f2;
        const int32_t p = position;
        if (hermite)
        {
            const float f3 = f2 * f;
            fraction3 = f3;
            const float h00 = 2.0f * f3 - 3.0f * f2 + 1.0f;
            const float h10 = f3 - 2.0f * f2 + f;
            const float h11 = f3 - f2;
            const float h01 = 3.0f * f2 - 2.0f * f3;
            weights[0] = h00;
            weights[1] = h10;
            weights[2] = h11;
            weights[3] = h01;
            for (int32_t ch = 0; ch < numChannels; ++ch)
            {
                const float* x = history[ch];
                // Tangents are central differences: m0 = (x[p-1] - x[p-3]) / 2 and m1 = (x[p] -
                // x[p-2]) / 2. The curve runs from x[p-2] to x[p-1], which gives the two-sample
                // delay.
                const float m0 = ((x[p - 2] - x[p - 3]) + x[p - 1] - x[p - 2]) * 0.5f;
                const float m1 = ((x[p - 1] - x[p - 2]) + x[p] - x[p - 1]) * 0.5f;
                out[ch][k] = h01 * x[p - 1] + (h11 * m1 + (h10 * m0 + h00 * x[p - 2]));
            }
        }
        else
        {
            for (int32_t ch = 0; ch < numChannels; ++ch)
            {
                const float* x = history[ch];
                // At f = 0 this gives a3 = x[p-2], and at f = 1 the sum of a0 to a3 collapses to
                // x[p-1]: the same segment as the Hermite branch.
                const float a0 = x[p] - x[p - 1] - x[p - 3] + x[p - 2];
                const float a1 = x[p - 3] - x[p - 2] - a0;
                const float a2 = x[p - 1] - x[p - 3];
                const float a3 = x[p - 2];
                out[ch][k] = ((a0 * f * f2 + a1 * f2) + a2 * f) + a3;
            }
        }
        // The phase accumulates in double. Its whole part becomes the next read position and the
        // rest the next fraction.
        phase += double (step);
        const double whole = std::trunc (phase);
        position = static_cast<int32_t> (whole);
        fraction = static_cast<float> (phase - whole);
        ++k;
    }

    // Rebases the phase so this block's frame numFrames becomes the next block's frame 0. In the
    // step 1.5 example, 4.5 becomes 0.5.
    phase -= double (numFrames);
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        float* x = history[ch];
        // Moves the block's last three inputs into x[-3..-1]. memmove is used because for blocks
        // shorter than three frames the source overlaps the lead.
        std::memmove (x - 3, x + numFrames - 3, 3 * sizeof (float));
    }
    position = static_cast<int32_t> (std::trunc (phase));
    return k;
}
