#pragma once
// The chain devices a worker owns, rewired for each chain: the scan chain that meters the
// input as it is, and the normalise chain that amplifies, limits, quantises and meters what
// is written. The job's source and sink belong to the job.
#include <juce_core/juce_core.h>

#include <memory>

#include "chain/devices/AmplifierSource.h"
#include "chain/devices/LatencyCompensatorSource.h"
#include "chain/devices/LoudnessMeterAndNormalizerSource.h"
#include "chain/devices/MixerChannelSource.h"
#include "chain/devices/OutputQuantiserSource.h"
#include "chain/devices/ProducerChainDeviceWrapper.h"
#include "chain/devices/PushToConsumerSource.h"
#include "chain/devices/SplitChannelSource.h"
#include "chain/devices/TruePeakLimiterSource.h"
#include "chain/devices/TruePeakMeterSink.h"

struct Job;
class AudioFileSource;
class JobRun;
class ResultHolder;
struct ProfileNumbers;

/** Finds the file source behind `chainEnd`; when there is one, sets info.position to 0,
    prepares `chainEnd` and `sink` (when not null) with `info` and copies the first
    `seconds` of the file unprocessed straight to the sink. False when no file source was found. */
bool preroll (AbstractProducerChainDevice* chainEnd, AbstractBlockConsumer* sink, float seconds, StreamInfo& info);

/** The first file source behind a chain (through the wrapper at its head), or null. */
AudioFileSource* findFileSource (AbstractProducerChainDevice* chainEnd);

class WorkerChain
{
public:
    /** A source that claims more data but delivers nothing this many times in a row is stuck. */
    static constexpr int maxEmptyPulls = 64;

    /** Ordinal of the LFE channel among the mask's channels, or -1 without one. */
    static int lfeOrdinal (int mask);

    /** source -> splitter -> (loudness meter, channels without the LFE | peak push to the
        true-peak meter, every channel) -> mixer. */
    void buildScan (AbstractBlockProducer* source, int mask);
    /** source -> amplifier -> splitter -> (main limiter, quantiser, loudness meter | LFE
        limiter, quantiser) -> mixer -> peak push to the true-peak meter -> latency
        compensator. */
    void buildNormalise (AbstractBlockProducer* source, int mask);
    /** The limiters' threshold and times from the profile. */
    void setLimiters (const ProfileNumbers& p);
    /** The meters' gates and the true-peak meter's threshold from the job's profile. */
    void applyGatesAndThreshold (Job& job);
    /** The width each output channel is written with by `output`: the results describe the file. */
    void setWrittenWidths (AbstractBlockConsumer& output, int mask, int streamBits);
    /** Per-channel running true peaks and the four loudness values into res (job lock held). */
    void copyPeaksAndLoudness (ResultHolder& res, int numChannels);
    /** At the end of a run: releases the chain and the sink when still prepared; a release
        that throws fails the run, and the other is still released. */
    void close (JobRun& run);

    std::unique_ptr<ProducerChainDeviceWrapper> sourceWrapper;
    AmplifierSource amplifier;
    // Made anew for each chain: neither can drop the clients or inputs of an earlier chain.
    std::unique_ptr<SplitChannelSource> splitter;
    std::unique_ptr<MixerChannelSource> mixer;
    PushToConsumerSource peakPush;
    TruePeakMeterSink truePeakMeter;
    TruePeakLimiterSource mainLimiter;
    TruePeakLimiterSource lfeLimiter;
    // After the limiters (normalise chain): the meters see the samples as the file holds them.
    OutputQuantiserSource mainQuantiser;
    OutputQuantiserSource lfeQuantiser;
    LoudnessMeterAndNormalizerSource loudnessMeter;
    LatencyCompensatorSource latencyCompensator;
    AbstractBlockConsumer* sink = nullptr;           // the job's sink during a normalise run
    AbstractProducerChainDevice* chainEnd = nullptr; // what the passes pull
    juce::AudioBuffer<float> blockBuffer;            // the block the passes pull into

private:
    void dismantle();
};
