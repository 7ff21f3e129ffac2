#pragma once
// What an input file really holds, found by walking its own structure rather than trusting
// its header: the framework's readers allocate whatever a metadata chunk claims and take
// the length from the header, so a damaged or hostile file could exhaust memory or read
// for hours of made-up silence. Every input passes through here before a reader sees it.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace AudioFileGuard
{
/** The outcome of walking a file's chunks before any reader is made. */
struct Inspection
{
    /** Why the file must be refused; empty when it may be read. */
    juce::String refusal;
    /** What the refusal is about, for callers that sort refusals: the sample rate, the
        sample width or the channel count the frames hold against what a header says (or a
        stream that changes it part-way), or anything else. */
    enum class Concern
    {
        other,
        sampleRate,
        sampleWidth,
        channels
    };
    Concern concern = Concern::other;

    /** Bytes the reader sees in place of the file's own, at file offsets: metadata chunk ids
        it must not see (too large, over the file's metadata budget, or damaged inside) and
        the WAV format chunks after the first read as "JUNK"; header sizes and an AIFF frame
        count read as what the file holds, and a FLAC stream-info channel count and block
        size as what its frames hold. */
    struct Patch
    {
        juce::int64 offset = 0;
        std::vector<juce::uint8> bytes;
    };
    std::vector<Patch> patches;
    /** File offsets where the reader sees a pad byte the file lacks (an odd chunk written
        without one), in ascending order. */
    std::vector<juce::int64> insertedPadBytes;
    /** Bytes of the file the reader sees (-1: all): what follows the chunks is left out. */
    juce::int64 shownFileBytes = -1;

    /** FLAC: the value of its WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment, which names the
        speakers of its channels; empty when it has none. */
    juce::String channelMaskTag;

    /** WAV: bytes of sample data present in the file (-1 when not a WAV file). */
    juce::int64 wavDataBytes = -1;

    /** WAV and AIFF: the samples as the format chunk read describes them, each field as
        the file states it (see RiffChunks::Walk). */
    struct Header
    {
        bool known = false; // a WAV or AIFF file was walked
        int formatTag = 0;
        int channels = 0;
        int bitsPerSample = 0;
        juce::int64 sampleRate = 0;
    };
    Header header;

    bool isRefused() const noexcept { return refusal.isNotEmpty(); }
    bool changesTheView() const noexcept { return ! patches.empty() || ! insertedPadBytes.empty() || shownFileBytes >= 0; }
};

/** Largest metadata chunk handed to a reader, and the most metadata of one file. */
inline constexpr juce::int64 maxMetadataChunkBytes = 1 << 20;
inline constexpr juce::int64 maxMetadataBytesPerFile = 4 << 20;

/** Walks a RIFF/RF64 (WAV) or FORM (AIFF) file's chunk list by the rules of RiffChunks
    (which tell what is tolerated and what is refused); other files pass unchanged, except
    one too short to hold any audio header. */
Inspection inspect (const juce::File& file);
/** The same, on an open stream of the file (its position is left anywhere). */
Inspection inspect (juce::InputStream& file);

/** The file's stream as the inspection says the reader is to see it: a well-formed file of
    the chunks found, with the masked ids and corrected sizes; null when it cannot be
    opened. */
std::unique_ptr<juce::InputStream> openForReading (const juce::File& file, const Inspection& inspection);
/** The same, on a stream of the file already open (null stays null). */
std::unique_ptr<juce::InputStream> openForReading (std::unique_ptr<juce::InputStream> file, const Inspection& inspection);

/** A reader opened through the chunk walk, or why the file cannot be read. */
struct OpenedReader
{
    /** Null when refused. Its length is the frames its stream holds (framesInStream) when
        that could be told, its header's length otherwise. An MP3 reader (MpegAudioReader)
        holds the stream itself and reads it as its frame walk found it: without the
        encoder's delay and padding where its tag gives them. */
    std::unique_ptr<juce::AudioFormatReader> reader;
    /** Frames the reader delivers, as framesInStream finds them in the stream (<= 0: no
        complete frame), less an MP3 encoder's delay and padding. */
    juce::int64 frames = 0;
    /** Why no reader was made, in words for the user; empty when one was. */
    juce::String refusal;
    Inspection inspection;
};

/** The one way an audio file is opened, input or output alike: the chunk walk first, then
    the reader of `format` on the file as the walk says it is to be seen, its length taken
    from the stream rather than the header. Refused when the walk refuses the file, the
    reader does not recognise it, or the frames of an MP3 or the links of a chained Ogg
    Vorbis stream change their format part-way; a reader with no complete frame is handed
    back (frames <= 0) so that the caller can tell what else is wrong with it first. */
OpenedReader openReader (std::unique_ptr<juce::InputStream> stream, juce::AudioFormat& format);
/** The same for a file; only a regular file is opened (a pipe or a device could keep the
    reader waiting for ever). */
OpenedReader openReader (const juce::File& file, juce::AudioFormat& format);

/** Frames the reader's stream really holds, found from the stream itself: WAV and AIFF
    from the sample data present, FLAC from its last complete frame, Ogg Vorbis from its
    packets. Never more than the stream can hold; -1 when a FLAC stream has no complete
    frame near its end. The stream position is left unchanged. A reader without an input
    stream of the framework's (the MP3 reader, which counted its frames when it was made)
    holds its length. */
juce::int64 framesInStream (juce::AudioFormatReader& reader);

/** The sample rates Kelvane measures (those of audio production, 8 kHz to 384 kHz). */
bool isSupportedSampleRate (double rate) noexcept;
} // namespace AudioFileGuard
