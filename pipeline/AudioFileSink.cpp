/*
 * Writes the pipeline's float audio blocks to files. AudioFileSink feeds one AudioFileTarget,
 * while MultiAudioFileSink feeds one target per input channel, each written as its own file.
 * prepareHook must run before consume: it opens each target's writer and sizes scratch buffers
 * shared by all targets to the widest writer. Targets in a WAV format get a WavChunks writer; any
 * other format gets its own writer. consume hands blocks to writeChannels, which splits them into
 * scratch-sized chunks and converts samples to aligned integers for integer writers. releaseHook
 * and the destructors flush, and a target's first failure is kept in its result and stops further
 * writing to it.
 */
#include "pipeline/AudioFileSink.h"

#include "pipeline/WavChunks.h"

#include <algorithm>
#include <cmath>

namespace
{
// Buffer size in bytes handed to each FileOutputStream.
constexpr int outputBufferBytes = 32768;

// Returns ": " plus the stream's error text only when the stream exists and its status failed,
// otherwise an empty string, so callers can append it to any message unconditionally.
juce::String reasonOf (const juce::FileOutputStream* stream)
{
    if (stream != nullptr && stream->getStatus().failed())
        return ": " + stream->getStatus().getErrorMessage();

    return {};
}

// Float to left-aligned 32-bit integers at `bits` significant bits, rounded to the nearest
// step and clipped. The reader's 2^-31 scaling is undone exactly, so integer samples of the
// same width survive a read and write unchanged (the framework's own conversion scales by
// 2^31 - 1 and truncates, which loses one step on large positive samples).
void floatToAlignedInt (int* dest, const float* src, int num, int bits) noexcept
{
    // Example at 16 bits: stepScale 32768, range -32768..32767, shift 16; an input of 0.5 becomes
    // 16384 and is stored as 16384 << 16, and 1.0 clips to 32767.
    const double stepScale = std::ldexp (1.0, bits - 1);
    const double lo = -stepScale;
    const double hi = stepScale - 1.0;
    const auto shift = (unsigned) (32 - bits);

    for (int i = 0; i < num; ++i)
    {
        double d = (double) src[i] * stepScale;
        d = d == d ? d : 0.0; // NaN becomes silence
        d = d < lo ? lo : d;
        d = d > hi ? hi : d;
        // Rounds half away from zero, so -2.5 steps becomes -3 and 2.5 becomes 3.
        const auto q = (int) (d + (d >= 0.0 ? 0.5 : -0.5));
        // The shift is done on the unsigned bit pattern, so negative samples keep their
        // two's-complement bits.
        dest[i] = (int) ((juce::uint32) q << shift);
    }
}
} // namespace

//==============================================================================
AudioFileTarget::AudioFileTarget (const juce::File& outputFile, const StreamInfo& info)
    : AudioFileTarget (outputFile, std::make_unique<juce::WavAudioFormat>(), info)
{
}

// Accepts any writing format; the other constructor delegates here with a WAV format.
AudioFileTarget::AudioFileTarget (const juce::File& outputFile, std::unique_ptr<juce::AudioFormat> writingFormat,
                                  const StreamInfo& info)
    : file (outputFile), format (std::move (writingFormat)), streamInfo (info)
{
}

AudioFileTarget::~AudioFileTarget()
{
    writer.reset(); // closes the file before the format goes
}

// Only the low 16 bits count, and masks 0 and 1 both give mono; for example, mask 3 sets bits 0
// and 1, which add channel types 1 and 2.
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

// Flushing here also covers a sink destroyed without releaseHook being called.
AudioFileSink::~AudioFileSink()
{
    if (target != nullptr)
        flushTarget (*target);
}

// The previous target is dropped without flushTarget, so its write result is never checked.
void AudioFileSink::setTarget (std::unique_ptr<AudioFileTarget> newTarget)
{
    target = std::move (newTarget);
}

juce::Result AudioFileSink::getResult() const
{
    // Having no target counts as success.
    return target != nullptr ? target->result : juce::Result::ok();
}

bool AudioFileSink::openWriter (AudioFileTarget& t)
{
    // Resetting the writer closes any file from an earlier prepare, and the raw stream pointer is
    // cleared so it cannot dangle.
    t.writer.reset();
    t.stream = nullptr;
    t.result = juce::Result::ok();

    if (t.file.getFullPathName().isEmpty())
    {
        t.result = juce::Result::fail ("No output file given");
        return false;
    }

    if (t.file.exists())
        t.file.deleteFile();

    t.file.create(); // also makes missing parent folders; the stream below tells whether it worked

    auto stream = std::make_unique<juce::FileOutputStream> (t.file, outputBufferBytes);

    if (stream->failedToOpen())
    {
        t.result = juce::Result::fail ("Cannot create output file \"" + t.file.getFullPathName() + "\"" + reasonOf (stream.get()));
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
    // dynamic_cast also routes subclasses of WavAudioFormat through WavChunks.
    if (dynamic_cast<juce::WavAudioFormat*> (t.format.get()) != nullptr)
    {
        // Our own WAV writing: the input's metadata chunks as they are, nothing added.
        WavChunks::OutputDescription d;
        d.sampleRate = t.streamInfo.sampleRate;
        d.numChannels = t.streamInfo.getNumChannels();
        d.bitsPerSample = t.streamInfo.bitsPerSample;
        // Unless the target forces a choice, 32 bits means float and any other width means
        // integer; for example, 24 gives integer samples.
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
        // The writer was never created, so the stream is still owned here and is closed before the
        // file is deleted.
        stream.reset();
        t.file.deleteFile(); // the empty file made above is no output
        t.result = juce::Result::fail ("Cannot write " + juce::String (t.streamInfo.getNumChannels()) + " channel(s) of "
                                       + juce::String (t.streamInfo.bitsPerSample) + " bits at "
                                       + juce::String (t.streamInfo.sampleRate) + " Hz as "
                                       + t.format->getFormatName() + " \"" + t.file.getFullPathName() + "\""
                                       + (why.isNotEmpty() ? ": " + why : juce::String()));
        return false;
    }

    // The raw pointer stays in the target for status checks and pushBufferedBytes.
    t.stream = stream.release(); // owned by the writer from here on
    return true;
}

// May run more than once (releaseHook, then the destructor). A failure is stored only while the
// result is still ok, so the first error message is kept.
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
}

// Scratch holds one row of scratchSamples ints per channel, and each pointer array has one extra
// slot for the null terminator; for example, 2 channels at a maxBlockSize of 512 give 1024 ints
// and 3 pointers. 4096 is used when maxBlockSize is not positive.
void AudioFileSink::sizeScratch (int numChannels)
{
    numChannels = std::max (1, numChannels);
    scratchSamples = streamInfo.maxBlockSize > 0 ? streamInfo.maxBlockSize : 4096;
    scratch.assign ((size_t) numChannels * (size_t) scratchSamples, 0);
    intPointers.assign ((size_t) numChannels + 1, nullptr);
    floatPointers.assign ((size_t) numChannels + 1, nullptr);
    silence.assign ((size_t) scratchSamples, 0.0f);
}

void AudioFileSink::prepareHook()
{
    if (target == nullptr)
        return;

    openWriter (*target);
    // When opening fails, buffers are sized for one channel, and writeChannels later returns at
    // once because the writer is null.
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
    // Once a target has failed, nothing more is written to it.
    if (t.writer == nullptr || t.result.failed() || numSamples <= 0)
        return;

    const auto writerChannels = (int) t.writer->getNumChannels();

    // A writer wider than the pointer arrays sized in prepare is skipped rather than overrunning
    // them.
    if (writerChannels + 1 > (int) intPointers.size())
        return; // not prepared for this writer

    const auto isFloat = t.writer->isFloatingPoint();
    // Clamping keeps the shift in floatToAlignedInt within 0..31.
    const auto bits = juce::jlimit (1, 32, (int) t.writer->getBitsPerSample());

    for (int done = 0; done < numSamples;)
    {
        // Chunks never exceed scratchSamples; for example, 10000 samples with 4096 of scratch are
        // written as 4096, 4096 and 1808.
        const auto n = std::min (numSamples - done, scratchSamples);
        const auto offset = startSample + done;

        for (int ch = 0; ch < writerChannels; ++ch)
            floatPointers[(size_t) ch] = ch < numChannels ? channels[ch] + offset : silence.data();

        bool ok;

        if (isFloat)
        {
            ok = t.writer->writeFromFloatArrays (floatPointers.data(), writerChannels, n);
        }
        else
        {
            for (int ch = 0; ch < writerChannels; ++ch)
            {
                auto* dest = scratch.data() + (size_t) ch * (size_t) scratchSamples;
                floatToAlignedInt (dest, floatPointers[(size_t) ch], n, bits);
                intPointers[(size_t) ch] = dest;
            }

            // The null entry marks the end of the channel list for write.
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
}

//==============================================================================
MultiAudioFileSink::~MultiAudioFileSink()
{
    // Each per-channel target is flushed here; the base destructor then flushes the base target,
    // if one is set.
    for (auto* t : targets)
        flushTarget (*t);
}

void MultiAudioFileSink::addTarget (std::unique_ptr<AudioFileTarget> channelTarget)
{
    // Order of adding sets the mapping: the i-th target receives input channel i.
    targets.add (channelTarget.release());
}

juce::Result MultiAudioFileSink::getResult() const
{
    // Returns the first failed target's result in adding order, otherwise the base sink's result.
    for (auto* t : targets)
        if (t->result.failed())
            return t->result;

    return AudioFileSink::getResult();
}

void MultiAudioFileSink::prepareHook()
{
    // Starts at 1 so scratch is still sized when every target fails to open.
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

    // Input channels beyond the targets are dropped, and targets beyond the input channels receive
    // nothing for the block, not silence.
    for (int i = 0; i < targets.size() && i < block.buffer->getNumChannels(); ++i)
        writeChannels (*targets.getUnchecked (i), channels + i, 1, block.startSample, block.numSamples);
}
