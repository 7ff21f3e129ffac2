#include "chain/formats/AudioFileSource.h"

#include "chain/formats/AudioFileGuard.h"
#include "chain/formats/FlacReader.h"
#include "chain/formats/RiffChunks.h"
#include "chain/formats/StreamDamage.h"

#include <algorithm>
#include <cstring>

namespace
{
// Readers deliver integers left-aligned in 32 bits: scaling by 2^-31 maps full scale to +-1.0
// and keeps every integer sample exactly representable for widths up to 24 bits.
constexpr float intToFloatScale = 1.0f / 2147483648.0f;

int* const* asIntChannels (float* const* channels) noexcept
{
    return reinterpret_cast<int* const*> (channels);
}

// Reads through the framework's reader (integers left-aligned in 32 bits, or floats) and
// converts in place to floats at full scale +-1.0.
void readAsFloat (juce::AudioFormatReader& r, float* const* channels, int numChannels, juce::int64 position, int count)
{
    r.read (asIntChannels (channels), numChannels, position, count, false);

    if (! r.usesFloatingPointData)
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::convertFixedToFloat (channels[ch], reinterpret_cast<const int*> (channels[ch]),
                                                              intToFloatScale, count);
}

// Offset of the sample data of a WAV file read through a stream; -1 for other readers.
juce::int64 findWavDataStart (juce::AudioFormatReader& r)
{
    auto* in = r.input;

    if (in == nullptr || r.getFormatName() != "WAV file")
        return -1;

    const auto savedPosition = in->getPosition();
    const auto w = RiffChunks::walk (*in);
    in->setPosition (savedPosition);
    return w.container != RiffChunks::Container::aiff ? w.sampleDataOffset : -1;
}

// Deinterleaves little-endian WAV sample data of one channel straight into floats, giving
// exactly what the framework's reader followed by the 2^-31 scaling gives.
void pcm16ToFloat (float* dest, const unsigned char* src, int stride, int num) noexcept
{
    for (int i = 0; i < num; ++i, src += stride)
        dest[i] = (float) (juce::int16) (juce::uint16) (src[0] | (src[1] << 8)) * (1.0f / 32768.0f);
}

// `src` must be preceded by one readable byte: each sample is taken as the 32-bit word that
// ends with it, which is the left-aligned integer once the low byte is masked off.
void pcm24ToFloat (float* dest, const unsigned char* src, int stride, int num) noexcept
{
    src -= 1;

    for (int i = 0; i < num; ++i, src += stride)
    {
        juce::uint32 word;
        std::memcpy (&word, src, sizeof (word));
        dest[i] = (float) (int) (juce::ByteOrder::swapIfBigEndian (word) & 0xffffff00u) * intToFloatScale;
    }
}

// Vorbis I channel mapping family 1 for one to eight channels: the WAV speaker mask of the
// layout, and the place of each file channel in that mask's order (ascending speaker bits).
struct VorbisLayout
{
    int mask;
    std::array<int, 8> deliveredIndex;
};

constexpr VorbisLayout vorbisLayouts[] = {
    { 0x1, { 0 } },                        // mono
    { 0x3, { 0, 1 } },                     // L R
    { 0x7, { 0, 2, 1 } },                  // L C R
    { 0x33, { 0, 1, 2, 3 } },              // FL FR RL RR
    { 0x37, { 0, 2, 1, 3, 4 } },           // FL C FR RL RR
    { 0x3f, { 0, 2, 1, 4, 5, 3 } },        // FL C FR RL RR LFE
    { 0x70f, { 0, 2, 1, 5, 6, 4, 3 } },    // FL C FR SL SR RC LFE
    { 0x63f, { 0, 2, 1, 6, 7, 4, 5, 3 } }, // FL C FR SL SR RL RR LFE
};

constexpr int numVorbisLayouts = (int) (sizeof (vorbisLayouts) / sizeof (vorbisLayouts[0]));

void float32ToFloat (float* dest, const unsigned char* src, int stride, int num) noexcept
{
    for (int i = 0; i < num; ++i, src += stride)
    {
        const auto bits = (juce::uint32) src[0] | ((juce::uint32) src[1] << 8) | ((juce::uint32) src[2] << 16) | ((juce::uint32) src[3] << 24);
        std::memcpy (dest + i, &bits, sizeof (float));
    }
}
} // namespace

AudioFileSource::AudioFileSource (std::unique_ptr<juce::AudioFormatReader> fileReader)
    : reader (std::move (fileReader))
{
}

AudioFileSource::~AudioFileSource() = default;

int AudioFileSource::containerSpeakerMask (const juce::AudioFormatReader& r, const juce::String& flacChannelMaskTag)
{
    const auto n = (int) r.numChannels;
    if (usesVorbisChannelOrder (r))
        return vorbisChannelMask (n);
    if (r.getFormatName() == juce::FlacAudioFormat().getFormatName())
        return FlacStreamReader::speakerMaskFor (n, flacChannelMaskTag);
    return 0;
}

bool AudioFileSource::usesVorbisChannelOrder (const juce::AudioFormatReader& r)
{
    return r.getFormatName() == "Ogg-Vorbis file";
}

int AudioFileSource::vorbisChannelMask (int numChannels) noexcept
{
    return juce::isPositiveAndNotGreaterThan (numChannels, numVorbisLayouts) ? vorbisLayouts[numChannels - 1].mask : 0;
}

void AudioFileSource::prepareHook()
{
    readPosition = streamInfo.position;
    readerLength = reader != nullptr ? readableLength (*reader) : 0;
    readFailure.clear();
    failedReaderIndex = -1;
    failedAt = -1;

    // Vorbis orders its channels by its own mapping; the chain expects the mask's order.
    numReorderedChannels = 0;

    if (reader != nullptr && usesVorbisChannelOrder (*reader))
    {
        const auto n = (int) reader->numChannels;

        if (vorbisChannelMask (n) != 0 && n <= maxReorderedChannels)
        {
            const auto& order = vorbisLayouts[n - 1].deliveredIndex;
            bool identity = true;

            for (int i = 0; i < n; ++i)
            {
                deliveredIndexOfFileChannel[(size_t) i] = order[(size_t) i];
                identity = identity && order[(size_t) i] == i;
            }

            numReorderedChannels = identity ? 0 : n;
        }
    }

    // Plain WAV sample data is read and converted directly: the framework's per-sample
    // conversion through 32-bit integers is several times slower than the disk cache.
    wavDataStart = -1;
    rawBytes.clear();

    if (reader != nullptr)
    {
        const auto bits = (int) reader->bitsPerSample;
        const auto direct = reader->usesFloatingPointData ? bits == 32 : (bits == 16 || bits == 24);

        if (direct && reader->numChannels > 0)
            wavDataStart = findWavDataStart (*reader);

        if (wavDataStart >= 0)
            rawBytes.resize (1 + (size_t) reader->numChannels * (size_t) (bits / 8) * (size_t) juce::jmax (0, streamInfo.maxBlockSize));
    }
}

int AudioFileSource::readWavDirect (float* const* channels, int numChannels, int count)
{
    const auto fileChannels = (int) reader->numChannels;
    const auto bytesPerSample = (int) reader->bitsPerSample / 8;
    const auto bytesPerFrame = fileChannels * bytesPerSample;
    const auto wanted = (size_t) count * (size_t) bytesPerFrame;
    jassert (wanted + 1 <= rawBytes.size());
    auto* data = rawBytes.data() + 1; // one byte in front for pcm24ToFloat

    auto* in = reader->input;
    const auto position = wavDataStart + readPosition * bytesPerFrame;
    int got = 0;

    if (in->getPosition() == position || in->setPosition (position))
        got = juce::jmax (0, in->read (data, (int) wanted));

    // Frames the file no longer holds (it was cut while being read) are not delivered:
    // silence in their place would be measured as part of the file.
    count = got / bytesPerFrame;

    const auto* raw = reinterpret_cast<const unsigned char*> (data);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch >= fileChannels)
            juce::FloatVectorOperations::clear (channels[ch], count);
        else if (reader->usesFloatingPointData)
            float32ToFloat (channels[ch], raw + ch * bytesPerSample, bytesPerFrame, count);
        else if (bytesPerSample == 2)
            pcm16ToFloat (channels[ch], raw + ch * bytesPerSample, bytesPerFrame, count);
        else
            pcm24ToFloat (channels[ch], raw + ch * bytesPerSample, bytesPerFrame, count);
    }
    return count;
}

void AudioFileSource::readReordered (float* const* channels, int numChannels, int count)
{
    std::array<float*, maxReorderedChannels> inFileOrder {};

    for (int i = 0; i < numReorderedChannels; ++i)
        inFileOrder[(size_t) i] = channels[deliveredIndexOfFileChannel[(size_t) i]];

    readAsFloat (*reader, inFileOrder.data(), numReorderedChannels, readPosition, count);

    for (int ch = numReorderedChannels; ch < numChannels; ++ch)
        juce::FloatVectorOperations::clear (channels[ch], count);
}

juce::int64 AudioFileSource::readableLength (juce::AudioFormatReader& r)
{
    return std::max ((juce::int64) 0, AudioFileGuard::framesInStream (r));
}

void AudioFileSource::setReadPosition (juce::int64 newPosition)
{
    readPosition = newPosition;
    streamInfo.position = newPosition;
}

juce::int64 AudioFileSource::getReaderLength() const
{
    return reader != nullptr ? readerLength : 0;
}

bool AudioFileSource::hasMoreData() const
{
    // The reader's end counts too: a stream length beyond it would otherwise keep the
    // chain pulling empty blocks for ever.
    return readFailure.isEmpty() && readPosition < std::min (streamInfo.lengthInSamples, getReaderLength());
}

int AudioFileSource::beforeDamage (const juce::AudioFormatReader& r, int index, int count)
{
    const auto* damage = StreamDamage::of (r);
    const auto at = damage != nullptr ? damage->damagedAt() : -1;
    // Damage at the end of what the reader delivers lost the audio after it (a stream's last
    // page or frame): the source ends there as well, and says so.
    const auto end = readPosition + count;
    if (at < 0 || at > end || (at == end && end < getReaderLength()))
        return count;

    // The samples from the damage on are not the file's: the source ends before them (and
    // says so for the first place a channel of it is damaged).
    if (readFailure.isEmpty() || at < failedAt)
    {
        readFailure = damage->damageText();
        failedReaderIndex = index;
        failedAt = at;
    }
    count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, at - readPosition);
    readerLength = readPosition + count;
    return count;
}

int AudioFileSource::startBlock (juce::AudioSourceChannelInfo& block) const
{
    block.startSample = 0;

    if (block.buffer == nullptr || readFailure.isNotEmpty())
    {
        block.numSamples = 0;
        return 0;
    }

    const auto requested = std::min ({ streamInfo.maxBlockSize, block.numSamples, block.buffer->getNumSamples() });
    const auto remaining = std::max ((juce::int64) 0, getReaderLength() - readPosition);
    const auto count = (int) std::max ((juce::int64) 0, std::min ((juce::int64) requested, remaining));
    block.numSamples = count;
    if (count > 0)
        block.buffer->setSample (0, 0, 0.0f); // resets the buffer's cleared flag
    return count;
}

void AudioFileSource::endBlock (juce::AudioSourceChannelInfo& block, int count)
{
    block.numSamples = count;
    readPosition += count;
    streamInfo.position = readPosition;
}

void AudioFileSource::process (juce::AudioSourceChannelInfo& block)
{
    auto count = startBlock (block);
    if (count == 0)
        return;

    auto& buffer = *block.buffer;

    const auto numChannels = std::min (streamInfo.getNumChannels(), buffer.getNumChannels());
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (wavDataStart >= 0 && readPosition >= 0) // the reader pads positions before the start
    {
        count = readWavDirect (channels, numChannels, count);
    }
    else if (numReorderedChannels > 0 && numChannels >= numReorderedChannels)
    {
        readReordered (channels, numChannels, count);
        count = beforeDamage (*reader, 0, count);
    }
    else
    {
        readAsFloat (*reader, channels, numChannels, readPosition, count);
        count = beforeDamage (*reader, 0, count);
    }
    endBlock (block, count);
}

//==============================================================================
MultiAudioFileSource::~MultiAudioFileSource() = default;

void MultiAudioFileSource::addReader (int key, std::unique_ptr<juce::AudioFormatReader> monoReader)
{
    const auto insertAt = std::upper_bound (readers.begin(), readers.end(), key,
                                            [] (int k, const KeyedReader& r) { return k < r.first; });
    readers.insert (insertAt, KeyedReader (key, std::move (monoReader)));
}

juce::AudioFormatReader* MultiAudioFileSource::getReaderAt (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) readers.size()) ? readers[(size_t) index].second.get() : nullptr;
}

juce::int64 MultiAudioFileSource::getReaderLength() const
{
    return readerLength;
}

void MultiAudioFileSource::prepareHook()
{
    AudioFileSource::prepareHook(); // no reader of its own: no direct path
    readerLength = readers.empty() || readers.front().second == nullptr ? 0 : readableLength (*readers.front().second);
}

void MultiAudioFileSource::process (juce::AudioSourceChannelInfo& block)
{
    auto count = startBlock (block);
    if (count == 0)
        return;

    auto& buffer = *block.buffer;

    const auto numChannels = std::min ({ streamInfo.getNumChannels(), buffer.getNumChannels(), (int) readers.size() });
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* r = readers[(size_t) ch].second.get();

        if (r == nullptr)
        {
            juce::FloatVectorOperations::clear (channels[ch], count);
            continue;
        }

        readAsFloat (*r, channels + ch, 1, readPosition, count);
    }
    // Every channel ends where the first damaged one does.
    for (int ch = 0; ch < numChannels; ++ch)
        if (auto* r = readers[(size_t) ch].second.get())
            count = beforeDamage (*r, ch, count);
    endBlock (block, count);
}
