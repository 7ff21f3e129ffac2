/*
 * Puts two meters behind the loudness-normalisation interface: a 400 ms block-gated meter that
 * also gives the integrated loudness and the gain search, and a 3000 ms meter for short-term
 * loudness and loudness range. When both can use the same step grid, CreateInstance hooks them to
 * one CKWeightedSteps front end. That front end filters once and hands each step's channel
 * energies to both meters through the static takeStep; otherwise each meter filters its own input.
 * With the shared front end, pending resets of either meter run together at the start of the next
 * process call, so the grid restarts for both. The integrated loudness keeps running sums and
 * per-block prefixes between calls, so repeated reads walk only new or affected blocks.
 */
#include "dsp/LoudnessEBUR128Normalize.h"

#include "dsp/DspAllocation.h"
#include "dsp/Metering.h"
#include "dsp/ResultCodes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace qMetering
{

CIntegratedLoudnessMeterAndNormalizer::~CIntegratedLoudnessMeterAndNormalizer() = default;

// A block passes the absolute gate when its power is strictly above pAbs, and counts in the result
// when it is also strictly above pRel. pRel is the power of the first-pass loudness plus
// relativeGate.
float CIntegratedLoudnessMeterAndNormalizer::getIntegratedLoudness()
{
    const int32_t n = getNumBlocks();
    if (n == 0)
        return kLoudnessSilence;
    const float pAbs = loudnessToPower (absoluteGate);
    if (std::isnan (pAbs))
        return kLoudnessNoBlockPassed; // no block compares above a NaN gate
    const float* const store = getBlockStore();

    // The cache is discarded when setGates asked for it (scanned is -1), when the store's
    // generation has moved on, or when the store now holds fewer blocks than were scanned. The
    // prefix arrays then restart with one entry, the empty prefix.
    if (scanned < 0 || scannedGeneration != getStoreGeneration() || n < scanned)
    {
        scanned = 0;
        scannedGeneration = getStoreGeneration();
        absoluteSum = 0.0f;
        absoluteCount = 0;
        relativeScanned = 0;
        relativePrefixSum.assign (1, 0.0f);
        relativePrefixCount.assign (1, 0);
        index.clear();
    }

    // First pass (both gates the absolute one), continued in block order.
    for (; scanned < n; ++scanned)
    {
        const float v = store[scanned];
        if (v > pAbs && v > pAbs)
        {
            absoluteSum += v;
            ++absoluteCount;
        }
    }
    // With no block above the absolute gate, the relative threshold is taken from the absolute
    // gate itself.
    const float first = absoluteCount != 0 ? powerToLoudness (absoluteSum / float (absoluteCount)) : absoluteGate;

    // Second pass: a block counts when above the relative threshold and the absolute gate.
    const float pRel = loudnessToPower (first + relativeGate);
    // A NaN never compares equal, so a NaN old or new threshold always enters here, and then from
    // stays 0 and the second pass is redone from block 0.
    if (relativeScanned > 0 && ! (pRel == relativeThreshold))
    {
        int32_t from = 0;
        if (! std::isnan (pRel) && ! std::isnan (relativeThreshold))
        {
            // Only blocks between the old and the new threshold change their decision; the
            // prefix before the first of them is what a full walk would compute again.
            const float lo = std::max (std::min (pRel, relativeThreshold), pAbs);
            // Example: old threshold 2.0, new 3.0 and pAbs 1.0 give lo 2.0 and hi 3.0. Only blocks
            // between them can switch; if no scanned block does, the walk resumes at
            // relativeScanned.
            const float hi = std::max (pRel, relativeThreshold);
            from = relativeScanned;
            if (lo < hi)
            {
                index.update (*this);
                const int32_t firstChanged = index.firstIndexInRange (lo, hi);
                if (firstChanged >= 0 && firstChanged < relativeScanned)
                    from = firstChanged;
            }
        }
        relativeScanned = from;
    }
    relativeThreshold = pRel;

    // Entry k+1 holds the sum and count of passing blocks among 0..k, so both arrays need n+1
    // entries before the walk writes index n.
    if (relativePrefixSum.size() < size_t (n) + 1)
    {
        relativePrefixSum.resize (size_t (n) + 1);
        relativePrefixCount.resize (size_t (n) + 1);
    }
    // Resuming from a stored prefix keeps the float additions in the same order as a walk from
    // block 0.
    float sum = relativePrefixSum[size_t (relativeScanned)];
    int32_t count = relativePrefixCount[size_t (relativeScanned)];
    for (int32_t k = relativeScanned; k < n; ++k)
    {
        const float v = store[k];
        if (v > pRel && v > pAbs)
        {
            sum += v;
            ++count;
        }
        relativePrefixSum[size_t (k) + 1] = sum;
        relativePrefixCount[size_t (k) + 1] = count;
    }
    relativeScanned = n;
    if (count == 0)
        return kLoudnessNoBlockPassed;
    return powerToLoudness (sum / float (count));
}

float CIntegratedLoudnessMeterAndNormalizer::getGainForTargetLoudness (float target)
{
    if (getNumBlocks() == 0 || isEnabled())
        return 1.0f;

    const float pAbs = loudnessToPower (absoluteGate);
    const float pT = loudnessToPower (target);
    auto finiteOrUnity = [] (float gain) { return std::isfinite (gain) ? gain : 1.0f; };

    // With the absolute gate at zero power, a positive gain moves no block across it and the
    // relative gate follows the mean. The kept set is then the same at any gain, and only the
    // power ratio matters.
    if (pAbs == 0.0f)
        return finiteOrUnity (std::sqrt (pT / loudnessToPower (getIntegratedLoudness())));

    // NaN blocks pass no gate of the integrated loudness, so they take no part here either
    // (and would leave the sort without an order).
    std::vector<float> v;
    v.reserve (size_t (getNumBlocks()));
    const float* const store = getBlockStore();
    for (int32_t k = 0; k < getNumBlocks(); ++k)
        if (! std::isnan (store[k]))
            v.push_back (store[k]);
    const int32_t n = int32_t (v.size());
    if (n == 0)
        return 1.0f;
    // Ascending order lets candidate i be the quietest block still counted. S is the sum of
    // v[i..n-1] (prev removes v[i-1]), and Sj is the sum of v[j..n-1].
    std::sort (v.begin(), v.end());
    float total = 0.0f;
    for (const float x : v)
        total += x;

    float Sj = total;
    int32_t j = 0;
    // A target at or above FLT_MAX skips the search and matches the mean of every non-NaN block.
    if (target < FLT_MAX)
    {
        float S = total;
        float prev = 0.0f;
        for (int32_t i = 0; i < n; ++i)
        {
            S = S - prev;
            // g is the gain that puts block i exactly at the fixed absolute gate. Lr is the
            // loudness of the mean of blocks i..n-1 scaled by g, and pR is the relative threshold
            // that follows from it.
            const float g = pAbs / v[size_t (i)];
            const float Lr = powerToLoudness (g * S / float (n - i));
            const float pR = loudnessToPower (Lr + relativeGate);
            // j never moves back: each block whose scaled power is under pR leaves Sj for good.
            while (j < n && pR > g * v[size_t (j)])
            {
                Sj = Sj - v[size_t (j)];
                ++j;
            }
            const float Lg = powerToLoudness (g * Sj / float (n - j));
            prev = v[size_t (i)];
            // The search stops at the first candidate whose gated loudness at gain g is not above
            // the target, and the j reached then fixes the kept blocks.
            if (! (Lg > target))
                break;
        }
    }
    // A relative gate of 0 LU or above can keep no block at all: there is no mean to match.
    if (j >= n)
        return 1.0f;
    // Power goes with the square of amplitude, so the factor is the square root of target power
    // over the kept blocks' mean power: a power ratio of 4 gives 2.0.
    return finiteOrUnity (std::sqrt (pT / (Sj / float (n - j))));
}

// ---------------------------------------------------------------------------------------

CLoudnessEBUR128Normalize::~CLoudnessEBUR128Normalize() = default;

// Storage comes from dspAllocate and returns through dspFree. Deleting through the interface
// pointer reaches this operator delete by way of the virtual destructor.
void* CLoudnessEBUR128Normalize::operator new (std::size_t size)
{
    return dspAllocate (int32_t (size), 16);
}

void CLoudnessEBUR128Normalize::operator delete (void* pointer) noexcept
{
    dspFree (pointer);
}

void CLoudnessEBUR128Normalize::setChannelTypes (const int32_t* types)
{
    integratedMeter.setChannelTypes (types);
    rangeMeter.setChannelTypes (types);
}

void CLoudnessEBUR128Normalize::shareFrontEnd (int32_t sampleRate, int32_t numChannels)
{
    // Both meters must accept the integrated meter's largest grid step, because the front end
    // produces one series of step energies at that step for both.
    const int32_t step = integratedMeter.getMaximumGridStep();
    if (! integratedMeter.canShareSteps (step) || ! rangeMeter.canShareSteps (step))
    {
        stopSharingFrontEnd(); // each meter on its own, with its rings
        return;
    }
    // The noise of the momentary meter's engine: the same values its own filter would add.
    const auto* engine = dynamic_cast<const CMetering*> (integratedMeter.getEngineMeter());
    // The front end's history covers the longer of the two windows. When the engine is not a
    // CMetering, it gets a null noise table.
    front.init (sampleRate, numChannels, step, std::max (integratedMeter.getWindowLength(), rangeMeter.getWindowLength()),
                engine != nullptr ? engine->getNoiseTable() : nullptr);
    // A front end that fails to get ready is torn down, and each meter keeps processing on its
    // own.
    if (! front.isReady())
    {
        stopSharingFrontEnd();
        return;
    }
    integratedMeter.attachFront (&front);
    rangeMeter.attachFront (&front);
}

void CLoudnessEBUR128Normalize::stopSharingFrontEnd()
{
    integratedMeter.attachFront (nullptr);
    rangeMeter.attachFront (nullptr);
    front.clear();
}

// Passed to the front end with this as self. Each step's energies go to the integrated meter
// first, then to the range meter.
void CLoudnessEBUR128Normalize::takeStep (void* self, const double* energies)
{
    auto* normalizer = static_cast<CLoudnessEBUR128Normalize*> (self);
    normalizer->integratedMeter.takeStep (energies);
    normalizer->rangeMeter.takeStep (energies);
}

void CLoudnessEBUR128Normalize::process (const float* const* channels, int32_t numSamples)
{
    // Without the shared front end, each meter does its own filtering, refusals and reset
    // handling.
    if (! front.isReady())
    {
        integratedMeter.process (channels, numSamples);
        rangeMeter.process (channels, numSamples);
        return;
    }
    // The refusals of the meters' own process.
    if (numSamples < 0 || numSamples > maxBlockSize || (numSamples > 0 && channels == nullptr))
        return;
    // The step grid restarts with a reset, so a reset of either meter restarts both.
    if (integratedMeter.isResetRequested() || rangeMeter.isResetRequested())
    {
        // Both pending resets run and the front end restarts before new samples reach it, so both
        // meters step on the same fresh grid.
        integratedMeter.performRequestedReset();
        rangeMeter.performRequestedReset();
        front.restart();
    }
    front.process (channels, numSamples, &CLoudnessEBUR128Normalize::takeStep, this);
}

float CLoudnessEBUR128Normalize::getMomentaryLoudness() { return integratedMeter.getWindowedLoudness(); }
float CLoudnessEBUR128Normalize::getShortTermLoudness() { return rangeMeter.getWindowedLoudness(); }
float CLoudnessEBUR128Normalize::getMaxMomentaryLoudness() { return integratedMeter.getMaxBlockLoudness(); }
float CLoudnessEBUR128Normalize::getMaxShortTermLoudness() { return rangeMeter.getMaxBlockLoudness(); }
float CLoudnessEBUR128Normalize::getIntegratedLoudness() { return integratedMeter.getIntegratedLoudness(); }

float CLoudnessEBUR128Normalize::getLoudnessRange()
{
    float low = 0.0f, high = 0.0f;
    // The low and high ends are filled and then dropped; only the range is returned.
    return getLoudnessRange (low, high);
}

float CLoudnessEBUR128Normalize::getLoudnessRange (float& low, float& high)
{
    return rangeMeter.getLoudnessRange (low, high);
}

bool CLoudnessEBUR128Normalize::isEnabled() { return integratedMeter.isEnabled(); }

void CLoudnessEBUR128Normalize::requestReset()
{
    integratedMeter.requestReset();
    rangeMeter.requestReset();
}

void CLoudnessEBUR128Normalize::disable()
{
    integratedMeter.setEnabled (false);
    rangeMeter.setEnabled (false);
}

void CLoudnessEBUR128Normalize::enable()
{
    integratedMeter.setEnabled (true);
    rangeMeter.setEnabled (true);
}

void CLoudnessEBUR128Normalize::resetNow()
{
    integratedMeter.resetNow();
    rangeMeter.resetNow();
    front.restart(); // the windowed readings start from nothing at once
}

float CLoudnessEBUR128Normalize::getGainForTargetLoudness (float targetLufs)
{
    return integratedMeter.getGainForTargetLoudness (targetLufs);
}

} // namespace qMetering

// ---------------------------------------------------------------------------------------

int32_t CLoudnessNormalizeIf::CreateInstance (CLoudnessNormalizeIf** instance, int32_t sampleRate, int32_t numChannels,
                                              uint64_t maxNumSamples, int32_t maxBlockSize, float absoluteGate,
                                              float relativeGate, float lraRelativeGate)
{
    // Only zero sizes and rates are refused here; other values are left to the meters' init.
    if (instance == nullptr || sampleRate == 0 || numChannels == 0 || maxNumSamples == 0 || maxBlockSize == 0)
        return dspResult::invalidArgument;

    // operator new releases the memory itself when a constructor throws.
    std::unique_ptr<qMetering::CLoudnessEBUR128Normalize> object (new qMetering::CLoudnessEBUR128Normalize());
    // The gates and the shared-front plan go in before init, and setGates also marks the
    // gated-loudness cache for a fresh start.
    object->integratedMeter.setGates (absoluteGate, relativeGate);
    object->integratedMeter.planSharedFront();
    object->rangeMeter.planSharedFront();
    // A 100 ms hop on 400 ms blocks gives an overlap of 0.75.
    const float overlap = 1.0f - 100.0f / 400.0f;
    // The range meter is set up only after the integrated one succeeds. It gets the absolute gate,
    // the range relative gate, a 3000 ms window and a 100 ms hop.
    int32_t result = object->integratedMeter.init (sampleRate, numChannels, maxNumSamples, maxBlockSize, 400.0f, overlap);
    if (result == dspResult::success)
        result = object->rangeMeter.init (sampleRate, numChannels, maxNumSamples, maxBlockSize, absoluteGate,
                                          lraRelativeGate, 3000.0f, 100.0f);
    // On failure, the unique_ptr frees the object through the class's operator delete and the
    // caller gets a null pointer.
    if (result != dspResult::success)
    {
        *instance = nullptr;
        return result;
    }
    // maxBlockSize is set before the front end is shared, because the shared path of process
    // refuses blocks larger than it.
    object->maxBlockSize = maxBlockSize;
    object->shareFrontEnd (sampleRate, numChannels);
    *instance = object.release();
    return dspResult::success;
}

int32_t CLoudnessNormalizeIf::DestroyInstance (CLoudnessNormalizeIf** instance)
{
    // A null argument or a null instance still returns success. Clearing the pointer makes a
    // second call do nothing.
    if (instance != nullptr && *instance != nullptr)
    {
        delete *instance;
        *instance = nullptr;
    }
    return dspResult::success;
}
