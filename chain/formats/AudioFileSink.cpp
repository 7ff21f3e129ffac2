#include "chain/formats/AudioFileSink.h"

#include "chain/formats/SamplePacking.h"
#include "chain/formats/WavChunks.h"

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int outputBufferBytes = 32768;

juce::String reasonOf (const juce::FileOutputStream* stream)
{
    if (stream != nullptr && stream->getStatus().failed())
        return ": " + stream->getStatus().getErrorMessage();

    return {};
}

// Float to left-aligned 32-bit integers at `bits` significant bits (SamplePacking's
// reference conversion), for writers that take integers rather than packed frames.
void floatToAlignedInt (int* dest, const float* src, int num, int bits) noexcept
{
    for (int i = 0; i < num; ++i)
        dest[i] = SamplePacking::toAlignedInt (src[i], bits);
}

// Written bytes are handed to the disk in steps of this size while the file is written, so
// that the sync that puts the output in place has little left to wait for.
constexpr juce::int64 writeBackStepBytes = 8 << 20;

/** Starts write-back of what the target's stream has handed to the system since the last
    start (all of it when `all`), without waiting for it. */
void startWriteBack (AudioFileTarget& t, bool all)
{
    if (t.writeBackFd < 0 || t.stream == nullptr)
        return;
    if (all)
    {
        ::sync_file_range (t.writeBackFd, t.writeBackFrom, 0, SYNC_FILE_RANGE_WRITE);
        return;
    }
    // The stream still holds up to one buffer of what it was given.
    const auto handedOver = t.stream->getPosition() - outputBufferBytes;
    if (handedOver - t.writeBackFrom < writeBackStepBytes)
        return;
    ::sync_file_range (t.writeBackFd, t.writeBackFrom, handedOver - t.writeBackFrom, SYNC_FILE_RANGE_WRITE);
    t.writeBackFrom = handedOver;
}

void closeWriteBack (AudioFileTarget& t)
{
    if (t.writeBackFd >= 0)
        ::close (t.writeBackFd);
    t.writeBackFd = -1;
    t.writeBackFrom = 0;
}
} // namespace

//==============================================================================
AudioFileTarget::AudioFileTarget (const juce::File& outputFile, const StreamInfo& info)
    : AudioFileTarget (outputFile, std::make_unique<juce::WavAudioFormat>(), info)
{
}

AudioFileTarget::AudioFileTarget (const juce::File& outputFile, std::unique_ptr<juce::AudioFormat> writingFormat,
                                  const StreamInfo& info)
    : file (outputFile)
    , format (std::move (writingFormat))
    , streamInfo (info)
{
}

AudioFileTarget::~AudioFileTarget()
{
    writer.reset(); // closes the file before the format goes
    closeWriteBack (*this);
}

juce::AudioChannelSet channelSetForMask (int mask)
{
    const auto low = (juce::uint32) mask & 0xffffu;

    if (low <= 1u)
        return juce::AudioChannelSet::mono();

    juce::AudioChannelSet set;

    // The framework's speaker types follow the WAVE_FORMAT_EXTENSIBLE bit order, one up.
    for (int bit = 0; bit < 16; ++bit)
        if ((low & (1u << bit)) != 0)
            set.addChannel (static_cast<juce::AudioChannelSet::ChannelType> (bit + 1));

    return set;
}

//==============================================================================
AudioFileSink::AudioFileSink() = default;

AudioFileSink::AudioFileSink (std::unique_ptr<AudioFileTarget> outputTarget)
    : target (std::move (outputTarget))
{
}

AudioFileSink::~AudioFileSink()
{
    if (target != nullptr)
        flushTarget (*target);
}

void AudioFileSink::setTarget (std::unique_ptr<AudioFileTarget> newTarget)
{
    target = std::move (newTarget);
}

juce::Result AudioFileSink::getResult() const
{
    return target != nullptr ? target->result : juce::Result::ok();
}

bool AudioFileSink::openWriter (AudioFileTarget& t)
{
    t.writer.reset();
    t.stream = nullptr;
    t.result = juce::Result::ok();
    closeWriteBack (t);

    if (t.file.getFullPathName().isEmpty())
    {
        t.result = juce::Result::fail ("No output file given");
        return false;
    }

    if (t.file.exists())
        t.file.deleteFile();

    // Also makes missing parent folders; when one cannot be made, that is the cause the
    // stream's open below would only report as a missing folder.
    const auto created = t.file.create();

    auto stream = std::make_unique<juce::FileOutputStream> (t.file, outputBufferBytes);

    if (stream->failedToOpen())
    {
        t.result = juce::Result::fail ("Cannot create output file \"" + t.file.getFullPathName() + "\""
                                       + (created.failed() ? ": " + created.getErrorMessage() : reasonOf (stream.get())));
        return false;
    }

    // A file that could not be deleted would otherwise be appended to.
    if (stream->getPosition() != 0 && ! (stream->setPosition (0) && stream->truncate().wasOk()))
    {
        t.result = juce::Result::fail ("Cannot replace output file \"" + t.file.getFullPathName() + "\"" + reasonOf (stream.get()));
        return false;
    }

    if (t.format == nullptr)
    {
        t.result = juce::Result::fail ("No writing format for \"" + t.file.getFullPathName() + "\"");
        return false;
    }

    juce::String why;
    if (dynamic_cast<juce::WavAudioFormat*> (t.format.get()) != nullptr)
    {
        // Our own WAV writing: the input's metadata chunks as they are, nothing added.
        WavChunks::OutputDescription d;
        d.sampleRate = t.streamInfo.sampleRate;
        d.numChannels = t.streamInfo.getNumChannels();
        d.bitsPerSample = t.streamInfo.bitsPerSample;
        d.floatingPoint = t.floatingPoint.value_or (t.streamInfo.bitsPerSample == 32);
        d.channelMask = t.streamInfo.wavMultiChannelMask;
        d.expectedFrames = t.streamInfo.lengthInSamples;
        d.metadataSource = t.metadataSource;
        d.metadata = t.streamInfo.metaData;
        t.writer = WavChunks::createWriter (stream.get(), d, why);
    }
    else
    {
        t.writer.reset (t.format->createWriterFor (stream.get(), t.streamInfo.sampleRate,
                                                   channelSetForMask (t.streamInfo.wavMultiChannelMask),
                                                   t.streamInfo.bitsPerSample, t.streamInfo.metaData, 0));
    }

    if (t.writer == nullptr)
    {
        stream.reset();
        t.file.deleteFile(); // the empty file made above is no output
        t.result = juce::Result::fail ("Cannot write " + juce::String (t.streamInfo.getNumChannels()) + " channel(s) of "
                                       + juce::String (t.streamInfo.bitsPerSample) + " bits at "
                                       + juce::String (t.streamInfo.sampleRate) + " Hz as "
                                       + t.format->getFormatName() + " \"" + t.file.getFullPathName() + "\""
                                       + (why.isNotEmpty() ? ": " + why : juce::String()));
        return false;
    }

    t.stream = stream.release(); // owned by the writer from here on
    // A second descriptor of the file only for starting its write-back early; without it the
    // file is simply written back later.
    t.writeBackFd = ::open (t.file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    return true;
}

void AudioFileSink::flushTarget (AudioFileTarget& t)
{
    if (t.writer == nullptr)
        return;

    auto ok = t.writer->flush();

    if (t.stream != nullptr)
    {
        WavChunks::pushBufferedBytes (*t.stream);
        ok = ok && t.stream->getStatus().wasOk()
            // a short write (disk full) leaves the file shorter than what was written to it
            && t.file.getSize() >= t.stream->getPosition();
    }

    if (! ok && t.result.wasOk())
        t.result = juce::Result::fail ("Writing output file \"" + t.file.getFullPathName() + "\" failed" + reasonOf (t.stream));
    if (ok)
        startWriteBack (t, true);
}

void AudioFileSink::sizeScratch (int numChannels)
{
    numChannels = std::max (1, numChannels);
    scratchSamples = streamInfo.maxBlockSize > 0 ? streamInfo.maxBlockSize : 4096;
    scratch.assign ((size_t) numChannels * (size_t) scratchSamples, 0);
    intPointers.assign ((size_t) numChannels + 1, nullptr);
    floatPointers.assign ((size_t) numChannels + 1, nullptr);
    silence.assign ((size_t) scratchSamples, 0.0f);
    packed.assign ((size_t) SamplePacking::bytesPerFrame (numChannels, 32) * (size_t) scratchSamples + SamplePacking::destSlack, 0);
}

void AudioFileSink::prepareHook()
{
    if (target == nullptr)
        return;

    openWriter (*target);
    sizeScratch (target->writer != nullptr ? (int) target->writer->getNumChannels() : 1);
}

void AudioFileSink::releaseHook()
{
    if (target != nullptr)
        flushTarget (*target);
}

void AudioFileSink::consume (juce::AudioSourceChannelInfo& block)
{
    if (target == nullptr || target->writer == nullptr || block.buffer == nullptr)
        return;

    writeChannels (*target, block.buffer->getArrayOfReadPointers(), block.buffer->getNumChannels(),
                   block.startSample, block.numSamples);
}

void AudioFileSink::writeChannels (AudioFileTarget& t, const float* const* channels, int numChannels,
                                   int startSample, int numSamples)
{
    if (t.writer == nullptr || t.result.failed() || numSamples <= 0)
        return;

    const auto writerChannels = (int) t.writer->getNumChannels();

    if (writerChannels + 1 > (int) intPointers.size())
        return; // not prepared for this writer

    const auto isFloat = t.writer->isFloatingPoint();
    const auto bits = juce::jlimit (1, 32, (int) t.writer->getBitsPerSample());
    // Whether the writer takes frames in the file's layout (asked with no frames).
    bool packsFrames = false;
    if (! isFloat && SamplePacking::isPackedWidth (bits))
        WavChunks::writePackedFrames (*t.writer, nullptr, 0, packsFrames);

    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (numSamples - done, scratchSamples);
        const auto offset = startSample + done;

        for (int ch = 0; ch < writerChannels; ++ch)
            floatPointers[(size_t) ch] = ch < numChannels ? channels[ch] + offset : silence.data();

        bool ok;

        if (isFloat)
        {
            ok = t.writer->writeFromFloatArrays (floatPointers.data(), writerChannels, n);
        }
        else if (packsFrames)
        {
            // Straight into the file's layout (our own WAV writer).
            SamplePacking::pack (floatPointers.data(), writerChannels, n, bits, packed.data());
            ok = WavChunks::writePackedFrames (*t.writer, packed.data(), n, packsFrames);
        }
        else
        {
            for (int ch = 0; ch < writerChannels; ++ch)
            {
                auto* dest = scratch.data() + (size_t) ch * (size_t) scratchSamples;
                floatToAlignedInt (dest, floatPointers[(size_t) ch], n, bits);
                intPointers[(size_t) ch] = dest;
            }

            intPointers[(size_t) writerChannels] = nullptr;
            ok = t.writer->write (intPointers.data(), n);
        }

        if (! ok)
        {
            t.result = juce::Result::fail ("Writing output file \"" + t.file.getFullPathName() + "\" failed" + reasonOf (t.stream));
            return;
        }

        done += n;
    }
    startWriteBack (t, false);
}

//==============================================================================
MultiAudioFileSink::~MultiAudioFileSink()
{
    for (auto* t : targets)
        flushTarget (*t);
}

void MultiAudioFileSink::addTarget (std::unique_ptr<AudioFileTarget> channelTarget)
{
    targets.add (channelTarget.release());
}

juce::Result MultiAudioFileSink::getResult() const
{
    for (auto* t : targets)
        if (t->result.failed())
            return t->result;

    return AudioFileSink::getResult();
}

void MultiAudioFileSink::prepareHook()
{
    int maxChannels = 1;

    for (auto* t : targets)
        if (openWriter (*t))
            maxChannels = std::max (maxChannels, (int) t->writer->getNumChannels());

    sizeScratch (maxChannels);
}

void MultiAudioFileSink::releaseHook()
{
    for (auto* t : targets)
        flushTarget (*t);
}

void MultiAudioFileSink::consume (juce::AudioSourceChannelInfo& block)
{
    if (block.buffer == nullptr)
        return;

    const auto* const* channels = block.buffer->getArrayOfReadPointers();

    for (int i = 0; i < targets.size() && i < block.buffer->getNumChannels(); ++i)
        writeChannels (*targets.getUnchecked (i), channels + i, 1, block.startSample, block.numSamples);
}
