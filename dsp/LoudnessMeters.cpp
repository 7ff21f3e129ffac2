/*
 * Measures K-weighted loudness from planar float audio for momentary, short-term and block-gated
 * readings. CWindowedLoudnessMeter filters each chunk through the engine meter into a work buffer
 * and keeps a moving-window mean square per channel. CIntegratedLoudnessMeter splits its input so
 * that chunk ends fall on block boundaries, stores one weighted mean square per hop, and has
 * CFullWindowMaximum track the loudest full window on a finer grid. CKWeightedSteps can instead
 * filter once and report per-step energies through a sink, which a meter consumes with takeStep
 * after attachFront. CBlockPowerIndex keeps a power-ordered copy of a meter's block store and
 * rebuilds it whenever the store generation changes.
 */
#include "dsp/LoudnessMeters.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

#include <algorithm>
#include <initializer_list>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace qMetering
{

float powerToLoudness (float power)
{
    // 0.4342945 is 1/ln 10, so the log term is log10. Adding FLT_MIN keeps a power of 0 finite:
    // the result is about -380 rather than minus infinity.
    return std::log (power + FLT_MIN) * 0.4342945f * 10.0f + (-0.691f);
}

float loudnessToPower (float loudness)
{
    // 2.3025851 is ln 10, so this inverts powerToLoudness except for the FLT_MIN offset. For
    // example, -70 LUFS maps to exp(-6.9309 * 2.3025851), about 9.8e-8.
    return std::exp (((loudness + 0.691f) / 10.0f) * 2.3025851f);
}

// Formed at static initialisation from the same function, so a silent meter reads exactly this
// value and comparisons against it match bit for bit.
const float kLoudnessSilence = powerToLoudness (0.0f);

namespace
{
// Rings of doubles are allocated with a signed 32-bit byte count; 2^24 samples is over five
// minutes at 48 kHz, far beyond any loudness window.
constexpr double kLongestWindow = double (1 << 24);

// Four partial sums: this energy is our own (only the maximum reads it), so the order of
// additions is free and the loop need not wait on one chain.
double sumOfSquares (const float* x, int32_t n)
{
    // Example: with n = 6, samples 0..3 go through the unrolled loop and samples 4 and 5 go into
    // a0 in the tail loop.
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
        a0 += x0 * x0;
        a1 += x1 * x1;
        a2 += x2 * x2;
        a3 += x3 * x3;
    }
    for (; i < n; ++i)
    {
        const double v = x[i];
        a0 += v * v;
    }
    // Adding the sums in pairs keeps the two halves independent until the end.
    return (a0 + a1) + (a2 + a3);
}
} // namespace

int32_t loudnessWindowLength (int32_t sampleRate, float windowMs)
{
    // The product is formed in float and only then widened. Example: 48000 Hz and 400 ms give
    // 19200.5, which is truncated to 19200.
    const double length = double (float (sampleRate) * windowMs) / 1000.0 + 0.5;
    // Written as a negated comparison so that NaN and negative lengths return 0, as lengths below
    // one sample do.
    if (! (length >= 1.0))
        return 0;
    // Anything above 2^24 samples is reported as -1, which the windowed meter turns into an
    // invalid sample rate.
    if (length > kLongestWindow)
        return -1;
    return int32_t (length);
}

// ---------------------------------------------------------------------------------------

CAbstractLoudnessMeter::~CAbstractLoudnessMeter()
{
    releaseBase();
}

// Called from init paths and from the destructor, so it must be safe to call repeatedly; it nulls
// what it frees.
void CAbstractLoudnessMeter::releaseBase()
{
    if (meter != nullptr)
        CMeteringIf::DestroyInstance (&meter);
    dspFree (channelWeights);
    channelWeights = nullptr;
}

int32_t CAbstractLoudnessMeter::init (int32_t sampleRate_, int32_t numChannels_, int32_t maxBlockSize_)
{
    // The arguments are validated before anything is released, so a refused call leaves a
    // previously initialised meter intact.
    if (numChannels_ > kMaxLoudnessChannels || numChannels_ < 1)
        return dspResult::invalidChannelCount;
    if (maxBlockSize_ < 1)
        return dspResult::invalidArgument;

    initVectorFunctions (-1);
    releaseBase();
    sampleRate = sampleRate_;
    numChannels = numChannels_;
    maxBlockSize = maxBlockSize_;

    // Default weights: the first three channels count 1.0 and the rest use the surround weight.
    // With six or more channels, index 3 is then zeroed, so 5.1 gives 1, 1, 1, 0, 1.41, 1.41.
    channelWeights = static_cast<float*> (dspAllocate (int32_t (sizeof (float)) * numChannels, 8));
    for (int32_t ch = 0; ch < numChannels; ++ch)
        channelWeights[ch] = ch < 3 ? 1.0f : kSurroundChannelWeight;
    if (numChannels >= 6)
        channelWeights[3] = 0.0f; // the LFE of the common 5.1 order

    // On failure the channel weights stay allocated while meter is null; the windowed meter's
    // process checks meter first and does nothing.
    if (CMeteringIf::CreateInstance (&meter, sampleRate, numChannels, CMeteringIf::typeLeq1770) != dspResult::success)
    {
        meter = nullptr;
        return dspResult::creationFailed;
    }
    meter->setAntiDenormal (true);
    // The work buffer holds maxBlockSize samples per channel, which is why every process call
    // refuses larger blocks.
    filtered.init (numChannels, maxBlockSize, true);
    return dspResult::success;
}

// types must hold numChannels entries. Values other than surround and excluded give 1.0, including
// index 3, which init had zeroed.
void CAbstractLoudnessMeter::setChannelTypes (const int32_t* types)
{
    if (types == nullptr || channelWeights == nullptr)
        return;
    for (int32_t ch = 0; ch < numChannels; ++ch)
        channelWeights[ch] = types[ch] == channelTypeSurround ? kSurroundChannelWeight
            : types[ch] == channelTypeExcluded                ? 0.0f
                                                              : 1.0f;
}

// ---------------------------------------------------------------------------------------

CWindowedLoudnessMeter::~CWindowedLoudnessMeter() = default;

int32_t CWindowedLoudnessMeter::init (int32_t sampleRate_, int32_t numChannels_, int32_t maxBlockSize_, float windowMs)
{
    // Everything is dropped first, so an init that fails below leaves no integrator and a window
    // length of 0.
    integrator.reset();
    windowLength = 0;
    releaseBase();

    // The window is checked before the engine meter is made, so an unusable rate is
    // reported as a window of no samples rather than as an engine failure.
    if (numChannels_ > kMaxLoudnessChannels || numChannels_ < 1)
        return dspResult::invalidChannelCount;
    const int32_t length = loudnessWindowLength (sampleRate_, windowMs);
    if (length < 0)
        return dspResult::invalidSampleRate;
    if (length == 0)
        return dspResult::invalidArgument;

    // Repeats the channel check and adds the block-size check. Its codes are passed through
    // unchanged.
    if (const int32_t result = CAbstractLoudnessMeter::init (sampleRate_, numChannels_, maxBlockSize_);
        result != dspResult::success)
        return result;

    windowLength = length;
    // When a shared front end is planned, no per-sample rings are made; attachFront(nullptr) or
    // ensureIntegrator creates them later.
    if (integratorWanted)
        integrator = std::make_unique<CMovingWindowIntegrator> (CMovingWindowIntegrator::modeMeanSquare, length, numChannels);
    return dspResult::success;
}

float CWindowedLoudnessMeter::getWeightedMeanSquare() const
{
    // Reads 0 (silence after conversion) until the integrator has seen at least one sample.
    if (channelWeights == nullptr || integrator == nullptr || integrator->getNumFilled() == 0)
        return 0.0f;
    double sum = 0.0;
    for (int32_t ch = 0; ch < numChannels; ++ch)
        sum += double (channelWeights[ch]) * double (integrator->getMean (ch));
    // Flushing tiny sums to 0 makes near-silence read exactly kLoudnessSilence instead of a
    // denormal-driven value.
    if (sum < double (FLT_MIN))
        return 0.0f;
    return float (sum);
}

void CWindowedLoudnessMeter::process (const float* const* channels, int32_t numFrames)
{
    // Without an integrator, for example while a shared front end feeds the meter, nothing is
    // filtered and the work buffer keeps its previous content.
    if (meter == nullptr || integrator == nullptr || numFrames <= 0 || numFrames > maxBlockSize)
        return;
    meter->preprocessPlanar (channels, filtered.channels, numFrames);
    integrator->process (filtered.channels, numFrames);
}

void CWindowedLoudnessMeter::ensureIntegrator (int32_t lengthInSamples)
{
    // Only creates the integrator when it is missing, so an existing integrator and its content
    // are kept.
    if (integrator == nullptr && numChannels > 0 && lengthInSamples > 0)
        integrator = std::make_unique<CMovingWindowIntegrator> (CMovingWindowIntegrator::modeMeanSquare, lengthInSamples,
                                                                numChannels);
}

void CWindowedLoudnessMeter::resetEngineHold()
{
    if (meter != nullptr)
        meter->reset (1);
}

// ---------------------------------------------------------------------------------------

CFullWindowMaximum::~CFullWindowMaximum()
{
    release();
}

void CFullWindowMaximum::release()
{
    // Also runs from the destructor and at the start of init, and leaves step at 0 so getStep
    // reports no grid.
    dspFree (stepEnergies);
    dspFree (partial);
    dspFree (windowSums);
    stepEnergies = partial = windowSums = nullptr;
    step = stepsPerWindow = windowLength = numChannels = 0;
}

void CFullWindowMaximum::init (int32_t sampleRate, int32_t windowLength_, int32_t numChannels_)
{
    release();
    if (windowLength_ < 1 || numChannels_ < 1)
        return;

    // The grid step divides the window, so a window is a whole number of steps; at 48 kHz
    // it is 240 samples (5 ms) for both the 400 ms and the 3000 ms window.
    const int32_t longest = std::max<int32_t> (1, int32_t (double (sampleRate) * 0.005));
    int32_t s = std::min (longest, windowLength_);
    while (windowLength_ % s != 0)
        --s;

    // The ring holds one double per channel per step, laid out channel by channel.
    const int64_t ringEntries = int64_t (windowLength_ / s) * numChannels_;
    // The size check throws before allocating; release already ran, so the object is left empty,
    // as the catch below also ensures.
    if (ringEntries * int64_t (sizeof (double)) > INT32_MAX)
        throw std::bad_alloc();
    try
    {
        stepEnergies = static_cast<double*> (dspAllocate (int32_t (ringEntries * int64_t (sizeof (double))), 8));
        partial = static_cast<double*> (dspAllocate (int32_t (sizeof (double)) * numChannels_, 8));
        windowSums = static_cast<double*> (dspAllocate (int32_t (sizeof (double)) * numChannels_, 8));
    }
    catch (...)
    {
        release();
        throw;
    }
    // The sizes are set only after every allocation succeeded, so a throwing init never leaves
    // sizes that point past buffers.
    step = s;
    windowLength = windowLength_;
    stepsPerWindow = windowLength_ / s;
    numChannels = numChannels_;
    reset();
}

void CFullWindowMaximum::reset()
{
    if (stepEnergies == nullptr)
        return;
    // Clearing the ring and the running sums together keeps windowSums equal to the sum of the
    // ring.
    std::memset (stepEnergies, 0, sizeof (double) * size_t (stepsPerWindow) * size_t (numChannels));
    std::memset (partial, 0, sizeof (double) * size_t (numChannels));
    std::memset (windowSums, 0, sizeof (double) * size_t (numChannels));
    ringPos = stepsDone = posInStep = stepsSinceResync = 0;
}

float CFullWindowMaximum::process (const float* const* filtered, int32_t n, const float* weights)
{
    // -1 marks that no full window ended inside this call; any real value is at least 0.
    float best = -1.0f;
    if (stepEnergies == nullptr)
        return best;
    int32_t pos = 0;
    while (pos < n)
    {
        // A step can span calls: posInStep carries the samples already summed. Example: step 240,
        // posInStep 200 and n = 100 finish the step with 40 samples and start the next with 60.
        const int32_t take = std::min (step - posInStep, n - pos);
        for (int32_t ch = 0; ch < numChannels; ++ch)
            partial[ch] += sumOfSquares (filtered[ch] + pos, take);
        posInStep += take;
        pos += take;
        if (posInStep == step)
        {
            const float value = completeStep (weights);
            // NaN never wins (the comparison is false), as with the stored blocks.
            if (value > best)
                best = value;
        }
    }
    return best;
}

float CFullWindowMaximum::pushStep (const double* energies, const float* weights)
{
    if (stepEnergies == nullptr)
        return -1.0f;
    // Overwrites, rather than adds to, any step that process had partly summed; the meter is meant
    // to be fed by one path only.
    for (int32_t ch = 0; ch < numChannels; ++ch)
        partial[ch] = energies[ch];
    posInStep = step;
    return completeStep (weights);
}

float CFullWindowMaximum::filledWindowValue (const float* weights) const
{
    if (stepEnergies == nullptr || stepsDone == 0)
        return 0.0f;
    // Divides by the samples actually held, so a ring with 10 steps of 240 averages over 2400
    // samples rather than the whole window.
    const double filled = double (stepsDone) * double (step);
    double sum = 0.0;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        const double mean = windowSums[ch] / filled;
        const float channelMean = mean < double (FLT_MIN) ? 0.0f : float (mean);
        sum += double (weights[ch]) * double (channelMean);
    }
    return sum < double (FLT_MIN) ? 0.0f : float (sum);
}

float CFullWindowMaximum::completeStep (const float* weights)
{
    // Resetting here covers both callers, so pushStep and process leave the next step empty.
    posInStep = 0;
    // The running sums are exact enough over any stream, yet a resync once per window keeps
    // a loud passage from leaving rounding residue in the quiet one that follows.
    const bool resync = ++stepsSinceResync >= stepsPerWindow;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        // Each channel's ring is contiguous, and ringPos is the oldest step, which is about to be
        // replaced.
        double* const ring = stepEnergies + size_t (ch) * size_t (stepsPerWindow);
        const double old = ring[ringPos];
        ring[ringPos] = partial[ch];
        partial[ch] = 0.0;
        if (resync)
        {
            double s = 0.0;
            for (int32_t k = 0; k < stepsPerWindow; ++k)
                s += ring[k];
            windowSums[ch] = s;
        }
        else
        {
            // Adds the new step and removes the one leaving the window. Rounding can push a
            // near-silent sum below zero, so it is clamped.
            const double s = (windowSums[ch] + ring[ringPos]) - old;
            windowSums[ch] = s < 0.0 ? 0.0 : s;
        }
    }
    if (resync)
        stepsSinceResync = 0;
    ringPos = ringPos + 1 == stepsPerWindow ? 0 : ringPos + 1;
    // stepsDone saturates at stepsPerWindow and so tells both callers whether the ring has covered
    // a whole window.
    if (stepsDone < stepsPerWindow)
        ++stepsDone;
    if (stepsDone < stepsPerWindow)
        return -1.0f;

    // The same formation as a stored block: per-channel mean as float, weighted sum in double.
    double sum = 0.0;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        // windowLength equals stepsPerWindow * step, so this is the mean over exactly one full
        // window.
        const double mean = windowSums[ch] / double (windowLength);
        const float channelMean = mean < double (FLT_MIN) ? 0.0f : float (mean);
        sum += double (weights[ch]) * double (channelMean);
    }
    return sum < double (FLT_MIN) ? 0.0f : float (sum);
}

// ---------------------------------------------------------------------------------------

CKWeightedSteps::~CKWeightedSteps()
{
    release();
}

void CKWeightedSteps::release()
{
    // Also reached from the destructor and from a failed init. Zeroing the sizes makes isReady and
    // process see an empty object.
    dspFree (filterState);
    dspFree (history);
    dspFree (energies);
    dspFree (inputs);
    dspFree (outputs);
    filterState = history = nullptr;
    energies = nullptr;
    inputs = nullptr;
    outputs = nullptr;
    numChannels = step = historyLength = 0;
}

void CKWeightedSteps::init (int32_t sampleRate, int32_t numChannels_, int32_t step_, int32_t historyLength_,
                            const float* noise)
{
    release();
    if (numChannels_ < 1 || step_ < 1 || historyLength_ < 1)
        return;
    // The largest buffer is checked in 64-bit before any allocation, since dspAllocate takes a
    // 32-bit byte count.
    const int64_t historyBytes = int64_t (historyLength_) * numChannels_ * int64_t (sizeof (float));
    if (historyBytes > INT32_MAX)
        throw std::bad_alloc();
    try
    {
        // Six state arrays of numChannels floats each, split in process as z1, z2, u1, u2, v1, v2.
        filterState = static_cast<float*> (dspAllocate (int32_t (sizeof (float)) * 6 * numChannels_, 16));
        history = static_cast<float*> (dspAllocate (int32_t (historyBytes), 32));
        energies = static_cast<double*> (dspAllocate (int32_t (sizeof (double)) * numChannels_, 16));
        inputs = static_cast<const float**> (dspAllocate (int32_t (sizeof (float*)) * numChannels_, 8));
        outputs = static_cast<float**> (dspAllocate (int32_t (sizeof (float*)) * numChannels_, 8));
    }
    catch (...)
    {
        release();
        throw;
    }
    coefficients = computeKWeightingCoefficients (sampleRate);
    // Filter memories start at zero only here; restart keeps them, so the filter runs on across
    // measurements.
    std::memset (filterState, 0, sizeof (float) * 6 * size_t (numChannels_));
    if (noise != nullptr)
        std::memcpy (noiseTable, noise, sizeof (noiseTable));
    else
        std::memset (noiseTable, 0, sizeof (noiseTable));
    numChannels = numChannels_;
    step = step_;
    historyLength = historyLength_;
    restart();
}

void CKWeightedSteps::restart()
{
    // Only the step sums and positions are cleared. The history keeps old samples, but
    // weightedMeanSquare reads no further back than seen.
    if (energies == nullptr)
        return;
    // The history is read only as far as samples were seen since the restart.
    std::memset (energies, 0, sizeof (double) * size_t (numChannels));
    writePos = 0;
    posInStep = 0;
    seen = 0;
}

void CKWeightedSteps::process (const float* const* channels, int32_t n, StepSink sink, void* context)
{
    if (energies == nullptr || n <= 0)
        return;
    // The kernel writes the filtered samples into the history and adds each channel's squares to
    // energies.
    const KWeightingEnergyKernel kernel = getKWeightingEnergyKernels().vectorised;
    const KWeightingState state { filterState, filterState + numChannels,
                                  filterState + 2 * numChannels, filterState + 3 * numChannels,
                                  filterState + 4 * numChannels, filterState + 5 * numChannels };
    int32_t done = 0;
    while (done < n)
    {
        // The chunk is cut at the step end, the input end and the ring end, so the kernel writes
        // contiguously and never past the history.
        const int32_t take = std::min ({ step - posInStep, n - done, historyLength - writePos });
        for (int32_t ch = 0; ch < numChannels; ++ch)
        {
            inputs[ch] = channels[ch] + done;
            outputs[ch] = history + size_t (ch) * size_t (historyLength) + size_t (writePos);
        }
        kernel (coefficients, state, inputs, outputs, numChannels, take, noiseTable, noisePos, energies);
        // The mask wraps the noise position correctly only because the table size is a power of
        // two.
        noisePos = (noisePos + take) & (kAntiDenormalNoiseSize - 1);
        writePos = writePos + take == historyLength ? 0 : writePos + take;
        posInStep += take;
        done += take;
        seen += take;
        // energies accumulates across calls until the step is complete, and is zeroed only after
        // the sink has read it.
        if (posInStep == step)
        {
            sink (context, energies);
            std::memset (energies, 0, sizeof (double) * size_t (numChannels));
            posInStep = 0;
        }
    }
}

float CKWeightedSteps::weightedMeanSquare (int32_t length, const float* weights) const
{
    if (energies == nullptr || weights == nullptr)
        return 0.0f;
    // The window is shortened to what was seen since the restart and to what the ring holds.
    // Example: 5000 samples seen with a 19200 window averages 5000 samples.
    const int32_t filled = int32_t (std::min<int64_t> ({ int64_t (length), seen, int64_t (historyLength) }));
    if (filled <= 0)
        return 0.0f;
    double sum = 0.0;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        const float* ring = history + size_t (ch) * size_t (historyLength);
        double squares = 0.0;
        // Steps back filled samples from the write position, wrapping. Example: historyLength
        // 144000, writePos 100 and filled 19200 start at 124900.
        int32_t pos = writePos - filled;
        if (pos < 0)
            pos += historyLength;
        for (int32_t i = 0; i < filled; ++i)
        {
            const double x = double (ring[pos]);
            squares += x * x;
            pos = pos + 1 == historyLength ? 0 : pos + 1;
        }
        const double mean = squares / double (filled);
        // Each channel mean is rounded to float before weighting, matching how
        // CWindowedLoudnessMeter and CFullWindowMaximum form their values.
        const float channelMean = mean < double (FLT_MIN) ? 0.0f : float (mean);
        sum += double (weights[ch]) * double (channelMean);
    }
    if (sum < double (FLT_MIN))
        return 0.0f;
    return float (sum);
}

// ---------------------------------------------------------------------------------------

CIntegratedLoudnessMeter::~CIntegratedLoudnessMeter()
{
    dspFree (blockStore);
    dspFree (channelPointers);
}

int32_t CIntegratedLoudnessMeter::init (int32_t sampleRate, int32_t numChannels_, uint64_t maxNumSamples,
                                        int32_t maxBlockSize, float windowMs, float overlap)
{
    // Freed first, so a failed init leaves channelPointers null, and process and canShareSteps
    // then refuse.
    dspFree (channelPointers);
    channelPointers = nullptr;

    if (const int32_t result = windowed.init (sampleRate, numChannels_, maxBlockSize, windowMs);
        result != dspResult::success)
        return result;

    numChannels = numChannels_;
    windowLength = windowed.getWindowLength();
    // Example: a 19200-sample window with overlap 0.75 gives 4800.5, so the hop is 4800. An
    // overlap of 1 or more gives a hop of 0, which is refused.
    const double hopLength = double (windowLength) * (1.0 - double (overlap)) + 0.5;
    hop = hopLength >= 1.0 && hopLength <= double (INT32_MAX) ? int32_t (hopLength) : 0;
    // The first block falls due once a whole window has been seen. After that, one block falls due
    // every hop.
    countdown = windowLength;
    maxBlockLoudness = kLoudnessSilence;
    // A second init starts a new measurement: the old count could exceed the new store.
    numBlocks = 0;
    resetRequested = false;
    if (hop == 0)
        return dspResult::invalidArgument;

    channelPointers = static_cast<const float**> (dspAllocate (int32_t (sizeof (float*)) * numChannels, 8));
    std::memset (channelPointers, 0, sizeof (float*) * size_t (numChannels));
    // Can throw std::bad_alloc. The grid is made before the store so that canShareSteps and the
    // maximum can use it even when no block is stored.
    fullWindowMax.init (sampleRate, windowLength, numChannels);

    dspFree (blockStore);
    blockStore = nullptr;
    capacity = 0;
    // A new store invalidates any CBlockPowerIndex built from the old one.
    ++storeGeneration;
    if (uint64_t (windowLength) > maxNumSamples)
        return dspResult::success; // the meter never stores a block

    // The store's byte count is a signed 32-bit value; more blocks than that are dropped as
    // any block beyond the capacity is.
    constexpr uint64_t largestCapacity = uint64_t (INT32_MAX) / sizeof (float);
    // Example: one second at 48 kHz with window 19200 and hop 4800 gives (48000 - 19200) / 4800 +
    // 1 = 7 blocks.
    const uint64_t blocks = (maxNumSamples - uint64_t (windowLength)) / uint64_t (hop) + 1;
    // With capacity 0, blocks and the maximum are never updated, since both are guarded by
    // numBlocks < capacity.
    capacity = int32_t (std::min (blocks, largestCapacity));
    // Entries from numBlocks on are never read, so the store is not cleared: pages of a
    // 24-hour store that a short programme never reaches stay untouched.
    blockStore = static_cast<float*> (dspAllocate (int32_t (sizeof (float)) * capacity, 8));
    return dspResult::success;
}

void CIntegratedLoudnessMeter::performReset()
{
    resetRequested = false;
    windowed.resetEngineHold();
    if (auto* integrator = windowed.getIntegrator())
        integrator->reset();
    // Only the entries in use are cleared, keeping a reset cheap when the store is large.
    if (blockStore != nullptr && numBlocks > 0)
        std::memset (blockStore, 0, sizeof (float) * size_t (numBlocks));
    numBlocks = 0;
    // After a reset the next block falls due one hop later, not one window.
    countdown = hop;
    maxBlockLoudness = kLoudnessSilence;
    fullWindowMax.reset();
    ++storeGeneration;
    // Called last, so an override sees the cleared store and the new generation.
    onReset();
}

void CIntegratedLoudnessMeter::process (const float* const* channels, int32_t numSamples)
{
    if (channelPointers == nullptr || numSamples < 0 || numSamples > windowed.getMaxBlockSize())
        return;
    if (numSamples > 0 && channels == nullptr)
        return;

    // A requested reset runs here at the start of a block, on the audio thread, rather than at the
    // moment of the request.
    if (resetRequested)
        performReset();

    int32_t done = 0;
    while (done < numSamples)
    {
        // Chunks end where countdown reaches 0, so each block is read exactly on its hop boundary.
        // Example: countdown 300 with 1024 samples gives 300, then hop-sized chunks.
        const int32_t chunk = std::min (countdown, numSamples - done);
        for (int32_t ch = 0; ch < numChannels; ++ch)
            channelPointers[ch] = channels[ch] + done;
        windowed.process (channelPointers, chunk);

        // Reads the samples just filtered by windowed.process, so the two calls must stay in this
        // order.
        const float windowMax = fullWindowMax.process (windowed.getFiltered(), chunk, windowed.getChannelWeights());
        if (windowMax >= 0.0f && enabled && numBlocks < capacity)
        {
            // The loudness from the fine grid may exceed every stored block, which is why it feeds
            // maxBlockLoudness as well.
            const float loudness = powerToLoudness (windowMax);
            if (loudness >= maxBlockLoudness)
                maxBlockLoudness = loudness;
        }

        countdown -= chunk;
        done += chunk;
        if (countdown == 0)
        {
            if (enabled && numBlocks < capacity)
            {
                const float value = windowed.getWeightedMeanSquare();
                const float loudness = powerToLoudness (value);
                if (loudness >= maxBlockLoudness)
                    maxBlockLoudness = loudness;
                // Stores power, not loudness; gating and the power index convert thresholds to
                // power instead.
                blockStore[numBlocks] = value;
                ++numBlocks;
            }
            countdown = hop;
        }
    }
}

float CIntegratedLoudnessMeter::getWindowedLoudness() const
{
    // While a front end is attached, the reading comes from its history, because the meter's own
    // integrator has been released.
    if (front != nullptr)
        return powerToLoudness (front->weightedMeanSquare (windowLength, windowed.getChannelWeights()));
    return powerToLoudness (windowed.getWeightedMeanSquare());
}

void CIntegratedLoudnessMeter::attachFront (const CKWeightedSteps* sharedFront)
{
    front = sharedFront;
    // The per-sample rings (megabytes for a long window) serve nobody while a front end feeds
    // the meter.
    if (front != nullptr)
        windowed.releaseIntegrator();
    else
        windowed.ensureIntegrator (windowLength);
}

bool CIntegratedLoudnessMeter::canShareSteps (int32_t step) const
{
    // The hop and window checks make countdown in takeStep land exactly on 0, so blocks keep the
    // same spacing as in process.
    return channelPointers != nullptr && step > 0 && fullWindowMax.getStep() == step && hop % step == 0
        && windowLength % step == 0;
}

void CIntegratedLoudnessMeter::takeStep (const double* energies)
{
    // As process does for a chunk ending on a grid point: the full window's value counts
    // towards the maximum, and a block falls due every hop.
    const float* weights = windowed.getChannelWeights();
    // Follows the same path process takes when a chunk ends on a grid point.
    const float windowMax = fullWindowMax.pushStep (energies, weights);
    if (windowMax >= 0.0f && enabled && numBlocks < capacity)
    {
        const float loudness = powerToLoudness (windowMax);
        if (loudness >= maxBlockLoudness)
            maxBlockLoudness = loudness;
    }
    // Counts down a step's samples at a time; canShareSteps makes the hop and window whole
    // multiples of the step, so countdown hits 0 exactly.
    countdown -= fullWindowMax.getStep();
    if (countdown <= 0)
    {
        if (enabled && numBlocks < capacity)
        {
            // The first block after init falls once the ring holds a full window. After a reset,
            // it averages over the steps taken so far.
            const float value = fullWindowMax.filledWindowValue (weights);
            const float loudness = powerToLoudness (value);
            if (loudness >= maxBlockLoudness)
                maxBlockLoudness = loudness;
            blockStore[numBlocks] = value;
            ++numBlocks;
        }
        countdown = hop;
    }
}

float CIntegratedLoudnessMeter::gatedLoudness (int32_t& numBlocks_, int32_t& numPassed, float gateA, float gateB) const
{
    // The gates are compared in power, which avoids a logarithm per block.
    const float pA = loudnessToPower (gateA);
    const float pB = loudnessToPower (gateB);
    float sum = 0.0f;
    numPassed = 0;
    // Never reads past the blocks stored, whatever count the caller passes.
    const int32_t count = std::min (numBlocks_, numBlocks);
    for (int32_t k = 0; k < count; ++k)
    {
        const float v = blockStore[k];
        if (v > pA && v > pB)
        {
            // The sum is accumulated in float, as the mean of the passed powers.
            sum += v;
            ++numPassed;
        }
    }
    if (numPassed == 0)
        return gateA;
    return powerToLoudness (sum / float (numPassed));
}

float CIntegratedLoudnessMeter::integratedLoudnessByScan (float absoluteGate, float relativeGate) const
{
    if (numBlocks == 0)
        return kLoudnessSilence;
    int32_t n = numBlocks;
    int32_t passed = 0;
    // The first pass uses the absolute gate alone. The second adds the relative gate to that
    // result and keeps the absolute gate.
    const float first = gatedLoudness (n, passed, absoluteGate, absoluteGate);
    const float second = gatedLoudness (n, passed, first + relativeGate, absoluteGate);
    // When nothing passes the first pass, first equals absoluteGate, so no block can pass the
    // second either, and the result is -120.
    return passed == 0 ? kLoudnessNoBlockPassed : second;
}

void CIntegratedLoudnessMeter::setChannelTypes (const int32_t* types)
{
    windowed.setChannelTypes (types);
}

void CIntegratedLoudnessMeter::resetNow()
{
    // Clears the store only through the requested reset. The engine hold and the integrator are
    // cleared at once, so the windowed reading drops immediately.
    enabled = true;
    resetRequested = true;
    windowed.resetEngineHold();
    if (auto* integrator = windowed.getIntegrator())
        integrator->reset();
}

// ---------------------------------------------------------------------------------------

// Key (power, block index): the index keeps equal powers apart and orders them by position.
// A list of sorted chunks: inserts move at most one chunk's worth of keys, and the walks over
// the chunk sizes stay in cache (a node-based tree loses most of its time to cache misses
// once a long programme's blocks no longer fit).
struct CBlockPowerIndex::Tree
{
    using Key = std::pair<float, int32_t>;
    // When a chunk exceeds 512 keys it is split in half, so every chunk but a lone first one holds
    // 256 to 512 keys.
    static constexpr size_t maxChunk = 512;

    std::vector<std::vector<Key>> chunks;
    std::vector<Key> chunkMax; // last key of each chunk
    size_t total = 0;

    void clear()
    {
        chunks.clear();
        chunkMax.clear();
        total = 0;
    }

    void insert (const Key& key)
    {
        ++total;
        if (chunks.empty())
        {
            chunks.push_back ({ key });
            chunkMax.push_back (key);
            return;
        }
        // The key goes into the first chunk whose largest key is not smaller. A key above every
        // chunk goes into the last chunk.
        size_t c = size_t (std::lower_bound (chunkMax.begin(), chunkMax.end(), key) - chunkMax.begin());
        if (c == chunks.size())
            --c;
        auto& chunk = chunks[c];
        chunk.insert (std::upper_bound (chunk.begin(), chunk.end(), key), key);
        // chunkMax must stay equal to each chunk's last key, since every lower_bound over chunks
        // relies on it.
        chunkMax[c] = chunk.back();
        if (chunk.size() > maxChunk)
        {
            // Example: 513 keys split into 256 that stay and 257 that move into a new chunk right
            // after.
            std::vector<Key> upper (chunk.begin() + std::ptrdiff_t (chunk.size() / 2), chunk.end());
            chunk.resize (chunk.size() / 2);
            chunkMax[c] = chunk.back();
            const Key upperMax = upper.back();
            chunks.insert (chunks.begin() + std::ptrdiff_t (c + 1), std::move (upper));
            chunkMax.insert (chunkMax.begin() + std::ptrdiff_t (c + 1), upperMax);
        }
    }

    // Number of keys smaller than key.
    size_t rank (const Key& key) const
    {
        // Whole chunks whose largest key is smaller count entirely; only chunk c is searched
        // inside.
        const size_t c = size_t (std::lower_bound (chunkMax.begin(), chunkMax.end(), key) - chunkMax.begin());
        size_t count = 0;
        for (size_t i = 0; i < c; ++i)
            count += chunks[i].size();
        if (c < chunks.size())
            count += size_t (std::lower_bound (chunks[c].begin(), chunks[c].end(), key) - chunks[c].begin());
        return count;
    }

    const Key& kth (size_t k) const
    {
        size_t c = 0;
        // Walks chunk sizes only. k must be below total.
        while (k >= chunks[c].size())
            k -= chunks[c++].size();
        return chunks[c][k];
    }
};

CBlockPowerIndex::CBlockPowerIndex()
    : tree (std::make_unique<Tree>())
{}
CBlockPowerIndex::~CBlockPowerIndex() = default;

void CBlockPowerIndex::clear()
{
    tree->clear();
    inserted = 0;
    // Marks the index unsynced, so the next update rebuilds it from the meter.
    synced = false;
}

bool CBlockPowerIndex::update (const CIntegratedLoudnessMeter& meter)
{
    bool kept = true;
    // A rebuild is needed on first use, after a store clearing, or when the meter holds fewer
    // blocks than were inserted.
    if (! synced || generation != meter.getStoreGeneration() || meter.getNumBlocks() < inserted)
    {
        tree->clear();
        inserted = 0;
        generation = meter.getStoreGeneration();
        synced = true;
        kept = false;
    }
    const float* store = meter.getBlockStore();
    // Only blocks stored since the last call are added, so regular updates cost one insert per new
    // block.
    for (const int32_t n = meter.getNumBlocks(); inserted < n; ++inserted)
        if (! std::isnan (store[inserted])) // NaN passes no gate and has no rank
            tree->insert ({ store[inserted], inserted });
    return kept;
}

int32_t CBlockPowerIndex::size() const
{
    // NaN blocks are never inserted, so this can be less than the meter's block count.
    return int32_t (tree->total);
}

int32_t CBlockPowerIndex::countAbove (float t) const
{
    if (std::isnan (t))
        return 0;
    // Block indices stay below INT32_MAX, so every key with power equal to t ranks below this
    // probe, and only powers above t are counted.
    return int32_t (tree->total - tree->rank ({ t, INT32_MAX }));
}

float CBlockPowerIndex::kthSmallest (int32_t k) const
{
    // Example: powers {0.1, 0.3, 0.2} with k = 1 give 0.2.
    return tree->kth (size_t (k)).first;
}

int32_t CBlockPowerIndex::firstIndexInRange (float lo, float hi) const
{
    int32_t first = -1;
    const Tree::Key start { lo, INT32_MAX };
    const auto& chunks = tree->chunks;
    // The probe sits after every key with power lo, so the scan starts at the first power strictly
    // above lo.
    size_t c = size_t (std::upper_bound (tree->chunkMax.begin(), tree->chunkMax.end(), start) - tree->chunkMax.begin());
    for (bool firstChunk = true; c < chunks.size(); ++c, firstChunk = false)
    {
        // Keys are ordered by power, not by index, so every key up to hi is visited and the
        // smallest index among them is kept.
        auto it = firstChunk ? std::upper_bound (chunks[c].begin(), chunks[c].end(), start) : chunks[c].begin();
        for (; it != chunks[c].end(); ++it)
        {
            if (! (it->first <= hi))
                return first;
            if (first < 0 || it->second < first)
                first = it->second;
        }
    }
    return first;
}

} // namespace qMetering
