#pragma once
// WAV files written with the input's own metadata. The framework's WAV writer rebuilds
// metadata chunks from parsed values: it changes bext's version, reorders INFO entries and
// adds smpl and JUNK chunks the input never had. Outputs here keep every chunk of a WAV
// input other than its format and audio (bext, LIST, iXML, cue, ...) byte for byte and in
// its place (before or after the audio), and add none.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace WavChunks
{
/** One chunk of a RIFF or RF64 WAVE file. */
struct Chunk
{
    juce::String id;        // four characters
    juce::int64 offset = 0; // of the payload, from the start of the file
    juce::int64 size = 0;   // payload bytes, without the pad byte
    bool afterData = false; // it follows the audio
};

struct Layout
{
    bool isWav = false;       // a RIFF or RF64 WAVE file with a format and an audio chunk
    juce::MemoryBlock format; // the payload of "fmt "
    std::vector<Chunk> kept;  // the chunks an output keeps, in file order
};

/** The chunks of a WAV file (or stream), found by the walk of RiffChunks, which says what
    is tolerated (a cut recording, a missing pad byte, bytes after the audio that form no
    chunk) and what is refused: a refused file has no layout (isWav false). */
Layout readLayout (const juce::File& file);
Layout readLayout (juce::InputStream& in);

/** Whether an output keeps a chunk of this id: all but the format ("fmt "), the audio
    ("data", "ds64"), padding ("JUNK", "junk", "PAD ", "FLLR") and data computed from the
    input's samples, which the normalised samples no longer match ("PEAK" and "levl" peak
    data, "md5 " checksums). */
bool isKeptChunk (const juce::String& id);

/** What an output file is made of besides its samples. */
struct OutputDescription
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;          // 8, 16, 24 or 32
    bool floatingPoint = false;     // 32-bit float samples
    int channelMask = 0;            // WAVE_FORMAT_EXTENSIBLE speaker mask
    juce::int64 expectedFrames = 0; // decides between RIFF and RF64 before the audio is written

    /** A WAV file whose chunks the output keeps; when it is none (another format, or not
        readable), `metadata` is converted to WAV chunks the framework's way instead, without
        its padding and without a sampler chunk for metadata that has no sampler values. */
    juce::File metadataSource;
    juce::StringPairArray metadata;
};

/** A writer of the described file on the stream, or null with `error` set (a width other
    than 8, 16, 24 or 32 bits, float other than 32 bits, no channels, a metadata source that
    cannot be read). The writer takes the stream only when it is made. Samples arrive as the
    framework's writers take them: left-aligned 32-bit integers, or floats for a float file.
    flush() completes the file (audio size, the chunks after the audio, the header sizes),
    so that it is whole after every flush; writing may go on afterwards. */
std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::OutputStream* stream, const OutputDescription& description,
                                                       juce::String& error);

/** Writes frames already packed in the file's layout (interleaved little-endian samples of
    its width) through a writer made by createWriter. `taken` is false, and nothing written,
    for any other writer. */
bool writePackedFrames (juce::AudioFormatWriter& writer, const void* frameBytes, int numFrames, bool& taken);

/** Hands the stream's buffered bytes to the system (a write error shows in its status)
    without waiting for the disk: the framework's FileOutputStream::flush() also syncs, and
    an output is synced once, when it is placed under its final name. */
void pushBufferedBytes (juce::OutputStream& stream);
} // namespace WavChunks
