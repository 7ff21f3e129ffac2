/*
 * Upsamples audio by a polyphase FIR. init builds zeroed per-channel histories, splits the fixed
 * taps into phase arrays and a lane table, and picks a kernel for the factor. Each process call
 * copies the block into the history, holds frames back until `latency` are buffered, runs the
 * kernel, then slides the history. Before a successful init the kernels are null and process
 * returns 0.
 */
#include "dsp/SimpleUpsample.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

#include <cstring>

CSimpleUpsample::CSimpleUpsample()
{
    // The shared vector function table is set up here, before init or release use it.
    initVectorFunctions (-1);
}

CSimpleUpsample::~CSimpleUpsample()
{
    release();
}

// The loops rely on numChannels still counting the arrays made, so it is cleared only at the end.
// The null kernels make run refuse until the next good init.
void CSimpleUpsample::release()
{
    if (history != nullptr)
    {
        for (int32_t ch = 0; ch < numChannels; ++ch)
            if (history[ch] != nullptr)
                vectorFunctionTable.freeFloats (&history[ch]);
        dspFree (history);
        history = nullptr;
    }
    if (phases != nullptr)
    {
        for (int32_t q = 0; q < upsamplingFilters::kNumPhaseArrays; ++q)
            if (phases[q] != nullptr)
                vectorFunctionTable.freeFloats (&phases[q]);
        dspFree (phases);
        phases = nullptr;
    }
    if (lanes != nullptr)
        vectorFunctionTable.freeFloats (&lanes);
    kernel = nullptr;
    rectifyingKernel = nullptr;
    numChannels = 0;
    maxFrames = 0;
}

int32_t CSimpleUpsample::init (int32_t newNumChannels, int32_t newMaxFrames, int32_t newFactor)
{
    using namespace upsamplingFilters;

    release();
    // A new stream holds back its first frames again.
    buffered = 0;
    if (newNumChannels <= 0)
        return dspResult::invalidChannelCount;
    // The limit keeps (maxFrames + kMaxHistoryLead) * 4 bytes within a 32-bit count.
    if (newMaxFrames <= 0 || newMaxFrames > 0x7fffffff / 4 - kMaxHistoryLead)
        return dspResult::invalidArgument;

    // Counts first so that release() frees exactly what was made, even after a throw.
    auto makePointers = [] (int32_t count) {
        auto** p = static_cast<float**> (dspAllocate (count * int32_t (sizeof (float*)), 8));
        if (p != nullptr)
            std::memset (p, 0, size_t (count) * sizeof (float*));
        return p;
    };
    auto makeZeroed = [] (int32_t count) {
        float* a = vectorFunctionTable.allocateFloats (count);
        if (a != nullptr)
            std::memset (a, 0, size_t (count) * sizeof (float));
        return a;
    };

    // numChannels is set before the arrays exist, and the pointer arrays are zeroed, so that
    // release() after a failure frees only the arrays that were made.
    numChannels = newNumChannels;
    history = makePointers (numChannels);
    if (history == nullptr)
        return dspResult::creationFailed;
    for (int32_t ch = 0; ch < numChannels; ++ch)
        if ((history[ch] = makeZeroed (newMaxFrames + kMaxHistoryLead)) == nullptr)
            return dspResult::creationFailed;
    phases = makePointers (kNumPhaseArrays);
    if (phases == nullptr)
        return dspResult::creationFailed;
    for (int32_t q = 0; q < kNumPhaseArrays; ++q)
        if ((phases[q] = makeZeroed (kPhaseLength)) == nullptr)
            return dspResult::creationFailed;
    if ((lanes = makeZeroed (kLaneTableSize)) == nullptr)
        return dspResult::creationFailed;

    const int32_t taps = tapsPerPhaseFor (newFactor);
    // Any factor other than 4 or 6 keeps its arrays but leaves the kernels null.
    if (taps == 0)
        return -1;
    factor = newFactor;
    tapsPerPhase = taps;
    splitIntoPhases (factor, phases);
    makeLaneTable (factor, phases, lanes);
    // For factor 4, 24 taps give a halfLength of 48 and a latency of 12. For factor 6, 16 taps
    // give 48 and 8.
    halfLength = tapsPerPhase * factor / 2;
    latency = halfLength / factor;
    maxFrames = newMaxFrames;
    kernel = getVectorisedKernel (factor);
    rectifyingKernel = getRectifyingKernel (factor);
    return 0;
}

int32_t CSimpleUpsample::process (const float* const* in, int32_t numFrames, float* const* out)
{
    return run (in, numFrames, out, kernel);
}

int32_t CSimpleUpsample::processMagnitudes (const float* const* in, int32_t numFrames, float* const* out)
{
    return run (in, numFrames, out, rectifyingKernel);
}

int32_t CSimpleUpsample::run (const float* const* in, int32_t numFrames, float* const* out,
                              upsamplingFilters::PolyphaseKernel fir)
{
    if (fir == nullptr || numFrames < 0 || numFrames > maxFrames)
        return 0;

    // While frames are held back the block lands further into the history, so that the
    // first answered frame sees `latency` frames of look-ahead.
    const int32_t held = latency - buffered > 0 ? latency - buffered : 0;
    const int32_t at = tapsPerPhase - 1 - held;
    for (int32_t ch = 0; ch < numChannels; ++ch)
        if (numFrames > 0)
            std::memcpy (history[ch] + at, in[ch], size_t (numFrames) * sizeof (float));

    buffered += numFrames;
    if (buffered < latency)
        return 0;

    const int32_t m = numFrames - held;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        float* h = history[ch];
        fir (h, m, phases, lanes, out[ch]);
        // The tapsPerPhase samples after the m consumed frames become the next block's lead.
        std::memmove (h, h + m, size_t (tapsPerPhase) * sizeof (float));
    }
    buffered -= m;
    return factor * m;
}
