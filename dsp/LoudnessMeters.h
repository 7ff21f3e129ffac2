#pragma once

#include "dsp/KWeightingFilter.h"
#include "dsp/MeteringIf.h"
#include "dsp/MovingWindowIntegrator.h"
#include "dsp/TBuffer.h"

#include <cstdint>
#include <memory>

namespace qMetering
{

// Loudness of a power p (a weighted mean square), single precision, in this exact order:
// ln(p + FLT_MIN) * 0.4342945 * 10 + (-0.691), i.e. 10*log10(p + FLT_MIN) - 0.691 LUFS.
float powerToLoudness (float power);
// exp(((L + 0.691) / 10) * 2.3025851)
float loudnessToPower (float loudness);

// powerToLoudness(0) = -379.98883: the reading of a meter that has measured nothing.
extern const float kLoudnessSilence;
// An integrated loudness for which blocks exist but none passes the gates.
constexpr float kLoudnessNoBlockPassed = -120.0f;

// Channel weighting classes; other values count as normal.
enum ChannelTypeValue : int32_t
{
    channelTypeNormal = 0,
    channelTypeSurround = 1,
    channelTypeExcluded = 2
};
constexpr float kSurroundChannelWeight = 1.4125376f; // 10^0.15, +1.5 dB
constexpr int32_t kMaxLoudnessChannels = 64;

// Window length in samples for a window in ms: truncate((double)((float)fs * ms) / 1000 + 0.5).
// Returns 0 when the result is not a usable length (0 or less, or beyond what a ring buffer
// of doubles can hold), -1 when the length is absurdly large for the sample rate's sake.
int32_t loudnessWindowLength (int32_t sampleRate, float windowMs);

// Shared by every K-weighted meter: the engine's type-6 meter used as planar K-weighting
// filter, the channel weights and the buffer for the filtered samples of one chunk.
class CAbstractLoudnessMeter
{
public:
    CAbstractLoudnessMeter() = default;
    virtual ~CAbstractLoudnessMeter();
    virtual float getWeightedMeanSquare() const = 0;

    CAbstractLoudnessMeter (const CAbstractLoudnessMeter&) = delete;
    CAbstractLoudnessMeter& operator= (const CAbstractLoudnessMeter&) = delete;

    // 5000005 for more than 64 (or fewer than 1) channels, 5000003 for a block size below 1,
    // 1000001 when the engine meter cannot be made; 0 on success.
    int32_t init (int32_t sampleRate, int32_t numChannels, int32_t maxBlockSize);

    // One channel type per channel: 1 surround (1.4125376), 2 excluded (0), else 1.0.
    void setChannelTypes (const int32_t* types);

    const float* getChannelWeights() const { return channelWeights; }
    int32_t getNumChannels() const { return numChannels; }
    int32_t getMaxBlockSize() const { return maxBlockSize; }
    int32_t getSampleRate() const { return sampleRate; }
    const CMeteringIf* getEngineMeter() const { return meter; }

protected:
    void releaseBase();

    CMeteringIf* meter = nullptr;
    float* channelWeights = nullptr;
    CTBuffer<float> filtered;
    int32_t sampleRate = 0;
    int32_t numChannels = 0;
    int32_t maxBlockSize = 0;
};

// K-weighted mean square over a moving window: momentary (400 ms) or short-term (3000 ms).
class CWindowedLoudnessMeter : public CAbstractLoudnessMeter
{
public:
    CWindowedLoudnessMeter() = default;
    ~CWindowedLoudnessMeter() override;

    // The base's codes; 5000003 for a window of 0 samples, 5000004 for a sample rate that
    // makes the window too long to hold.
    int32_t init (int32_t sampleRate, int32_t numChannels, int32_t maxBlockSize, float windowMs);

    // Sum over channels of weight * mean square, formed in double; 0 below FLT_MIN.
    float getWeightedMeanSquare() const override;

    // Filters numFrames (<= maxBlockSize) samples per channel into the work buffer and
    // passes them to the integrator.
    void process (const float* const* channels, int32_t numFrames);

    // Held values of the engine meter only: the K-weighting state runs on.
    void resetEngineHold();

    CMovingWindowIntegrator* getIntegrator() const { return integrator.get(); }
    // Without an integrator the meter measures nothing (a shared front end does the work);
    // ensureIntegrator makes it again, empty, for the given window.
    void releaseIntegrator() { integrator.reset(); }
    void ensureIntegrator (int32_t lengthInSamples);
    // Whether init makes the integrator (true unless a shared front end is planned).
    void setIntegratorWanted (bool wanted) { integratorWanted = wanted; }
    int32_t getWindowLength() const { return windowLength; }
    float* const* getFiltered() const { return filtered.channels; }

private:
    std::unique_ptr<CMovingWindowIntegrator> integrator;
    int32_t windowLength = 0;
    bool integratorWanted = true;
};

// Maximum of the windowed loudness over every full-window position on a grid of at most
// 5 ms: the hop grid of the block store alone can miss a short burst by up to half a hop.
// Keeps per-step energies of the filtered signal, so each grid point costs O(channels).
class CFullWindowMaximum
{
public:
    CFullWindowMaximum() = default;
    ~CFullWindowMaximum();
    CFullWindowMaximum (const CFullWindowMaximum&) = delete;
    CFullWindowMaximum& operator= (const CFullWindowMaximum&) = delete;

    // Throws std::bad_alloc; leaves the object empty then.
    void init (int32_t sampleRate, int32_t windowLength, int32_t numChannels);
    void reset();

    // Takes the next n filtered samples; returns the largest weighted mean square of a
    // full window ending on a grid point inside them, or -1 when there was none.
    float process (const float* const* filtered, int32_t n, const float* weights);

    // Takes one whole step whose per-channel energies were summed elsewhere (the shared
    // front end); returns the full window's weighted mean square, or -1 while not full.
    float pushStep (const double* energies, const float* weights);

    // Weighted mean square of the steps taken since the reset (at most one window), formed
    // as a stored block is; 0 before the first step.
    float filledWindowValue (const float* weights) const;

    int32_t getStep() const { return step; }

private:
    float completeStep (const float* weights);
    void release();

    int32_t step = 0;
    int32_t stepsPerWindow = 0;
    int32_t windowLength = 0;
    int32_t numChannels = 0;
    double* stepEnergies = nullptr; // numChannels x stepsPerWindow ring
    double* partial = nullptr;      // energy of the step in progress, per channel
    double* windowSums = nullptr;   // per channel, sum of the ring
    int32_t ringPos = 0;
    int32_t stepsDone = 0;
    int32_t posInStep = 0;
    int32_t stepsSinceResync = 0;
};

// The front end that the normaliser's two meters share: one K-weighting of every channel
// (anti-denormal noise added inside the filter loop), cut into steps whose per-channel
// energies feed both meters' grids and blocks, and a history of the filtered samples of the
// longest window, from which the live windowed readings are formed on request.
class CKWeightedSteps
{
public:
    using StepSink = void (*) (void* context, const double* energies);

    CKWeightedSteps() = default;
    ~CKWeightedSteps();
    CKWeightedSteps (const CKWeightedSteps&) = delete;
    CKWeightedSteps& operator= (const CKWeightedSteps&) = delete;

    // Throws std::bad_alloc (the object stays empty then). noise: 512 values, copied.
    void init (int32_t sampleRate, int32_t numChannels, int32_t step, int32_t historyLength, const float* noise);
    bool isReady() const { return energies != nullptr; }
    void clear() { release(); }

    // A new measurement: the step in progress and the history are dropped, the filter state
    // runs on (as the engine meter's reset(1) keeps it).
    void restart();

    // Filters n samples per channel; after every completed step calls sink(context, the
    // step's per-channel energies).
    void process (const float* const* channels, int32_t n, StepSink sink, void* context);

    // Sum over channels of weight * mean square of the last `length` filtered samples (no
    // more than were seen since the restart), formed as CWindowedLoudnessMeter does; 0 when
    // nothing was seen.
    float weightedMeanSquare (int32_t length, const float* weights) const;

    int64_t getSamplesSinceRestart() const { return seen; }
    int32_t getStep() const { return step; }

private:
    void release();

    KWeightingCoefficients coefficients {};
    float* filterState = nullptr; // z1, z2, u1, u2, v1, v2: numChannels each
    float noiseTable[kAntiDenormalNoiseSize] = {};
    float* history = nullptr;   // numChannels rings of historyLength filtered samples
    double* energies = nullptr; // of the step in progress
    const float** inputs = nullptr;
    float** outputs = nullptr;
    int32_t numChannels = 0;
    int32_t step = 0;
    int32_t historyLength = 0;
    int32_t writePos = 0;
    int32_t posInStep = 0;
    int32_t noisePos = 0;
    int64_t seen = 0;
};

// Block-gated meter: one gating block (the weighted mean square of one window) stored every
// hop, gated loudness computed from the stored blocks.
class CIntegratedLoudnessMeter
{
public:
    CIntegratedLoudnessMeter() = default;
    virtual ~CIntegratedLoudnessMeter();

    CIntegratedLoudnessMeter (const CIntegratedLoudnessMeter&) = delete;
    CIntegratedLoudnessMeter& operator= (const CIntegratedLoudnessMeter&) = delete;

    // 5000005 channels outside 1..64, 5000003 a window or hop of 0 samples (or a block size
    // below 1), 5000004 a sample rate too large for the window, 1000001 no engine meter.
    int32_t init (int32_t sampleRate, int32_t numChannels, uint64_t maxNumSamples, int32_t maxBlockSize,
                  float windowMs, float overlap);

    // numSamples <= maxBlockSize; a longer block (or a negative count, or no channels) is
    // refused whole: nothing is filtered or stored. Allocates nothing.
    void process (const float* const* channels, int32_t numSamples);

    float getWindowedLoudness() const;
    float getMaxBlockLoudness() const { return maxBlockLoudness; }
    int32_t getNumBlocks() const { return numBlocks; }

    // Walks the first numBlocks stored blocks; a block counts when its power is strictly
    // above both gates. Returns gateA when none counts.
    float gatedLoudness (int32_t& numBlocks, int32_t& numPassed, float gateA, float gateB) const;

    // Two-pass gated loudness by walking the whole block store: silence without blocks,
    // -120 when no block passes both passes.
    float integratedLoudnessByScan (float absoluteGate, float relativeGate) const;

    void setChannelTypes (const int32_t* types);

    bool isEnabled() const { return enabled; }
    void setEnabled (bool shouldBeEnabled) { enabled = shouldBeEnabled; }
    void requestReset() { resetRequested = true; }
    void resetNow();

    const float* getBlockStore() const { return blockStore; }
    int32_t getCapacity() const { return capacity; }
    int32_t getWindowLength() const { return windowLength; }
    int32_t getHop() const { return hop; }
    int32_t getNumChannels() const { return numChannels; }
    // Counts the clearings of the block store; caches of derived readings compare it.
    uint32_t getStoreGeneration() const { return storeGeneration; }
    int32_t getMaximumGridStep() const { return fullWindowMax.getStep(); }
    const CMeteringIf* getEngineMeter() const { return windowed.getEngineMeter(); }

    // Fed by a shared front end instead of process: true when the meter's window, hop and
    // grid are whole numbers of that front's steps. After attachFront the meter takes
    // steps only (its own process is not to be called), and its windowed reading comes
    // from the front's history.
    bool canShareSteps (int32_t step) const;
    void attachFront (const CKWeightedSteps* sharedFront);
    // Before init: a front end is to feed the meter, so its own per-sample rings are not
    // made (attachFront(nullptr) makes them when sharing turns out impossible).
    void planSharedFront() { windowed.setIntegratorWanted (false); }
    void takeStep (const double* energies);
    bool isResetRequested() const { return resetRequested; }
    // The reset that process performs when one was requested.
    void performRequestedReset() { performReset(); }

protected:
    virtual void onReset() = 0;

private:
    void performReset();

    float* blockStore = nullptr;
    int32_t capacity = 0;
    CWindowedLoudnessMeter windowed;
    int32_t numChannels = 0;
    int32_t numBlocks = 0;
    int32_t countdown = 0;
    float maxBlockLoudness = -379.98883f;
    int32_t windowLength = 0;
    int32_t hop = 0;
    const float** channelPointers = nullptr;
    bool enabled = true;
    bool resetRequested = false;

    CFullWindowMaximum fullWindowMax;
    uint32_t storeGeneration = 0;
    const CKWeightedSteps* front = nullptr;
};

// The stored blocks ordered by power, filled lazily from a meter's block store (never from
// process, which must not allocate): counts above a threshold, order statistics and the
// blocks inside a power interval, each for a walk over a few hundred chunk sizes instead of
// a walk (and sort) of the whole store, so readings refreshed after every block stay cheap.
class CBlockPowerIndex
{
public:
    CBlockPowerIndex();
    ~CBlockPowerIndex();
    CBlockPowerIndex (const CBlockPowerIndex&) = delete;
    CBlockPowerIndex& operator= (const CBlockPowerIndex&) = delete;

    // Brings the index up to the meter's blocks; returns false when it had to start anew
    // (the store was cleared since the last call).
    bool update (const CIntegratedLoudnessMeter& meter);
    void clear();

    int32_t size() const;
    // Blocks with power strictly greater than t (NaN t: none).
    int32_t countAbove (float t) const;
    // The k-th smallest power (0-based), k < size().
    float kthSmallest (int32_t k) const;
    // Smallest block index whose power p satisfies lo < p <= hi; -1 when there is none.
    int32_t firstIndexInRange (float lo, float hi) const;

private:
    struct Tree;
    std::unique_ptr<Tree> tree;
    int32_t inserted = 0;
    uint32_t generation = 0;
    bool synced = false;
};

} // namespace qMetering
