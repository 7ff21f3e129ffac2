#pragma once
// The thread that processes one job at a time: the scan pass that measures the input and
// decides the normalisation gain, then (for a normalise run) up to ten passes that write
// the normalised programme into temporary WAV files, and the end sequence that puts the
// outputs in place. The worker owns every chain device and rewires them for each chain;
// the job's source and sink belong to the job.
#include <juce_core/juce_core.h>

#include <memory>

#include "pipeline/AmplifierSource.h"
#include "pipeline/LatencyCompensatorSource.h"
#include "pipeline/LoudnessMeterAndNormalizerSource.h"
#include "pipeline/MixerChannelSource.h"
#include "pipeline/ProducerChainDeviceWrapper.h"
#include "pipeline/PushToConsumerSource.h"
#include "pipeline/SplitChannelSource.h"
#include "pipeline/TruePeakLimiterSource.h"
#include "pipeline/TruePeakMeterSink.h"
#include "pipeline/WorkerListener.h"

struct Job;
class AudioFileSource;
class ResultHolder;

/** Finds the file source behind `chainEnd`; when there is one, sets info.position to 0,
    prepares `chainEnd` and `sink` (when not null) with `info` and copies the first
    `seconds` of the file unprocessed straight to the sink. False when no file source was found. */
bool preroll (AbstractProducerChainDevice* chainEnd, AbstractBlockConsumer* sink, float seconds, StreamInfo& info);

/** The first file source behind a chain (through the wrapper at its head), or null. */
AudioFileSource* findFileSource (AbstractProducerChainDevice* chainEnd);

class Worker : public juce::Thread
{
public:
    /** An idle worker: thread "worker", default stack size, not started. */
    Worker();
    /** Asks the thread to stop and waits until it has ended. It is never killed: the worker
        tests its stop flag before every block and between file operations, and a killed
        worker could leave an output half in place. */
    ~Worker() override;

    /** Scans (unless the job is already scanned), normalises (when the job's `normalise` is
        set), puts the outputs in place and hands itself back through
        listener->workerHasFinished as its very last action. */
    void run() override;

    /** Builds the chain for one normalisation pass; true when passes are to run. */
    bool buildNormaliseChain();

    /** Why the last job failed (empty when it did not); set before errorsOccured is set on
        the job, kept until the next run starts. Read it on the worker thread inside
        workerHasFinished, or after the thread has ended. */
    juce::String getLastErrorMessage() const;

    // Set by the owner before the thread starts; cleared by it at hand-back.
    WorkerListener* listener = nullptr;
    Job* job = nullptr;
    juce::int64 startTime = 0; // ms since 1970; 0 when not set

    // The chain devices (rewired for each chain).
    std::unique_ptr<ProducerChainDeviceWrapper> sourceWrapper;
    AmplifierSource amplifier;
    // Made anew for each chain: neither can drop the clients or inputs of an earlier chain.
    std::unique_ptr<SplitChannelSource> splitter;
    std::unique_ptr<MixerChannelSource> mixer;
    PushToConsumerSource peakPush;
    TruePeakMeterSink truePeakMeter;
    TruePeakLimiterSource mainLimiter;
    TruePeakLimiterSource lfeLimiter;
    LoudnessMeterAndNormalizerSource loudnessMeter;
    LatencyCompensatorSource latencyCompensator;
    AbstractBlockConsumer* sink = nullptr;              // the job's sink during a normalise run
    AbstractProducerChainDevice* chainEnd = nullptr;    // what run() pulls

private:
    struct Impl;

    bool validateJob();
    void scanPass();
    void normaliseStep();
    void endOfRun();
    /** Marks the job failed (errorsOccured) and keeps the reason, here and on the job; the
        first reason wins. */
    void fail (const juce::String& reason);
    bool hasFailed() const;
    /** Rebuilds the result texts: always when forced, else at most every few blocks. */
    void refreshResultFields (bool force);
    void buildScanChain (int mask);
    void dismantleChain();
    void applyGatesAndThreshold();
    /** Per-channel running true peaks and the four loudness values into res (job lock held). */
    void copyPeaksAndLoudness (ResultHolder& res, int numChannels);
    /** Fails the job when an input file vanished or changed since the run began. */
    bool inputsUnchanged();
    /** True when the outputs are in place and checked; `stopped` tells a stop request
        that came before or during the copies (no failure, nothing placed). */
    bool placeOutputs (bool& stopped);

    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (Worker)
};
