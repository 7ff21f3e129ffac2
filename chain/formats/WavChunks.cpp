#include "chain/formats/WavChunks.h"

#include "chain/formats/RiffChunks.h"

#include <algorithm>
#include <cstring>

namespace WavChunks
{
namespace
{
// A damaged file must not make the copy allocate without bound.
constexpr juce::int64 maxFormatBytes = 1 << 16;
constexpr juce::uint32 sizeInTable = 0xffffffffu; // RF64: the size is in the ds64 chunk
constexpr juce::int64 maxRiffSize = 0xffffffffLL;

// The tail shared by the PCM and float sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE.
constexpr juce::uint8 subFormatTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
constexpr int formatPcm = 1, formatFloat = 3, formatExtensible = 0xfffe;

juce::uint16 u16 (const juce::MemoryBlock& b, size_t at) { return juce::ByteOrder::littleEndianShort (static_cast<const char*> (b.getData()) + at); }
juce::uint32 u32 (const juce::MemoryBlock& b, size_t at) { return juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + at); }

/** Whether a format chunk without a speaker mask is read as these speakers: mono and
    stereo. Peers guess a layout for more channels (2.1 for three), so those state theirs. */
bool plainFormatStates (juce::uint32 mask) noexcept
{
    return mask <= 1u || mask == 0x3u || mask == 0x4u;
}

/** Whether the file's own format chunk describes exactly the samples the output holds,
    speakers included (then it is kept, with its valid-bits field, speaker mask and
    extensions). Mono and stereo keep theirs whatever it names, as they always have. */
bool formatMatches (const juce::MemoryBlock& f, const OutputDescription& d)
{
    if (f.getSize() < 16)
        return false;
    const int tag = u16 (f, 0), channels = u16 (f, 2), blockAlign = u16 (f, 12), bits = u16 (f, 14);
    if (channels != d.numChannels || (double) u32 (f, 4) != d.sampleRate || bits != d.bitsPerSample
        || blockAlign != channels * bits / 8)
        return false;

    // Beyond stereo the output must read as the speakers it was measured with: a chunk
    // without a mask states none.
    const bool anySpeakers = channels <= 2;
    bool isFloat = false;
    if (tag == formatPcm || tag == formatFloat)
    {
        if (! anySpeakers)
            return false;
        isFloat = tag == formatFloat;
    }
    else if (tag == formatExtensible && f.getSize() >= 40 && u16 (f, 16) >= 22)
    {
        const auto sub = u32 (f, 24);
        if ((sub != (juce::uint32) formatPcm && sub != (juce::uint32) formatFloat)
            || std::memcmp (static_cast<const char*> (f.getData()) + 28, subFormatTail, sizeof (subFormatTail)) != 0)
            return false;
        if (! anySpeakers && u32 (f, 20) != ((juce::uint32) d.channelMask & 0xffffu))
            return false;
        isFloat = sub == (juce::uint32) formatFloat;
    }
    else
    {
        return false;
    }
    return isFloat == d.floatingPoint;
}

/** A format chunk for a file without one of its own, laid out as the framework's writer
    lays it out: the extensible form for speaker layouts other than mono and stereo. */
juce::MemoryBlock makeFormat (const OutputDescription& d)
{
    const auto mask = (juce::uint32) d.channelMask & 0xffffu;
    const bool extensible = ! plainFormatStates (mask);
    const int tag = d.floatingPoint ? formatFloat : formatPcm;
    const int blockAlign = d.numChannels * d.bitsPerSample / 8;

    juce::MemoryOutputStream out;
    out.writeShort ((short) (extensible ? formatExtensible : tag));
    out.writeShort ((short) d.numChannels);
    out.writeInt ((int) d.sampleRate);
    out.writeInt ((int) (d.sampleRate * blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) d.bitsPerSample);
    if (extensible)
    {
        out.writeShort (22);
        out.writeShort ((short) d.bitsPerSample);
        out.writeInt ((int) mask);
        out.writeInt (tag);
        out.write (subFormatTail, sizeof (subFormatTail));
    }
    return out.getMemoryBlock();
}

/** A chunk to write: copied from the metadata source, or bytes made here. */
struct PlannedChunk
{
    juce::String id;
    juce::int64 sourceOffset = -1; // >= 0: from the source file
    juce::int64 size = 0;
    juce::MemoryBlock bytes;
    bool afterData = false;
};

/** The framework's conversion of metadata pairs (from a file of another format) into WAV
    chunks, without its padding and without a sampler chunk it would make from nothing. */
std::vector<PlannedChunk> convertedChunks (const OutputDescription& d)
{
    std::vector<PlannedChunk> result;
    if (d.metadata.size() == 0)
        return result;

    auto pairs = d.metadata;
    pairs.set ("MetaDataSource", "WAV"); // the framework expects pairs meant for WAV

    juce::MemoryBlock header;
    {
        auto* stream = new juce::MemoryOutputStream (header, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, d.sampleRate > 0.0 ? d.sampleRate : 48000.0, 1, 16, pairs, 0));
        if (writer == nullptr)
        {
            delete stream;
            return result;
        }
        // One frame, so that the header is a readable file for the chunk walk.
        const int silence = 0;
        const int* channels[] = { &silence, nullptr };
        writer->write (channels, 1);
    }

    juce::MemoryInputStream in (header, false);
    const auto layout = readLayout (in);
    const bool samplerValues = pairs.containsKey ("NumSampleLoops") || pairs.containsKey ("MidiUnityNote");
    for (auto& c : layout.kept)
    {
        if (c.id == "smpl" && ! samplerValues)
            continue;
        PlannedChunk p;
        p.id = c.id;
        p.size = c.size;
        p.bytes = juce::MemoryBlock (static_cast<const char*> (header.getData()) + c.offset, (size_t) c.size);
        result.push_back (std::move (p));
    }
    return result;
}

class Writer : public juce::AudioFormatWriter
{
public:
    Writer (juce::OutputStream* out, const OutputDescription& d, juce::MemoryBlock formatChunk,
            std::vector<PlannedChunk> plannedChunks)
        : juce::AudioFormatWriter (out, "WAV file", d.sampleRate, (unsigned int) d.numChannels, (unsigned int) d.bitsPerSample)
        , source (d.metadataSource)
        , format (std::move (formatChunk))
        , chunks (std::move (plannedChunks))
        , bytesPerSample (d.bitsPerSample / 8)
        , blockAlign (d.numChannels * (d.bitsPerSample / 8))
    {
        usesFloatingPointData = d.floatingPoint;

        juce::int64 fixed = 12 + 8 + (juce::int64) format.getSize() + (format.getSize() & 1) + 8;
        for (auto& c : chunks)
            fixed += 8 + c.size + (c.size & 1);
        rf64 = fixed + d.expectedFrames * blockAlign + 1 > maxRiffSize;
    }

    ~Writer() override
    {
        if (output != nullptr)
            finish();
    }

    /** Gives the stream back (after a failed start): the writer then touches it no more. */
    void detachStream()
    {
        ok = false;
        output = nullptr;
    }

    /** Writes everything in front of the audio. */
    bool start (juce::String& error)
    {
        headerStart = output->getPosition();
        writeId (rf64 ? "RF64" : "RIFF");
        output->writeInt (rf64 ? (int) sizeInTable : 0);
        writeId ("WAVE");
        if (rf64)
        {
            writeId ("ds64");
            output->writeInt (28);
            ds64Position = output->getPosition();
            output->writeRepeatedByte (0, 28);
        }
        writeId ("fmt ");
        output->writeInt ((int) format.getSize());
        output->write (format.getData(), format.getSize());
        if ((format.getSize() & 1) != 0)
            output->writeByte (0);

        for (auto& c : chunks)
            if (! c.afterData && ! writeChunk (c))
            {
                error = "Cannot copy the metadata of " + source.getFullPathName();
                return false;
            }

        writeId ("data");
        dataSizePosition = output->getPosition();
        output->writeInt (rf64 ? (int) sizeInTable : 0);
        dataStart = dataEnd = output->getPosition();
        return ok;
    }

    /** Frames already in the file's sample layout (interleaved, little-endian). */
    bool writeFrames (const void* bytesOfFrames, int numSamples)
    {
        if (! ok || numSamples <= 0)
            return ok;
        if (output->getPosition() != dataEnd && ! output->setPosition (dataEnd))
            return ok = false;

        const auto bytes = (size_t) numSamples * (size_t) blockAlign;
        if (! output->write (bytesOfFrames, bytes))
            return ok = false;
        dataEnd += (juce::int64) bytes;
        frames += numSamples;
        complete = false;
        return true;
    }

    bool write (const int** data, int numSamples) override
    {
        if (! ok || numSamples <= 0)
            return ok;
        if (output->getPosition() != dataEnd && ! output->setPosition (dataEnd))
            return ok = false;

        const auto bytes = (size_t) numSamples * (size_t) blockAlign;
        if (packed.size() < bytes)
            packed.resize (bytes);

        for (int ch = 0; ch < (int) numChannels; ++ch)
        {
            const int* src = data[ch];
            auto* dest = reinterpret_cast<juce::uint8*> (packed.data()) + ch * bytesPerSample;
            for (int i = 0; i < numSamples; ++i, dest += blockAlign)
            {
                const auto v = src != nullptr ? (juce::uint32) src[i] : 0u;
                switch (bytesPerSample)
                {
                    case 1: dest[0] = (juce::uint8) ((v >> 24) + 128u); break;
                    case 2:
                        dest[0] = (juce::uint8) (v >> 16);
                        dest[1] = (juce::uint8) (v >> 24);
                        break;
                    case 3:
                        dest[0] = (juce::uint8) (v >> 8);
                        dest[1] = (juce::uint8) (v >> 16);
                        dest[2] = (juce::uint8) (v >> 24);
                        break;
                    default:
                        dest[0] = (juce::uint8) v;
                        dest[1] = (juce::uint8) (v >> 8);
                        dest[2] = (juce::uint8) (v >> 16);
                        dest[3] = (juce::uint8) (v >> 24);
                        break;
                }
            }
        }

        if (! output->write (packed.data(), bytes))
            return ok = false;
        dataEnd += (juce::int64) bytes;
        frames += numSamples;
        complete = false;
        return true;
    }

    bool flush() override { return finish(); }

private:
    void writeId (const char* id) { output->write (id, 4); }

    bool writeChunk (const PlannedChunk& c)
    {
        if (c.size > maxRiffSize - 1)
            return false;
        writeId (c.id.toRawUTF8());
        output->writeInt ((int) (juce::uint32) c.size);
        if (c.sourceOffset < 0)
        {
            output->write (c.bytes.getData(), c.bytes.getSize());
        }
        else
        {
            juce::FileInputStream in (source);
            if (in.failedToOpen() || ! in.setPosition (c.sourceOffset)
                || output->writeFromInputStream (in, c.size) != c.size)
                return false;
        }
        if ((c.size & 1) != 0)
            output->writeByte (0);
        return true;
    }

    /** Completes the file as it stands: pad byte, the chunks after the audio, sizes. A file
        completed before and not written to since is left alone: once flushed it may already
        have been moved into place, and nothing may touch it there. */
    bool finish()
    {
        if (! ok || complete)
            return ok;
        complete = true;
        if (! output->setPosition (dataEnd))
            return ok = false;

        const auto dataBytes = dataEnd - dataStart;
        if ((dataBytes & 1) != 0)
            output->writeByte (0);
        for (auto& c : chunks)
            if (c.afterData && ! writeChunk (c))
                return ok = false;

        const auto riffSize = output->getPosition() - headerStart - 8;
        if (rf64)
        {
            ok = output->setPosition (ds64Position) && output->writeInt64 (riffSize) && output->writeInt64 (dataBytes)
                && output->writeInt64 (frames) && output->writeInt (0);
        }
        else if (riffSize > maxRiffSize || dataBytes > maxRiffSize)
        {
            ok = false; // more audio than the header announced room for
        }
        else
        {
            ok = output->setPosition (headerStart + 4) && output->writeInt ((int) (juce::uint32) riffSize)
                && output->setPosition (dataSizePosition) && output->writeInt ((int) (juce::uint32) dataBytes);
        }
        pushBufferedBytes (*output);
        return ok;
    }

    juce::File source;
    juce::MemoryBlock format;
    std::vector<PlannedChunk> chunks;
    const int bytesPerSample, blockAlign;
    bool rf64 = false, ok = true, complete = false;
    juce::int64 headerStart = 0, ds64Position = 0, dataSizePosition = 0, dataStart = 0, dataEnd = 0, frames = 0;
    std::vector<char> packed;
};
} // namespace

bool isKeptChunk (const juce::String& id)
{
    for (auto* dropped : { "fmt ", "data", "ds64", "JUNK", "junk", "PAD ", "FLLR", "PEAK", "levl", "md5 ", "MD5 " })
        if (id == dropped)
            return false;
    return true;
}

Layout readLayout (juce::InputStream& in)
{
    // The chunks the input check accepted, by the same walk: a file it refuses has none.
    Layout layout;
    const auto w = RiffChunks::walk (in);
    if (w.container == RiffChunks::Container::none || w.container == RiffChunks::Container::aiff || w.isRefused())
        return layout;

    const auto& format = *w.format();
    if (format.size > maxFormatBytes)
        return layout;
    layout.format.setSize ((size_t) format.size);
    if (! in.setPosition (format.payloadOffset) || in.read (layout.format.getData(), (int) format.size) != (int) format.size)
        return layout;

    for (auto& c : w.chunks)
    {
        const auto id = c.idText();
        if (c.hasPrintableId() && &c != &format && ! c.is ("data") && isKeptChunk (id))
            layout.kept.push_back ({ id, c.payloadOffset, c.size, c.afterSamples });
    }

    layout.isWav = true;
    return layout;
}

Layout readLayout (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {};
    return readLayout (in);
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::OutputStream* stream, const OutputDescription& d, juce::String& error)
{
    const int bits = d.bitsPerSample;
    if (stream == nullptr || d.numChannels < 1 || d.numChannels > 0xffff || ! (d.sampleRate > 0.0)
        || (bits != 8 && bits != 16 && bits != 24 && bits != 32) || (d.floatingPoint && bits != 32))
    {
        error = "WAV files cannot hold " + juce::String (d.numChannels) + " channel(s) of " + juce::String (bits)
            + (d.floatingPoint ? "-bit float" : "-bit") + " samples at " + juce::String (d.sampleRate) + " Hz";
        return {};
    }

    juce::MemoryBlock format;
    std::vector<PlannedChunk> chunks;
    const auto layout = d.metadataSource != juce::File() ? readLayout (d.metadataSource) : Layout {};
    if (layout.isWav)
    {
        format = formatMatches (layout.format, d) ? layout.format : makeFormat (d);
        for (auto& c : layout.kept)
        {
            PlannedChunk p;
            p.id = c.id;
            p.sourceOffset = c.offset;
            p.size = c.size;
            p.afterData = c.afterData;
            chunks.push_back (std::move (p));
        }
    }
    else
    {
        format = makeFormat (d);
        chunks = convertedChunks (d);
    }

    auto writer = std::make_unique<Writer> (stream, d, std::move (format), std::move (chunks));
    if (! writer->start (error))
    {
        writer->detachStream(); // the stream stays the caller's
        return {};
    }
    return writer;
}

bool writePackedFrames (juce::AudioFormatWriter& writer, const void* frameBytes, int numFrames, bool& taken)
{
    auto* own = dynamic_cast<Writer*> (&writer);
    taken = own != nullptr;
    return own != nullptr && own->writeFrames (frameBytes, numFrames);
}

void pushBufferedBytes (juce::OutputStream& stream)
{
    auto* file = dynamic_cast<juce::FileOutputStream*> (&stream);
    if (file == nullptr)
    {
        stream.flush();
        return;
    }
    // A file stream writes out its buffer whenever it moves; moving away and back leaves
    // the position as it was.
    const auto position = file->getPosition();
    file->setPosition (position == 0 ? 1 : 0);
    file->setPosition (position);
}
} // namespace WavChunks
