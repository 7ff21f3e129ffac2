/*
 * Keeps, for each channel, a ring of the last windowLength values (raw samples or their squares)
 * and a running double sum of them, from which getMean reads a mean, a mean square or a sum.
 * process cuts each block into segments no longer than the window. processSegment first subtracts
 * the values that leave the window, then stores and adds the new ones. The shared filled count
 * tells getMean how many values the sums hold. All rings have the same power-of-two size and move
 * their indices in step.
 */
#include "dsp/MovingWindowIntegrator.h"

#include "dsp/DspAllocation.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

namespace qMetering
{

namespace
{
// Returns the smallest power of two not below the window: 480 gives 512, 512 stays 512, and 1
// gives 1.
int32_t ringSizeFor (int32_t windowLength)
{
    int32_t size = 1;
    while (size < windowLength)
        size <<= 1;
    return size;
}
} // namespace

CMovingWindowIntegrator::CMovingWindowIntegrator (int32_t mode_, int32_t windowLength_, int32_t numChannels_)
    : mode (mode_)
    , windowLength (std::max<int32_t> (1, windowLength_))
    , numChannels (std::max<int32_t> (0, numChannels_))
{
    try
    {
        const int32_t ringSize = ringSizeFor (windowLength);
        if (numChannels > 0)
        {
            rings = static_cast<Ring*> (dspAllocate (int32_t (sizeof (Ring)) * numChannels, 8));
            // Every Ring is built with null values before any ring buffer is allocated. So if a
            // later allocation throws, releaseArrays, which walks all numChannels rings, meets
            // only allocated pointers or nulls.
            for (int32_t ch = 0; ch < numChannels; ++ch)
                new (&rings[ch]) Ring();
            sums = static_cast<double*> (dspAllocate (int32_t (sizeof (double)) * numChannels, 8));
            std::memset (sums, 0, sizeof (double) * size_t (numChannels));
            // dspAllocate takes a 32-bit byte count: a ring of 2^28 doubles would need 2^31 bytes,
            // so it is refused as an allocation failure.
            if (int64_t (ringSize) * int64_t (sizeof (double)) > INT32_MAX)
                throw std::bad_alloc();
            for (int32_t ch = 0; ch < numChannels; ++ch)
            {
                rings[ch].size = ringSize;
                rings[ch].mask = ringSize - 1;
                rings[ch].values = static_cast<double*> (dspAllocate (ringSize * int32_t (sizeof (double)), 8));
                std::memset (rings[ch].values, 0, sizeof (double) * size_t (ringSize));
            }
        }
    }
    catch (...)
    {
        releaseArrays();
        throw;
    }
}

CMovingWindowIntegrator::~CMovingWindowIntegrator()
{
    releaseArrays();
}

void CMovingWindowIntegrator::releaseArrays()
{
    if (rings != nullptr)
    {
        for (int32_t ch = 0; ch < numChannels; ++ch)
            dspFree (rings[ch].values);
        dspFree (rings);
        rings = nullptr;
    }
    dspFree (sums);
    sums = nullptr;
}

void CMovingWindowIntegrator::process (const float* const* channels, int32_t n)
{
    if (channels == nullptr || n <= 0 || rings == nullptr)
        return;
    // Example: window 100 and n 250 give segments of 100, 100 and 50. With each segment at most
    // the window, the live values never exceed windowLength, which fits the ring.
    for (int32_t offset = 0; offset < n; offset += windowLength)
        processSegment (channels, offset, std::min (windowLength, n - offset));
}

void CMovingWindowIntegrator::processSegment (const float* const* channels, int32_t offset, int32_t n)
{
    const int32_t total = filled + n;
    // Example: window 4, filled 3, n 2 gives total 5, so the oldest value leaves and filled
    // becomes 4.
    const int32_t drop = std::max<int32_t> (0, total - windowLength);
    const bool squares = mode == modeMeanSquare;

    // Each channel's sum is one serial chain of additions; two channels share a loop so
    // that their chains overlap. Per channel the order of operations is unchanged.
    int32_t ch = 0;
    if (squares)
        for (; ch + 2 <= numChannels; ch += 2)
        {
            Ring& ra = rings[ch];
            Ring& rb = rings[ch + 1];
            double* const va = ra.values;
            double* const vb = rb.values;
            const int32_t mask = ra.mask; // every ring has the same size
            double sa = sums[ch], sb = sums[ch + 1];

            int32_t read = ra.readIndex;
            for (int32_t i = 0; i < drop; ++i)
            {
                sa -= va[read];
                sb -= vb[read];
                read = (read + 1) & mask;
            }
            // Both rings start at the same indices and see the same drop and n in every segment,
            // so one index serves the pair.
            ra.readIndex = rb.readIndex = read;
            // Subtracting rounded squares can leave a slightly negative sum, and a mean square
            // below zero is clamped to zero.
            if (sa < 0.0)
                sa = 0.0;
            if (sb < 0.0)
                sb = 0.0;

            const float* const ina = channels[ch] + offset;
            const float* const inb = channels[ch + 1] + offset;
            int32_t write = ra.writeIndex;
            for (int32_t i = 0; i < n; ++i)
            {
                const double xa = double (ina[i]);
                const double xb = double (inb[i]);
                const double a = xa * xa;
                const double b = xb * xb;
                va[write] = a;
                vb[write] = b;
                sa += a;
                sb += b;
                write = (write + 1) & mask;
            }
            ra.lastWritten = rb.lastWritten = (write - 1) & mask;
            ra.writeIndex = rb.writeIndex = write;
            sums[ch] = sa;
            sums[ch + 1] = sb;
        }

    // Finishes the odd last channel in mean-square mode, and every channel in the other modes,
    // which skip the paired loop.
    for (; ch < numChannels; ++ch)
    {
        Ring& ring = rings[ch];
        double* const values = ring.values;
        const int32_t mask = ring.mask;
        double sum = sums[ch];

        // Oldest values leave first, then the new ones enter: the order the sums are
        // defined by, so every reading is reproducible from the input alone.
        int32_t read = ring.readIndex;
        for (int32_t i = 0; i < drop; ++i)
        {
            sum -= values[read];
            read = (read + 1) & mask;
        }
        ring.readIndex = read;

        // Only mean-square sums are clamped; in mean and sum modes a negative total is kept as it
        // is.
        if (squares && sum < 0.0)
            sum = 0.0;

        const float* const in = channels[ch] + offset;
        int32_t write = ring.writeIndex;
        if (squares)
        {
            for (int32_t i = 0; i < n; ++i)
            {
                const double x = double (in[i]);
                const double v = x * x;
                values[write] = v;
                sum += v;
                write = (write + 1) & mask;
            }
        }
        else
        {
            for (int32_t i = 0; i < n; ++i)
            {
                const double v = double (in[i]);
                values[write] = v;
                sum += v;
                write = (write + 1) & mask;
            }
        }
        ring.lastWritten = (write - 1) & mask;
        ring.writeIndex = write;
        sums[ch] = sum;
    }

    // filled grows up to the window and then stays there.
    filled = std::min (total, windowLength);
}

float CMovingWindowIntegrator::getMean (int32_t channel) const
{
    if (filled == 0 || channel < 0 || channel >= numChannels)
        return 0.0f;
    // Example: window 4 with 2 values summing to 0.5 reads 0.25 in modes 0 and 1, and 0.5 in mode
    // 2.
    const double value = mode >= modeSum ? sums[channel] : sums[channel] / double (filled);
    // This test also turns negative means of mode 0 into 0.
    if (value < double (FLT_MIN))
        return 0.0f;
    return float (value);
}

void CMovingWindowIntegrator::reset()
{
    // With filled back at 0, getMean reads 0 until new samples arrive. All indices return to 0
    // together, so the rings stay in step.
    filled = 0;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        sums[ch] = 0.0;
        Ring& ring = rings[ch];
        ring.readIndex = ring.writeIndex = ring.lastWritten = 0;
        std::memset (ring.values, 0, sizeof (double) * size_t (ring.size));
    }
}

} // namespace qMetering
