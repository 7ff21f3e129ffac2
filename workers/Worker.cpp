#include "workers/Worker.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <unistd.h>

#include "core/AudioFileLocationSet.h"
#include "core/ExceptionText.h"
#include "core/FileImport.h"
#include "core/FileModTime.h"
#include "core/FileNames.h"
#include "core/FileRemoval.h"
#include "core/IOProvider.h"
#include "core/Job.h"
#include "core/ResultFields.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "chain/AudioFileGuard.h"
#include "chain/AudioFileSink.h"
#include "chain/AudioFileSource.h"
#include "workers/OutputPlacement.h"

namespace
{
constexpr int lfeBit = 3;
constexpr int maxPasses = 10;
constexpr int passBlockSize = 4096;
// A source that claims more data but delivers nothing this many times in a row is stuck.
constexpr int maxEmptyPulls = 64;
// Result texts are rebuilt at most this often during a pass (and always at its end): they
// only feed the display, and rebuilding them for every 4096-frame block costs more than
// the measurement itself on fast inputs.
constexpr juce::int64 fieldRefreshIntervalMs = 40;
// The passes predict a limiter's input peak from the 4x reading of the scan, which can lie
// below the peak between samples (about 0.5 dB for content near the top of the band, 0.7 dB
// for broadband clipped material). A limiter stays in unless the prediction clears the
// maximum by this margin; where nothing reaches its threshold it changes no sample.
constexpr float limiterBypassMarginDb = 1.5f;

namespace ValueName
{
const char* const maxTruePeak = "Max. True Peak";
const char* const integratedLoudness = "Integrated Loudness";
const char* const absoluteThreshold = "AbsoluteLoudnessThreshold";
const char* const relativeThreshold = "RelativeLoudnessThreshold";
const char* const lraThreshold = "RelativeLRAThreshold";
const char* const useLimiter = "Use True Peak Limiter";
const char* const attackTime = "Limiter AttackTime";
const char* const releaseTime = "Limiter ReleaseTime";
} // namespace ValueName

juce::int64 now() { return juce::Time::currentTimeMillis(); }

/** Ordinal of the LFE channel among the mask's channels, or -1 without one. */
int lfeOrdinal (int mask)
{
    mask &= 0xffff;
    if ((mask & (1 << lfeBit)) == 0)
        return -1;

    int ordinal = 0;
    for (int bit = 0; bit < lfeBit; ++bit)
        if ((mask & (1 << bit)) != 0)
            ++ordinal;
    return ordinal;
}

juce::Array<int> allChannels (int mask)
{
    juce::Array<int> result;
    if ((mask & 0xffff) != 0)
        for (int i = 0; i < StreamInfo::numChannelsForMask (mask); ++i)
            result.add (i);
    return result;
}

float toDb (float linear) { return 20.0f * std::log10 (linear); }

/** x rounded to 0.1 (ties to even), as the result texts round before a compliance test. */
float roundToTenth (float x)
{
    return static_cast<float> (std::nearbyint (static_cast<double> (x) * 10.0) / 10.0);
}

/** The integrated-loudness window of a profile: lo <= x < hi. A tolerance of 0 (or less)
    would leave no room at all, so then the value rounded to 0.1 LU must lie in the closed
    window, as the result texts judge it. */
struct LoudnessWindow
{
    float target = 0.0f, tolerance = 0.0f;

    float lo() const { return target - tolerance; }
    float hi() const { return std::max (target + tolerance, lo()); }

    bool contains (float x) const
    {
        if (tolerance > 0.0f)
            return lo() <= x && x < hi();

        const float t = std::abs (tolerance);
        const float r = roundToTenth (x);
        return roundToTenth (target - t) <= r && r <= roundToTenth (target + t);
    }
};

/** The profile numbers the worker uses, read by value name. */
struct ProfileNumbers
{
    float maxTruePeak = 0.0f;
    bool truePeakActiveOnNormalising = true;
    float targetLoudness = 0.0f, loudnessTolerance = 0.0f;
    float absoluteGate = 0.0f, relativeGate = 0.0f, lraRelativeGate = 0.0f;
    float useLimiter = 0.0f, attackSeconds = 0.0f, releaseSeconds = 0.0f;

    LoudnessWindow window() const { return { targetLoudness, loudnessTolerance }; }
};

/** Reads the numbers from the job's profile copy; fails naming the first missing value. */
juce::Result readProfileNumbers (Job& job, bool forNormalising, ProfileNumbers& out)
{
    const juce::ScopedLock sl (job.lock);
    if (job.profile == nullptr)
        return juce::Result::fail ("The job has no processing profile");

    juce::String missing;
    auto find = [&] (const char* name) -> ProcessingValue* {
        auto* v = job.profile->findValue (name);
        if (v == nullptr && missing.isEmpty())
            missing = name;
        return v;
    };

    if (auto* v = find (ValueName::maxTruePeak))
    {
        out.maxTruePeak = v->getValue().value;
        out.truePeakActiveOnNormalising = v->isActivOnNormalizing();
    }
    if (auto* v = find (ValueName::integratedLoudness))
    {
        out.targetLoudness = v->getValue().value;
        out.loudnessTolerance = v->getTolerance().value;
    }
    if (auto* v = find (ValueName::absoluteThreshold)) out.absoluteGate = v->getValue().value;
    if (auto* v = find (ValueName::relativeThreshold)) out.relativeGate = v->getValue().value;
    if (auto* v = find (ValueName::lraThreshold)) out.lraRelativeGate = v->getValue().value;

    if (forNormalising)
    {
        if (auto* v = find (ValueName::useLimiter)) out.useLimiter = v->getValue().value;
        if (auto* v = find (ValueName::attackTime)) out.attackSeconds = v->getValue().value;
        if (auto* v = find (ValueName::releaseTime)) out.releaseSeconds = v->getValue().value;
    }

    if (missing.isNotEmpty())
        return juce::Result::fail ("The processing profile \"" + job.profile->name
                                   + "\" lacks the value \"" + missing + "\"");
    return juce::Result::ok();
}

/** A copy of the job's stream description, taken under its lock. */
StreamInfo streamInfoOf (Job& job)
{
    const juce::ScopedLock sl (job.lock);
    return job.streamInfo;
}

using InputSnapshot = JobCompletion::InputSnapshot;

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
    if (auto* multi = dynamic_cast<MultiAudioFileSink*> (&sink))
        target = c >= 0 && c < multi->getTargets().size() ? multi->getTargets()[c] : nullptr;
    else if (auto* single = dynamic_cast<AudioFileSink*> (&sink))
        target = single->getTarget();
    if (target == nullptr)
        return 0;
    const int bits = target->streamInfo.bitsPerSample > 0 ? target->streamInfo.bitsPerSample : streamBits;
    return target->floatingPoint.value_or (bits == 32) ? 0 : bits;
}

/** Channel count and readable length of an audio file, read as the import reads it:
    through the chunk walk and the guarded opening. Empty when it can be read; otherwise why
    not. */
juce::String readShape (const juce::File& file, juce::AudioFormat& format, int& channels, juce::int64& frames)
{
    const auto opened = AudioFileGuard::openReader (file, format);
    if (opened.reader == nullptr)
        return opened.refusal;
    if (opened.frames <= 0)
        return "it holds no complete sample frame";
    channels = (int) opened.reader->numChannels;
    frames = opened.frames;
    return {};
}

/** Whether a file placed under its final name is complete: as large as its source was (a
    temporary source may have been moved into place), readable as audio, and holding as many
    channels and frames as the input it was made from (the last check before a watch-folder
    input is deleted). A normalised output is read as WAV; a copied input in the format its
    input was imported with, whatever the output's name says. */
juce::Result checkPlacedFile (const juce::File& placed, juce::int64 sourceSize, const juce::File& input, bool isNormalisedOutput)
{
    if (! placed.existsAsFile())
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " is missing");
    if (placed.getSize() != sourceSize)
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " is incomplete");

    juce::AudioFormatManager formats;
    FileImport::registerImportFormats (formats);
    auto* inputFormat = formats.findFormatForFileExtension (FileImport::getExtensionOfPath (input.getFullPathName()));
    auto* placedFormat = isNormalisedOutput ? formats.findFormatForFileExtension ("wav") : inputFormat;
    if (inputFormat == nullptr || placedFormat == nullptr)
        return juce::Result::fail ("The input file " + input.getFullPathName() + " has no readable audio format to check its output");

    int placedChannels = 0, inputChannels = 0;
    juce::int64 placedFrames = 0, inputFrames = 0;
    if (const auto why = readShape (placed, *placedFormat, placedChannels, placedFrames); why.isNotEmpty())
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " cannot be read back: " + why);
    if (const auto why = readShape (input, *inputFormat, inputChannels, inputFrames); why.isNotEmpty())
        return juce::Result::fail ("The input file " + input.getFullPathName() + " cannot be read to check its output: " + why);
    if (placedChannels != inputChannels)
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " has " + juce::String (placedChannels)
                                   + " channel(s) where its input has " + juce::String (inputChannels));
    if (placedFrames != inputFrames)
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " holds " + juce::String (placedFrames)
                                   + " frames where its input holds " + juce::String (inputFrames));
    return juce::Result::ok();
}
} // namespace

//==============================================================================
AudioFileSource* findFileSource (AbstractProducerChainDevice* chainEnd)
{
    if (chainEnd == nullptr)
        return nullptr;

    AudioFileSourceExtractor extractor;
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
    const auto frames = seconds > 0.0f ? (juce::int64) ((double) seconds * info.sampleRate) : juce::int64 (0);

    // Nothing to copy (the worker's case): the pass prepares chain and sink itself, and
    // preparing here too would only create the output files twice.
    if (frames <= 0)
        return true;

    chainEnd->prepare (info);
    if (sinkToFeed != nullptr)
        sinkToFeed->prepare (info);

    const int blockSize = juce::jmax (1, info.maxBlockSize);
    juce::AudioBuffer<float> buffer (juce::jmax (1, info.getNumChannels()), blockSize);
    for (juce::int64 done = 0; done < frames && fileSource->hasMoreData();)
    {
        juce::AudioSourceChannelInfo block (&buffer, 0, (int) juce::jmin<juce::int64> (blockSize, frames - done));
        fileSource->process (block);
        if (block.numSamples <= 0)
            break;
        if (sinkToFeed != nullptr)
            sinkToFeed->consume (block);
        done += block.numSamples;
    }
    return true;
}

//==============================================================================
struct Worker::Impl : juce::Thread::Listener
{
    explicit Impl (Worker& w) : owner (w) {}

    // A kept thread waiting for its next job wakes for a stop request too.
    void exitSignalSent() override { owner.notify(); }

    Worker& owner;
    // Between the kept thread and the owner handing it its next job.
    std::mutex slotLock;
    bool waitingForJob = false; // the thread takes a job handed to it (it has not decided to end)
    bool jobHanded = false;

    juce::AudioBuffer<float> blockBuffer;
    juce::Array<InputSnapshot> inputs;
    juce::int64 lastFieldRefresh = 0;

    mutable juce::CriticalSection errorLock;
    juce::String lastError;
};

Worker::Worker()
    : juce::Thread ("worker")
    , impl (std::make_unique<Impl> (*this))
{
    addListener (impl.get());
}

Worker::~Worker()
{
    signalThreadShouldExit();
    while (! waitForThreadToExit (1000))
    {
    }
    removeListener (impl.get());
}

bool Worker::handNextJob (Job* nextJob, WorkerListener& nextListener)
{
    {
        const std::lock_guard<std::mutex> sl (impl->slotLock);
        if (! impl->waitingForJob || threadShouldExit())
            return false;
        listener = &nextListener;
        job = nextJob;
        impl->waitingForJob = false;
        impl->jobHanded = true;
    }
    notify();
    return true;
}

bool Worker::waitsForNextJob() const
{
    const std::lock_guard<std::mutex> sl (impl->slotLock);
    return impl->waitingForJob && ! threadShouldExit();
}

bool Worker::waitForNextJob()
{
    if (! keepsThread)
        return false;
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> sl (impl->slotLock);
            if (impl->jobHanded)
            {
                impl->jobHanded = false;
                return true;
            }
            if (threadShouldExit())
            {
                impl->waitingForJob = false;
                return false;
            }
        }
        // Woken by handNextJob or by a stop request (Impl::exitSignalSent); either is seen
        // above even when it came before this wait.
        wait (-1);
    }
}

juce::String Worker::getLastErrorMessage() const
{
    const juce::ScopedLock sl (impl->errorLock);
    return impl->lastError;
}

void Worker::fail (const juce::String& reason)
{
    {
        const juce::ScopedLock sl (impl->errorLock);
        if (impl->lastError.isEmpty())
            impl->lastError = reason;
    }
    if (job != nullptr)
        markJobFailed (*job, reason);
    DBG ("Worker: job failed: " << reason);
}

bool Worker::hasFailed() const
{
    {
        const juce::ScopedLock sl (impl->errorLock);
        if (impl->lastError.isNotEmpty())
            return true;
    }
    // A failure with no words (they could not be allocated) still counts.
    return job != nullptr && job->errorsOccured.load();
}

void Worker::failOnException (const char* during) noexcept
{
    const auto why = describeCurrentException (during);
    try
    {
        fail (why);
    }
    catch (...)
    {
        if (job != nullptr)
            job->errorsOccured = true;
    }
}

void Worker::settleAfterException() noexcept
{
    if (job == nullptr)
        return; // handed over: the placement finishes it

    job->hasSuccessfullyBeenNormalized = false;
    job->jobState = (job->jobState.load() & ~(JobState::scanning | JobState::normalised | JobState::normalising)) | JobState::aborted;
    try
    {
        {
            // Deleted with the job unlocked: a hung disk must not hold up the job's readers.
            AudioFileLocationSet leaving;
            {
                const juce::ScopedLock sl (job->lock);
                leaving.temporaryOutputFiles.swapWith (job->fileLocations.temporaryOutputFiles);
            }
            leaving.deleteTemporaryOutputFiles();
        }
        refreshResultFields (true);
    }
    catch (...)
    {
    }
}

void Worker::refreshResultFields (bool force)
{
    const auto t = now();
    if (force || t - impl->lastFieldRefresh >= fieldRefreshIntervalMs)
    {
        collectResultFields (*job);
        impl->lastFieldRefresh = t;
    }
    job->lastUpdateTime = t;
}

void Worker::dismantleChain()
{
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

void Worker::applyGatesAndThreshold()
{
    ProfileNumbers p;
    readProfileNumbers (*job, false, p);
    truePeakMeter.threshold = (float) std::pow (10.0, (double) p.maxTruePeak / 20.0);
    loudnessMeter.absoluteGate = p.absoluteGate;
    loudnessMeter.relativeGate = p.relativeGate;
    loudnessMeter.lraRelativeGate = p.lraRelativeGate;
}

void Worker::buildScanChain (int mask)
{
    dismantleChain();

    sourceWrapper = std::make_unique<ProducerChainDeviceWrapper> (job->source.get(), false);
    splitter->setSource (sourceWrapper.get());
    peakPush.addConsumer (&truePeakMeter);

    const auto withoutLfe = channelIndicesWithoutLfe (mask);
    splitter->createClient (&loudnessMeter, withoutLfe);
    splitter->createClient (&peakPush, allChannels (mask));

    mixer->addInput (&loudnessMeter, withoutLfe, mask & ~(1 << lfeBit));
    mixer->addInput (&peakPush, allChannels (mask), mask);
    chainEnd = mixer.get();
}

bool Worker::validateJob()
{
    if (job->source == nullptr)
    {
        fail ("The input file could not be opened");
        return false;
    }

    ProfileNumbers p;
    if (auto r = readProfileNumbers (*job, job->normalise.load(), p); r.failed())
    {
        fail (r.getErrorMessage());
        return false;
    }

    StreamInfo info = streamInfoOf (*job);
    if ((info.wavMultiChannelMask & 0xffff) == 0)
    {
        fail ("The input has no channel layout (speaker mask 0)");
        return false;
    }
    if (! (info.sampleRate > 0.0) || info.maxBlockSize <= 0)
    {
        fail ("The input has no valid sample rate or block size");
        return false;
    }

    // What the run reads from: every input file must exist now and stay as it is.
    juce::Array<juce::File> files;
    juce::Array<Job::OpenedInput> opened;
    {
        const juce::ScopedLock sl (job->lock);
        files = getInputFilePaths (job->fileLocations);
        opened = job->openedInputs;
    }
    impl->inputs.clearQuick();
    for (auto& f : files)
    {
        if (! f.existsAsFile())
        {
            fail ("The input file " + f.getFullPathName() + " is missing");
            return false;
        }
        JobCompletion::InputSnapshot snapshot { f, f.getSize(), FileModTime::getModificationTimeMs (f), {} };
        for (auto& o : opened)
            if (o.path == f.getFullPathName())
                snapshot.opened = o.file;
        impl->inputs.add (snapshot);
    }
    return true;
}

bool Worker::inputsUnchanged()
{
    const auto why = JobCompletion::whyInputsChanged (impl->inputs);
    if (why.isNotEmpty())
        fail (why);
    return why.isEmpty();
}

void Worker::scanPass()
{
    startTime = now();

    StreamInfo info = streamInfoOf (*job);
    const int mask = info.wavMultiChannelMask;
    const int numChannels = StreamInfo::numChannelsForMask (mask);

    ProfileNumbers p;
    readProfileNumbers (*job, false, p);

    buildScanChain (mask);
    applyGatesAndThreshold();

    info.position = 0;
    chainEnd->prepare (info);

    {
        const juce::ScopedLock sl (job->lock);
        job->inputResults.resize (numChannels);
    }
    job->jobState = JobState::scanning;
    refreshResultFields (true);

    auto& buffer = impl->blockBuffer;
    buffer.setSize (numChannels, info.maxBlockSize, false, false, true);
    buffer.clear();

    auto* fileSource = findFileSource (chainEnd);
    juce::int64 position = fileSource != nullptr ? fileSource->getReadPosition() : 0;
    const juce::int64 length = info.lengthInSamples;

    // Moves the meter's results of the block it examined last into the job's input side.
    auto collectPeaks = [this, numChannels] {
        const juce::ScopedLock sl (job->lock);
        auto& res = job->inputResults;
        truePeakMeter.forEachOvershoot ([&res] (int c, float value, double pos) {
            res.addOverShot (c, { value, pos });
        });
        copyPeaksAndLoudness (res, numChannels);
    };

    int emptyPulls = 0;
    while (chainEnd->hasMoreData() && ! threadShouldExit())
    {
        // The mixer adds into the block, so every block starts from silence.
        buffer.clear();
        juce::AudioSourceChannelInfo block (&buffer, 0, info.maxBlockSize);
        if (stepHook)
            stepHook (JobStep::read, *job);
        chainEnd->process (block);

        collectPeaks();

        const int frames = juce::jmax (0, block.numSamples);
        emptyPulls = frames > 0 ? 0 : emptyPulls + 1;
        if (emptyPulls > maxEmptyPulls)
        {
            fail ("Reading the input file stalled");
            break;
        }

        position += frames;
        job->inputProgress = length > 0 ? (float) ((double) position / (double) length) : 0.0f;
        refreshResultFields (false);
    }

    chainEnd->release();
    // The release examined the detector's last samples (held back by its latency) and
    // refreshed the loudness values: only now are peaks, overshoots and loudness complete.
    collectPeaks();

    // Maximum true peak without the LFE channel.
    const int lfe = lfeOrdinal (mask);
    float largest = 0.0f;
    {
        const juce::ScopedLock sl (job->lock);
        const auto& peaks = job->inputResults.maxTruePeakPerChannel;
        for (int c = 0; c < numChannels; ++c)
            if (c != lfe && c < peaks.size())
                largest = std::max (largest, peaks.getReference (c).val);
    }
    const float measuredPeak = toDb (largest); // -inf without any channel

    // Gain decision.
    const float measured = loudnessMeter.integratedLoudness;
    auto* normalizer = loudnessMeter.getNormalizer();
    auto gainFor = [normalizer] (float target) { return normalizer != nullptr ? normalizer->getGainForTargetLoudness (target) : 1.0f; };
    const auto window = p.window();
    float gain = 1.0f;

    if (! p.truePeakActiveOnNormalising)
    {
        gain = window.contains (measured) ? 1.0f : gainFor (p.targetLoudness);
    }
    else if (window.contains (measured) && p.maxTruePeak >= measuredPeak)
    {
        gain = 1.0f;
    }
    else
    {
        const float headroom = p.maxTruePeak - measuredPeak;
        const float allowed = measured + headroom;
        if (allowed >= window.lo() && p.targetLoudness - measured > headroom && allowed < window.hi())
            gain = gainFor (allowed);
        else
            gain = gainFor (p.targetLoudness);
    }
    job->normalizeGain = gain;

    if (! hasFailed() && ! threadShouldExit())
        inputsUnchanged();

    if (! threadShouldExit() && ! hasFailed())
        job->jobState = JobState::scanned;
    refreshResultFields (true);
}

bool Worker::buildNormaliseChain()
{
    if (getResultFieldAsInt1012 (*job) != 0)
    {
        {
            const juce::ScopedLock sl (job->lock);
            juce::XmlElement xml ("ResultHolder");
            job->inputResults.writeToXml (xml);
            job->outputResults.clear();
            job->outputResults.readFromXml (xml);
        }
        job->outputProgress = 1.0f;
        refreshResultFields (true);
        return false;
    }

    if (startTime == 0)
        startTime = now();

    job->hasSuccessfullyBeenNormalized = false;
    job->jobState = JobState::scanned | JobState::normalising;
    job->lastUpdateTime = now();

    StreamInfo info = streamInfoOf (*job);
    const int mask = info.wavMultiChannelMask;

    dismantleChain();
    sourceWrapper = std::make_unique<ProducerChainDeviceWrapper> (job->source.get(), false);
    amplifier.setSource (sourceWrapper.get());
    splitter->setSource (&amplifier);

    const auto withoutLfe = channelIndicesWithoutLfe (mask);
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
        mixer->addInput (&lfeQuantiser, juce::Array<int> { lfe }, mask & (1 << lfeBit));
    }

    peakPush.setSource (mixer.get());
    peakPush.addConsumer (&truePeakMeter);
    latencyCompensator.setSource (&peakPush);
    chainEnd = &latencyCompensator;

    ProfileNumbers p;
    readProfileNumbers (*job, true, p);
    for (auto* limiter : { &mainLimiter, &lfeLimiter })
    {
        limiter->thresholdDb = p.maxTruePeak;
        limiter->attackMs = p.attackSeconds * 1000.0f;
        limiter->releaseMs = p.releaseSeconds * 1000.0f;
    }
    applyGatesAndThreshold();

    sink = job->sink.get();
    if (sink == nullptr)
    {
        fail ("No output could be prepared for the job");
        return false;
    }

    // The width each output channel is written with: the results describe the file.
    mainQuantiser.bitsPerChannel.clear();
    for (auto c : withoutLfe)
        mainQuantiser.bitsPerChannel.push_back (writtenBitsOfChannel (*sink, c, info.bitsPerSample));
    lfeQuantiser.bitsPerChannel.assign (1, writtenBitsOfChannel (*sink, lfe, info.bitsPerSample));

    if (! preroll (chainEnd, sink, 0.0f, info))
        return false;

    const juce::ScopedLock sl (job->lock);
    job->outputResults.resize (info.getNumChannels());
    return true;
}

void Worker::normaliseStep()
{
    auto finishStep = [this] {
        if (! threadShouldExit() && ! hasFailed())
            job->jobState = JobState::scanned | JobState::normalised;
        refreshResultFields (true);
        if (listener != nullptr)
            listener->workerStateChanged (this);
    };

    if (! buildNormaliseChain())
        return finishStep();

    StreamInfo info = streamInfoOf (*job);
    info.position = 0;
    const int numChannels = info.getNumChannels();
    const int bufferFrames = juce::jmax (info.maxBlockSize, passBlockSize);
    auto& buffer = impl->blockBuffer;
    buffer.setSize (numChannels, bufferFrames, false, false, true);
    buffer.clear();

    // Quantisation floor of the input's sample width.
    const float floorDb = -20.0f * std::log10 (std::pow (2.0f, (float) juce::jmin (info.bitsPerSample, 24)));
    float maxMomentary;
    {
        const juce::ScopedLock sl (job->lock);
        maxMomentary = job->inputResults.mml;
    }
    if (floorDb > maxMomentary)
    {
        job->hasSuccessfullyBeenNormalized = false;
        return finishStep();
    }

    ProfileNumbers p;
    readProfileNumbers (*job, true, p);
    const auto window = p.window();
    // A maximum that is not active asks for loudness only: no limiting, and no test of the
    // output's peak (which the results still show).
    const bool limiterInUse = p.useLimiter != 0.0f && p.truePeakActiveOnNormalising;
    const float roundedTarget = roundToTenth (p.maxTruePeak);
    const int lfe = lfeOrdinal (info.wavMultiChannelMask);
    auto* sinkWithResult = dynamic_cast<AudioFileSink*> (sink);

    // Input peaks: all channels but the LFE, and the LFE alone (every channel when the
    // stream is nothing but an LFE channel). The passes only scale them by their gain.
    float mainPeak = 0.0f, lfePeak = 0.0f;
    {
        const bool onlyLfe = channelIndicesWithoutLfe (info.wavMultiChannelMask).isEmpty();
        const juce::ScopedLock sl (job->lock);
        const auto& peaks = job->inputResults.maxTruePeakPerChannel;
        for (int c = 0; c < peaks.size(); ++c)
        {
            const float v = peaks.getReference (c).val;
            if (c != lfe)
                mainPeak = std::max (mainPeak, v);
            if (c == lfe || onlyLfe)
                lfePeak = std::max (lfePeak, v);
        }
    }

    for (int pass = 0;;)
    {
        job->passIndex = pass;
        const float g = job->normalizeGain.load();

        // Predicted peaks after the gain.
        const float predictedMain = toDb (g * mainPeak);
        const float predictedLfe = toDb (g * lfePeak);

        if (limiterInUse && predictedLfe >= p.maxTruePeak)
        {
            job->hasSuccessfullyBeenNormalized = false;
            break;
        }

        amplifier.gain = g;
        mainLimiter.bypass = ! limiterInUse || predictedMain <= p.maxTruePeak - limiterBypassMarginDb;
        lfeLimiter.bypass = ! limiterInUse || predictedLfe <= p.maxTruePeak - limiterBypassMarginDb;

        chainEnd->prepare (info);
        sink->prepare (info);

        auto* fileSource = findFileSource (chainEnd);
        juce::int64 position = fileSource != nullptr ? fileSource->getReadPosition() : 0;

        auto collectOutput = [this, numChannels] {
            const juce::ScopedLock sl (job->lock);
            copyPeaksAndLoudness (job->outputResults, numChannels);
        };

        int emptyPulls = 0;
        while (chainEnd->hasMoreData() && ! threadShouldExit())
        {
            juce::AudioSourceChannelInfo block (&buffer, 0, passBlockSize);
            block.clearActiveBufferRegion();
            if (stepHook)
                stepHook (JobStep::read, *job);
            chainEnd->process (block);
            if (stepHook)
                stepHook (JobStep::write, *job);
            sink->consume (block);

            const int frames = juce::jmax (0, block.numSamples);
            const juce::int64 length = info.lengthInSamples;
            position += frames;
            job->outputProgress = length > 0 ? (float) ((double) position / (double) length) : 0.0f;
            collectOutput();
            refreshResultFields (false);

            // The limiter's latency may hold back the first blocks; only a long run of
            // empty blocks means the source is stuck.
            emptyPulls = frames > 0 ? 0 : emptyPulls + 1;
            if (emptyPulls > maxEmptyPulls + 64)
            {
                fail ("Reading the input file stalled");
                break;
            }
            if (sinkWithResult != nullptr && sinkWithResult->hasFailed())
                break; // a full disk: nothing more to gain from this pass
        }

        chainEnd->release();
        sink->release();
        // The release flushed the meters: the output peaks and loudness are now complete.
        collectOutput();
        refreshResultFields (true);

        if (sinkWithResult != nullptr && sinkWithResult->hasFailed())
            fail (sinkWithResult->getResult().getErrorMessage());
        if (hasFailed() || threadShouldExit() || ! inputsUnchanged())
            break;

        float outputPeak = 0.0f, outputLoudness;
        {
            const juce::ScopedLock sl (job->lock);
            for (auto& pk : job->outputResults.maxTruePeakPerChannel)
                outputPeak = std::max (outputPeak, pk.val);
            outputLoudness = job->outputResults.il;
        }

        const bool peakHolds = ! p.truePeakActiveOnNormalising || roundToTenth (toDb (outputPeak)) <= roundedTarget;
        if (peakHolds && window.contains (outputLoudness))
        {
            job->hasSuccessfullyBeenNormalized = true;
        }
        else
        {
            auto* normalizer = loudnessMeter.getNormalizer();
            job->normalizeGain = g * (normalizer != nullptr ? normalizer->getGainForTargetLoudness (p.targetLoudness) : 1.0f);
            const bool again = buildNormaliseChain();
            ++pass;
            if (! again)
                break;
        }

        // Limited: the main limiter was in and lowered the gain somewhere.
        job->limiterHasBeenUsed = ! mainLimiter.bypass && mainLimiter.getLimiter().hasReducedGain();

        if (job->hasSuccessfullyBeenNormalized.load() || pass > maxPasses - 1)
            break;
    }

    finishStep();
}

//==============================================================================
JobCompletion::JobCompletion (Job& j, const juce::Array<InputSnapshot>& inputSnapshots,
                              std::function<void (const juce::String&)> onFailure, std::function<bool()> stopCheck)
    : job (j)
    , inputs (inputSnapshots)
    , fail (std::move (onFailure))
    , shouldStop (std::move (stopCheck))
    , normalising (j.normalise.load())
{
}

bool JobCompletion::stopRequested() const
{
    return abandoned.load() || (shouldStop && shouldStop());
}

bool JobCompletion::hasFailed() const
{
    return job.errorsOccured.load();
}

juce::String JobCompletion::whyInputsChanged (const juce::Array<InputSnapshot>& inputs)
{
    for (auto& in : inputs)
    {
        if (! in.file.existsAsFile())
            return "The input file " + in.file.getFullPathName() + " vanished while it was processed";
        if (in.file.getSize() != in.size || FileModTime::getModificationTimeMs (in.file) != in.modTime)
            return "The input file " + in.file.getFullPathName() + " changed while it was processed";
    }
    return {};
}

bool JobCompletion::inputsUnchanged()
{
    const auto why = whyInputsChanged (inputs);
    if (why.isNotEmpty())
        fail (why);
    return why.isEmpty();
}

void JobCompletion::chooseSources()
{
    const bool compliant = getResultFieldAsInt1012 (job) != 0;
    const bool watchfolder = job.isWatchfolderJob.load();

    const juce::ScopedLock sl (job.lock);
    sources.clear();
    sourcesAreTemporary = false;
    if (! normalising)
    {
        // A scan run copies only what needs no normalisation; a watch-folder job's
        // input goes to the "non_compliant" folder otherwise, under its plain name.
        if (watchfolder || (! job.suppressCopyOnScan.load() && compliant))
            sources = getInputFilePaths (job.fileLocations);
    }
    else if (compliant)
    {
        sources = getInputFilePaths (job.fileLocations);
    }
    else if (job.hasSuccessfullyBeenNormalized.load())
    {
        sources = job.fileLocations.temporaryOutputFiles;
        sourcesAreTemporary = true;
    }
}

bool JobCompletion::movesTemporaryOutputs()
{
    if (hasFailed())
        return false;
    chooseSources();
    return sourcesAreTemporary && ! sources.isEmpty();
}

JobCompletion::Outcome JobCompletion::place (juce::StringArray& foldersToSync)
{
    during = "while placing the outputs";
    if (hasFailed())
        return Outcome::failed;

    chooseSources();
    if (sources.isEmpty())
        return Outcome::nothingToPlace;

    if (stopRequested())
        return Outcome::stopped;

    // A watch-folder input that could not be removed afterwards gets no output either:
    // checked now, and again right before the removal.
    if (job.isWatchfolderJob.load())
        if (const auto why = whyInputsMayNotBeRemoved(); why.isNotEmpty())
        {
            fail (why);
            return Outcome::failed;
        }

    if (sourcesAreTemporary)
    {
        // The input must still be what was normalised, and the outputs complete.
        if (! inputsUnchanged())
            return Outcome::failed;
        for (auto& f : sources)
            if (! f.existsAsFile())
            {
                fail ("The normalised file " + f.getFullPathName() + " is missing");
                return Outcome::failed;
            }
    }

    sourceSizes.clearQuick();
    for (auto& f : sources)
        sourceSizes.add (f.getSize());

    // A long copy listens for a stop request too: the thread is never killed, so the
    // owner would otherwise wait for the whole copy.
    if (auto r = placeOutputFiles (
            job, sources, [this] { return stopRequested(); }, sourcesAreTemporary, &foldersToSync);
        r.failed())
    {
        // A stopped copy is no failure: the job ends as stopped, nothing placed.
        if (r.getErrorMessage().endsWith (copyStoppedReason))
            return Outcome::stopped;
        fail (r.getErrorMessage());
        return Outcome::failed;
    }
    {
        const juce::ScopedLock sl (job.lock);
        unchecked = getOutputFilePaths (job.fileLocations);
    }
    if (stepHook)
        stepHook (JobStep::place, job);
    return Outcome::placed;
}

bool JobCompletion::checkPlaced()
{
    juce::Array<juce::File> placed, inputFiles;
    {
        const juce::ScopedLock sl (job.lock);
        placed = getOutputFilePaths (job.fileLocations);
        inputFiles = getInputFilePaths (job.fileLocations);
    }

    bool allGood = placed.size() == sources.size() && placed.size() == inputFiles.size();
    if (! allGood)
        fail ("The outputs do not match the job's files");
    for (int i = 0; allGood && i < placed.size(); ++i)
    {
        if (stepHook)
            stepHook (JobStep::check, job);
        const auto r = checkPlacedFile (placed[i], sourceSizes[i], inputFiles[i], sourcesAreTemporary);
        if (r.failed())
        {
            // Only this job wrote it, so it may go: nothing unchecked stays under a final name.
            placed[i].deleteFile();
            fail (r.getErrorMessage());
            allGood = false;
        }
        unchecked.removeFirstMatchingValue (placed[i]);
    }
    // Members never checked (the check stopped at a failed one) go too.
    for (auto& f : unchecked)
        f.deleteFile();
    unchecked.clearQuick();

    if (allGood && sourcesAreTemporary)
    {
        // Deleted with the job unlocked: a hung disk must not hold up the job's readers.
        AudioFileLocationSet leaving;
        {
            const juce::ScopedLock sl (job.lock);
            leaving.temporaryOutputFiles.swapWith (job.fileLocations.temporaryOutputFiles);
        }
        leaving.deleteTemporaryOutputFiles();
    }
    return allGood;
}

void JobCompletion::complete (Outcome outcome, const juce::Result& foldersSynced)
{
    during = "while checking the placed outputs";
    if (outcome == Outcome::stopped)
    {
        // Stopped before or during the placement: nothing is under the final names and
        // the input stays, so the job must not read as normalised.
        job.hasSuccessfullyBeenNormalized = false;
        int state = job.jobState.load() & ~(JobState::scanning | JobState::normalised);
        if (normalising)
            state |= JobState::normalising;
        job.jobState = state | JobState::aborted;
        refreshFields();
        return;
    }

    if (outcome == Outcome::placed)
    {
        if (foldersSynced.failed())
            fail (foldersSynced.getErrorMessage());

        // A watch-folder input goes only once its content safely exists under its final
        // output name (checked, and its folder on disk); otherwise it stays where it is.
        if (checkPlaced() && job.isWatchfolderJob.load() && ! hasFailed())
            removeWatchfolderInputs();
    }

    if (hasFailed())
    {
        // Nothing of a failed job counts as normalised, whatever its passes achieved, and
        // its temporary outputs are of no more use.
        job.hasSuccessfullyBeenNormalized = false;
        dropOutputs();
        // Failed: not scanned (or not normalised), with the aborted/failed bit.
        int state = job.jobState.load() & ~(JobState::scanning | JobState::normalised);
        if (normalising)
            state &= ~JobState::normalising;
        job.jobState = state | JobState::aborted;
    }
    else
    {
        job.jobState = normalising ? (JobState::scanned | JobState::normalised) : JobState::scanned;
    }
    refreshFields();
}

juce::String JobCompletion::whyAnInputMayNotBeRemoved (const juce::File& input, juce::String& resolved) const
{
    const auto watchFolder = [this] { const juce::ScopedLock sl (job.lock); return job.watchfolderInputDir; }();
    resolved = FileNames::resolvedEntryPath (input.getFullPathName());
    if (watchFolder.isNotEmpty() && resolved.isNotEmpty() && FileNames::entryLiesIn (resolved, watchFolder, true))
        return {};
    return "The input file " + FileNames::pathForDisplay (input.getFullPathName())
         + " was not removed: it does not lie in the watch folder "
         + (watchFolder.isEmpty() ? juce::String ("(none recorded)") : FileNames::pathForDisplay (watchFolder));
}

juce::String JobCompletion::whyInputsMayNotBeRemoved() const
{
    juce::Array<juce::File> inputFiles;
    {
        const juce::ScopedLock sl (job.lock);
        inputFiles = getInputFilePaths (job.fileLocations);
    }
    juce::String resolved;
    for (auto& f : inputFiles)
        if (auto why = whyAnInputMayNotBeRemoved (f, resolved); why.isNotEmpty())
            return why;
    return {};
}

void JobCompletion::removeWatchfolderInputs()
{
    // Only what lies directly in the watch folder it was listed in is removed, and only while
    // its name there still leads to the file that was measured (a file of the same name
    // copied in meanwhile stays), reached from that folder without following any link put in
    // place of a folder since: otherwise the file stays, and the job says why.
    for (auto& in : inputs)
    {
        juce::String entry;
        auto why = whyAnInputMayNotBeRemoved (in.file, entry);
        if (why.isEmpty())
        {
            const auto folder = entry.upToLastOccurrenceOf ("/", false, false);
            const auto kept = FileRemoval::removeIfStill (folder.isEmpty() ? juce::String ("/") : folder,
                                                          entry.fromLastOccurrenceOf ("/", false, false), in.opened);
            if (kept.isNotEmpty())
                why = "The input file " + FileNames::pathForDisplay (in.file.getFullPathName()) + " was not removed: " + kept;
        }
        if (why.isNotEmpty())
            fail (why);
    }
}

void JobCompletion::runHere()
{
    try
    {
        juce::StringArray folders;
        const auto outcome = place (folders);
        complete (outcome, syncFolders (folders));
    }
    catch (...)
    {
        giveUpOnException();
    }
}

void JobCompletion::giveUpOnException() noexcept
{
    const auto why = describeCurrentException (during);
    try
    {
        fail (why);
    }
    catch (...)
    {
        job.errorsOccured = true;
    }

    // Nothing unchecked stays under a final name: only this job wrote these files.
    for (auto& f : unchecked)
        f.deleteFile();
    unchecked.clearQuick();

    job.hasSuccessfullyBeenNormalized = false;
    job.jobState = (job.jobState.load() & ~(JobState::scanning | JobState::normalised | JobState::normalising)) | JobState::aborted;
    try
    {
        dropOutputs();
        refreshFields();
    }
    catch (...)
    {
    }
}

void JobCompletion::dropOutputs()
{
    // Deleted with the job unlocked: a hung disk must not hold up the job's readers.
    AudioFileLocationSet leaving;
    {
        const juce::ScopedLock sl (job.lock);
        leaving.temporaryOutputFiles.swapWith (job.fileLocations.temporaryOutputFiles);
    }
    leaving.deleteTemporaryOutputFiles();

    const juce::ScopedLock sl (job.lock);
    // No output of the job exists: what the meters read of a pass (nothing at all when the
    // output could not even be made) must not stand as an output's measurement.
    if (normalising)
        job.outputResults.clear();
}

void JobCompletion::refreshFields()
{
    collectResultFields (job);
    job.lastUpdateTime = now();
}

//==============================================================================
void Worker::endOfRun()
{
    // After an exception in a pass the chain may still be prepared; a release that throws
    // fails the job, and the rest of the end still runs.
    try
    {
        if (chainEnd != nullptr && chainEnd->getState() == DeviceState::prepared)
            chainEnd->release();
    }
    catch (...)
    {
        failOnException ("while closing the input");
    }
    chainEnd = nullptr;
    try
    {
        if (sink != nullptr && sink->getState() == DeviceState::prepared)
            sink->release();
    }
    catch (...)
    {
        failOnException ("while closing the output");
    }
    sink = nullptr;

    if (threadShouldExit())
    {
        job->jobState = job->jobState.load() | JobState::aborted;
        refreshResultFields (true);
        return;
    }

    job->processingDurationInSec = (float) ((double) (now() - (startTime != 0 ? startTime : now())) * 0.001);
    refreshResultFields (true);

    {
        auto bill = std::make_unique<AnalyzeBill>();
        bill->creationDate = now();
        juce::Array<juce::File> inputs;
        {
            const juce::ScopedLock sl (job->lock);
            inputs = getInputFilePaths (job->fileLocations);
        }
        // Looked at with the job unlocked: a hung mount must not hold up its readers. The job
        // is in process, so its inputs cannot change meanwhile.
        for (auto& f : inputs)
        {
            const auto path = f.getFullPathName();
            const auto info = FileModTime::getInfo (path);
            AnalyzeBill::FileInfo entry { path, info.modTimeMs };
            if (info.exists)
            {
                entry.size = info.size;
                entry.device = info.device;
                entry.inode = info.inode;
                entry.changeTimeNs = info.changeTimeNs;
            }
            bill->files.add (entry);
        }
        bill->files.minimiseStorageOverheads(); // kept while the job is listed: no spare room
        const juce::ScopedLock sl (job->lock);
        job->analyzeBill = std::move (bill);
    }

    if (! hasFailed() && job->isWatchfolderJob.load())
        generateOutputFilePath (*job);

    auto completion = std::make_unique<JobCompletion> (
        *job, impl->inputs, [this] (const juce::String& why) { fail (why); },
        [this] { return threadShouldExit(); });
    completion->setStepHook (stepHook);

    // Normalised outputs wait for their syncs on the placement thread, and this worker takes
    // its next job meanwhile. The job is finished there; the owner gets none back from here.
    // The jobs waiting to be placed are bounded: while the bound is reached the worker waits
    // for room (its temporary outputs would otherwise pile up behind a slow disk).
    if (placement != nullptr && listener != nullptr && completion->movesTemporaryOutputs())
    {
        auto* finishedJob = job;
        completion->setStopCheck ({});
        completion->setFailureHandler ([finishedJob] (const juce::String& why) { markJobFailed (*finishedJob, why); });
        for (bool waited = false;;)
        {
            const auto handed = placement->tryAdd (completion, *listener, [this] { return threadShouldExit(); });
            if (handed == OutputPlacement::Handed::queued)
            {
                job = nullptr;
                return;
            }
            if (handed != OutputPlacement::Handed::full || threadShouldExit())
                break;
            if (! waited && stepHook)
                stepHook (JobStep::wait, *job);
            waited = true;
            placement->waitForRoom (20);
        }
        // Placed here after all: given up as stopped when a stop came while it waited.
        completion->setFailureHandler ([this] (const juce::String& why) { fail (why); });
        if (threadShouldExit())
            completion->abandon();
    }

    completion->runHere();
}

void Worker::run()
{
    do
        processJob();
    while (waitForNextJob());
}

void Worker::processJob()
{
    {
        const juce::ScopedLock sl (impl->errorLock);
        impl->lastError.clear();
    }

    // Without a job the thread goes straight to the hand-back, where its owner gives it the
    // job it takes (a worker woken to take its own).
    if (job != nullptr)
        processCurrentJob();

    {
        // Decided before the hand-back: from then on the owner may hand the next job over.
        // A thread asked to stop ends instead.
        const std::lock_guard<std::mutex> sl (impl->slotLock);
        impl->waitingForJob = keepsThread && listener != nullptr && ! threadShouldExit();
    }

    // The last action on the job: the owner may hand this worker its next job from now on
    // (a thread that is not kept must have ended first).
    if (listener != nullptr)
        listener->workerHasFinished (this);
}

void Worker::processCurrentJob()
{
    impl->lastFieldRefresh = 0;
    // An exception (an allocation failure included) fails the job with its reason; the
    // end of the run still releases what the job held and hands the worker back, so the
    // run goes on and ends.
    const char* during = "while measuring the input";
    try
    {
        const bool valid = validateJob();

        if (valid)
        {
            if ((job->jobState.load() & JobState::scanned) == 0)
                scanPass();
        }
        if (listener != nullptr)
            listener->workerStateChanged (this);

        // Only a finished scan is normalised: a scan a stop cut short keeps its scanning
        // state, so the hand-back sends the job to be measured again rather than on to be
        // normalised with what the cut-short scan measured.
        during = "while normalising";
        if (valid && ! hasFailed() && job->normalise.load() && (job->jobState.load() & JobState::scanned) != 0)
            normaliseStep();
    }
    catch (...)
    {
        failOnException (during);
    }

    try
    {
        endOfRun();
    }
    catch (...)
    {
        failOnException ("while finishing the job");
        settleAfterException();
    }
}

void Worker::copyPeaksAndLoudness (ResultHolder& res, int numChannels)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const ResultHolder::Overshoot peak { truePeakMeter.getPeak (c), 0.0 };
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
