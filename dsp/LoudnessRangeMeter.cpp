/*
 * Computes the loudness range from the block powers kept by the integrated-loudness base. A first
 * pass averages the blocks above the absolute gate to place the relative gate. The 10th and 95th
 * percentiles of the blocks above both gates then give low and high. getLoudnessRangeByScan redoes
 * both passes and a sort on every call, while getLoudnessRange keeps its first-pass sum between
 * calls and takes ranks from a CBlockPowerIndex. init must run first, as it sets the gates and
 * marks the running sum stale.
 */
#include "dsp/LoudnessRangeMeter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qMetering
{

CLoudnessRangeMeter::~CLoudnessRangeMeter() = default;

int32_t CLoudnessRangeMeter::init (int32_t sampleRate, int32_t channelCount, uint64_t maxNumSamples, int32_t maxBlockSize,
                                   float absoluteGate_, float relativeGate_, float windowMs, float hopMs)
{
    absoluteGate = absoluteGate_;
    relativeGate = relativeGate_;
    // Example: a 3000 ms window every 100 ms gives overlap 1 - 100/3000, about 0.9667; the base
    // receives the overlap, not the hop.
    const float overlap = 1.0f - hopMs / windowMs;
    // -1 makes the next getLoudnessRange restart its running sum from block 0.
    scanned = -1;
    return CIntegratedLoudnessMeter::init (sampleRate, channelCount, maxNumSamples, maxBlockSize, windowMs, overlap);
}

float CLoudnessRangeMeter::getLoudnessRangeByScan (float& low, float& high) const
{
    const int32_t n = getNumBlocks();
    const float* const store = getBlockStore();
    const float pAbs = loudnessToPower (absoluteGate);
    float sum = 0.0f;
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k)
        if (store[k] > pAbs)
        {
            sum += store[k];
            ++count;
        }
    // With no block above the absolute gate, the relative gate is placed from the absolute gate
    // itself.
    const float integrated = count != 0 ? powerToLoudness (sum / float (count)) : absoluteGate;
    if (n == 0)
    {
        low = high = kLoudnessSilence;
        return kLoudnessSilence;
    }
    const float pRel = loudnessToPower (integrated + relativeGate);
    std::vector<float> kept;
    kept.reserve (size_t (n));
    // Both gates: a block must also clear the absolute gate, or a quiet programme would rank
    // blocks far below -70 LUFS.
    for (int32_t k = 0; k < n; ++k)
        if (store[k] > pRel && store[k] > pAbs)
            kept.push_back (store[k]);
    if (kept.empty())
    {
        low = high = kLoudnessSilence;
        return kLoudnessSilence;
    }
    std::sort (kept.begin(), kept.end());
    const int64_t m = int64_t (kept.size());
    // Percentiles are taken by rank in the ascending list: for 20 blocks low is kept[2] and high
    // is kept[19], the largest; for one block both are kept[0] and the range is 0.
    low = powerToLoudness (kept[size_t (m / 10)]);
    high = powerToLoudness (kept[size_t ((19 * m) / 20)]);
    return high - low;
}

float CLoudnessRangeMeter::getLoudnessRange (float& low, float& high)
{
    const int32_t n = getNumBlocks();
    const float* const store = getBlockStore();
    const float pAbs = loudnessToPower (absoluteGate);

    // Restart the running sum after init, when the store generation differs from the one summed,
    // or when the store holds fewer blocks than were summed.
    if (scanned < 0 || scannedGeneration != getStoreGeneration() || n < scanned)
    {
        scanned = 0;
        scannedGeneration = getStoreGeneration();
        absoluteSum = 0.0f;
        absoluteCount = 0;
    }
    // The first pass in block order, continued where the last call stopped: the same
    // additions in the same order as a walk of the whole store.
    for (; scanned < n; ++scanned)
        if (store[scanned] > pAbs)
        {
            absoluteSum += store[scanned];
            ++absoluteCount;
        }
    const float integrated = absoluteCount != 0 ? powerToLoudness (absoluteSum / float (absoluteCount)) : absoluteGate;
    if (n == 0)
    {
        low = high = kLoudnessSilence;
        return kLoudnessSilence;
    }

    index.update (*this);
    const float pRel = loudnessToPower (integrated + relativeGate);
    // Blocks above both gates are those above the larger threshold (none when it is NaN).
    const float threshold = std::isnan (pRel) || std::isnan (pAbs) ? pRel + pAbs : std::max (pRel, pAbs);
    const int32_t m = index.countAbove (threshold);
    if (m == 0)
    {
        low = high = kLoudnessSilence;
        return kLoudnessSilence;
    }
    // The m blocks above the threshold are the top m ranks, so ranks base to size - 1 are the kept
    // list in ascending order, and these indices match those of getLoudnessRangeByScan.
    const int32_t base = index.size() - m;
    low = powerToLoudness (index.kthSmallest (base + int32_t (int64_t (m) / 10)));
    high = powerToLoudness (index.kthSmallest (base + int32_t ((int64_t (19) * m) / 20)));
    return high - low;
}

} // namespace qMetering
