/*
 * Wires the worker's own devices into either the scan chain or the normalise chain for a source
 * and channel mask. Each build first dismantles the previous wiring and replaces the splitter and
 * mixer with new ones. Profile numbers set the limiters, meters and quantiser widths before a
 * pass. After a pass, the meter results are copied into a ResultHolder, and close releases the
 * chain end and then the sink. Free helpers find the file source behind a chain, and preroll
 * copies the start of that file straight to a sink.
 */
#include "workers/WorkerChain.h"

#include <cmath>

#include "chain/formats/AudioFileSink.h"
#include "chain/formats/AudioFileSource.h"
#include "chain/ResultHolder.h"
#include "workers/JobRun.h"
#include "workers/ProfileNumbers.h"

namespace
{
// Bit index of the LFE channel in a channel mask; only the low 16 bits of a mask are treated as
// channel bits.
constexpr int lfeBit = 3;

// Indices 0 to n-1, where n comes from numChannelsForMask; a mask with no channel bits in its low
// 16 gives an empty list.
juce::Array<int> allChannels (int mask)
{
    juce::Array<int> result;
    if ((mask & 0xffff) != 0)
        for (int i = 0; i < StreamInfo::numChannelsForMask (mask); ++i)
            result.add (i);
    return result;
}

/** After an exception in a pass the device may still be prepared; a release that throws fails
    the job, and the rest of the end still runs. Lets go of the device either way. */
template <typename Device>
void releaseIfPrepared (Device*& device, JobRun& run, const char* during)
{
    // The release runs inside its own try, so a throw is turned into a job failure instead of
    // escaping into the rest of close.
    try
    {
        if (device != nullptr && device->getState() == DeviceState::prepared)
            device->release();
    }
    catch (...)
    {
        run.failOnException (during);
    }
    // The pointer is cleared even when release threw, so a later close skips this device.
    device = nullptr;
}

// Predicate for findDevices: it matches only wrappers whose wrapped producer is an
// AudioFileSource.
class AudioFileSourceExtractor final : public AbstractProducerChainDevice::DevicePropertyCompare
{
public:
    bool operator() (AbstractProducerChainDevice* device) override
    {
        if (auto* w = dynamic_cast<ProducerChainDeviceWrapper*> (device))
            return dynamic_cast<AudioFileSource*> (w->getWrapped()) != nullptr;
        return false;
    }
};

/** The integer width channel c of the stream is written with by the sink, or 0 when it
    is written as float (or the sink is none of ours). */
int writtenBitsOfChannel (AbstractBlockConsumer& sink, int c, int streamBits)
{
    const AudioFileTarget* target = nullptr;
    // A multi-file sink holds one target per channel, indexed by c; an index out of range,
    // including the -1 for no LFE, gives 0.
    if (auto* multi = dynamic_cast<MultiAudioFileSink*> (&sink))
        target = c >= 0 && c < multi->getTargets().size() ? multi->getTargets()[c] : nullptr;
    else if (auto* single = dynamic_cast<AudioFileSink*> (&sink))
        target = single->getTarget();
    if (target == nullptr)
        return 0;
    // A width of 0 or less falls back to the stream's width: a target with 0 in a 24-bit stream is
    // written at 24 bits.
    const int bits = target->streamInfo.bitsPerSample > 0 ? target->streamInfo.bitsPerSample : streamBits;
    // When floatingPoint is unset, a 32-bit width counts as float and yields 0.
    return target->floatingPoint.value_or (bits == 32) ? 0 : bits;
}
} // namespace

//==============================================================================
AudioFileSource* findFileSource (AbstractProducerChainDevice* chainEnd)
{
    if (chainEnd == nullptr)
        return nullptr;

    AudioFileSourceExtractor extractor;
    // Of the devices found, only the first is used.
    const auto found = chainEnd->findDevices (extractor);
    if (found.isEmpty())
        return nullptr;

    if (auto* w = dynamic_cast<ProducerChainDeviceWrapper*> (found.getFirst()))
        return dynamic_cast<AudioFileSource*> (w->getWrapped());
    return nullptr;
}

bool preroll (AbstractProducerChainDevice* chainEnd, AbstractBlockConsumer* sinkToFeed, float seconds, StreamInfo& info)
{
    auto* fileSource = findFileSource (chainEnd);
    if (fileSource == nullptr)
        return false;

    info.position = 0;
    // The frame count is truncated; for example, 0.5 s at 48000 Hz gives 24000 frames, and zero or
    // negative seconds give 0.
    const auto frames = seconds > 0.0f ? (juce::int64) ((double) seconds * info.sampleRate) : juce::int64 (0);

    // Nothing to copy (the worker's case): the pass prepares chain and sink itself, and
    // preparing here too would only create the output files twice.
    if (frames <= 0)
        return true;

    // The chain end is prepared, but the blocks below are read from the file source directly, so
    // no device processes them.
    chainEnd->prepare (info);
    if (sinkToFeed != nullptr)
        sinkToFeed->prepare (info);

    // The buffer gets at least one channel and one frame, even when info reports none.
    const int blockSize = juce::jmax (1, info.maxBlockSize);
    juce::AudioBuffer<float> buffer (juce::jmax (1, info.getNumChannels()), blockSize);
    // For 24000 frames in 1024-frame blocks, this copies 23 full blocks and then a 448-frame
    // block.
    for (juce::int64 done = 0; done < frames && fileSource->hasMoreData();)
    {
        juce::AudioSourceChannelInfo block (&buffer, 0, (int) juce::jmin<juce::int64> (blockSize, frames - done));
        fileSource->process (block);
        // A block that returns no samples ends the copy, so a source that claims more data yet
        // yields none cannot loop forever.
        if (block.numSamples <= 0)
            break;
        if (sinkToFeed != nullptr)
            sinkToFeed->consume (block);
        done += block.numSamples;
    }
    return true;
}

//==============================================================================
int WorkerChain::lfeOrdinal (int mask)
{
    // Counts the channel bits below the LFE bit: for mask 0x3F, bits 0 to 2 are set, so the
    // ordinal is 3; for 0x0B, bits 0 and 1 are set, giving 2.
    mask &= 0xffff;
    if ((mask & (1 << lfeBit)) == 0)
        return -1;

    int ordinal = 0;
    for (int bit = 0; bit < lfeBit; ++bit)
        if ((mask & (1 << bit)) != 0)
            ++ordinal;
    return ordinal;
}

void WorkerChain::dismantle()
{
    // The chain end is cleared first, so nothing pulls from the chain while it is half rewired.
    chainEnd = nullptr;
    // No member keeps a link into the old splitter, mixer or wrapper: each chain build sets
    // the links of the devices it uses, and unused ones stay unlinked.
    for (AbstractProducerChainDevice* d : { (AbstractProducerChainDevice*) &amplifier, (AbstractProducerChainDevice*) &peakPush,
                                            (AbstractProducerChainDevice*) &mainLimiter, (AbstractProducerChainDevice*) &lfeLimiter,
                                            (AbstractProducerChainDevice*) &mainQuantiser, (AbstractProducerChainDevice*) &lfeQuantiser,
                                            (AbstractProducerChainDevice*) &loudnessMeter, (AbstractProducerChainDevice*) &latencyCompensator })
        d->setSource (nullptr);
    mixer = std::make_unique<MixerChannelSource>();
    splitter = std::make_unique<SplitChannelSource>();
}

void WorkerChain::buildScan (AbstractBlockProducer* source, int mask)
{
    dismantle();

    sourceWrapper = std::make_unique<ProducerChainDeviceWrapper> (source, false);
    splitter->setSource (sourceWrapper.get());
    peakPush.addConsumer (&truePeakMeter);

    const auto withoutLfe = channelIndicesWithoutLfe (mask);
    splitter->createClient (&loudnessMeter, withoutLfe);
    splitter->createClient (&peakPush, allChannels (mask));

    // The loudness branch enters the mixer with the LFE bit removed from the mask, and the peak
    // branch enters with the full mask.
    mixer->addInput (&loudnessMeter, withoutLfe, mask & ~(1 << lfeBit));
    mixer->addInput (&peakPush, allChannels (mask), mask);
    chainEnd = mixer.get();
}

void WorkerChain::buildNormalise (AbstractBlockProducer* source, int mask)
{
    dismantle();
    sourceWrapper = std::make_unique<ProducerChainDeviceWrapper> (source, false);
    amplifier.setSource (sourceWrapper.get());
    splitter->setSource (&amplifier);

    const auto withoutLfe = channelIndicesWithoutLfe (mask);
    // The LFE ordinal doubles as the LFE channel's index into the splitter's input.
    const int lfe = lfeOrdinal (mask);
    splitter->createClient (&mainLimiter, withoutLfe);
    mainQuantiser.setSource (&mainLimiter);
    loudnessMeter.setSource (&mainQuantiser);
    mixer->addInput (&loudnessMeter, withoutLfe, mask & ~(1 << lfeBit));

    // A stream without an LFE channel has nothing for the LFE branch; it is left out
    // rather than run on an empty channel list.
    if (lfe >= 0)
    {
        splitter->createClient (&lfeLimiter, juce::Array<int> { lfe });
        lfeQuantiser.setSource (&lfeLimiter);
        // The LFE branch's mixer input carries only the LFE bit of the mask.
        mixer->addInput (&lfeQuantiser, juce::Array<int> { lfe }, mask & (1 << lfeBit));
    }

    // The mixed stream passes the true-peak meter before the latency compensator, and the pass
    // pulls from that compensator.
    peakPush.setSource (mixer.get());
    peakPush.addConsumer (&truePeakMeter);
    latencyCompensator.setSource (&peakPush);
    chainEnd = &latencyCompensator;
}

void WorkerChain::setLimiters (const ProfileNumbers& p)
{
    // Both limiters get the same threshold; the profile's seconds become milliseconds, so 0.005 s
    // becomes 5 ms.
    for (auto* limiter : { &mainLimiter, &lfeLimiter })
    {
        limiter->thresholdDb = p.maxTruePeak;
        limiter->attackMs = p.attackSeconds * 1000.0f;
        limiter->releaseMs = p.releaseSeconds * 1000.0f;
    }
}

void WorkerChain::applyGatesAndThreshold (Job& job)
{
    ProfileNumbers p;
    readProfileNumbers (job, false, p);
    // Converts decibels to linear amplitude: -1 dB gives 10^(-0.05), about 0.891.
    truePeakMeter.threshold = (float) std::pow (10.0, (double) p.maxTruePeak / 20.0);
    loudnessMeter.absoluteGate = p.absoluteGate;
    loudnessMeter.relativeGate = p.relativeGate;
    loudnessMeter.lraRelativeGate = p.lraRelativeGate;
}

void WorkerChain::setWrittenWidths (AbstractBlockConsumer& output, int mask, int streamBits)
{
    // The main quantiser gets one width per non-LFE channel, in channel order; the LFE quantiser
    // gets exactly one width.
    mainQuantiser.bitsPerChannel.clear();
    for (auto c : channelIndicesWithoutLfe (mask))
        mainQuantiser.bitsPerChannel.push_back (writtenBitsOfChannel (output, c, streamBits));
    lfeQuantiser.bitsPerChannel.assign (1, writtenBitsOfChannel (output, lfeOrdinal (mask), streamBits));
}

void WorkerChain::copyPeaksAndLoudness (ResultHolder& res, int numChannels)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const ResultHolder::Overshoot peak { truePeakMeter.getPeak (c), 0.0 };
        // Existing entries are overwritten and missing ones appended; entries past numChannels
        // from an earlier run are kept.
        if (c < res.maxTruePeakPerChannel.size())
            res.maxTruePeakPerChannel.set (c, peak);
        else
            res.maxTruePeakPerChannel.add (peak);
    }
    res.il = loudnessMeter.integratedLoudness;
    res.msl = loudnessMeter.maxShortTermLoudness;
    res.mml = loudnessMeter.maxMomentaryLoudness;
    res.lr = loudnessMeter.loudnessRange;
}

void WorkerChain::close (JobRun& run)
{
    // The chain end is released before the sink, and each release is guarded on its own, so a
    // throw from the first still lets the sink be released.
    releaseIfPrepared (chainEnd, run, "while closing the input");
    releaseIfPrepared (sink, run, "while closing the output");
}
