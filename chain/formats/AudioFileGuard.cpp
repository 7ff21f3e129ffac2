#include "chain/formats/AudioFileGuard.h"

#include "chain/formats/FlacFrames.h"
#include "chain/formats/FrameWalk.h"
#include "chain/formats/GuardedXml.h"
#include "chain/formats/MpegAudioReader.h"
#include "chain/formats/OggPages.h"
#include "chain/formats/RiffChunks.h"
#include "chain/formats/VorbisReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>

namespace AudioFileGuard
{
namespace
{
using Bytes = std::vector<juce::uint8>;
using FrameWalk::be32;
using FrameWalk::isId;
using FrameWalk::le32;
using FrameWalk::le64;
using FrameWalk::readAt;

/** Keeps the stream position of a reader's input while the stream is examined. */
struct PositionKeeper
{
    explicit PositionKeeper (juce::InputStream& s)
        : stream (s)
        , saved (s.getPosition())
    {}
    ~PositionKeeper() { stream.setPosition (saved); }
    juce::InputStream& stream;
    const juce::int64 saved;
};

//==============================================================================
// Metadata chunks that the framework's readers copy into memory whole (or parse) when they
// meet them; every other chunk is skipped by them and needs no limit.
bool isWavMetadata (const juce::uint8* id) noexcept
{
    for (auto* name : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (isId (id, name))
            return true;
    return false;
}

/** Whether the WAV reader reads a chunk of this id (and goes on after it whatever its size). */
bool isKnownToWavReader (const juce::uint8* id) noexcept
{
    return isWavMetadata (id) || isId (id, "fmt ") || isId (id, "data");
}

bool isAiffMetadata (const juce::uint8* id) noexcept
{
    for (auto* name : { "MARK", "COMT", "INST", "basc", "cate" })
        if (isId (id, name))
            return true;
    return false;
}

/** Whether a metadata chunk's inside can be read without the reader going past it. */
bool wavMetadataIsSound (const juce::uint8* id, const Bytes& body)
{
    const auto size = (juce::int64) body.size();

    // The reader parses these with the framework's recursive parser.
    if (isId (id, "axml") || isId (id, "iXML"))
        return GuardedXml::isSafeForFrameworkParser (reinterpret_cast<const char*> (body.data()), body.size(), GuardedXml::metadataChunk);

    if (isId (id, "LIST") && size >= 4 && isId (body.data(), "adtl"))
    {
        // Label, note and text entries shorter than their fixed part make the reader read
        // "the rest" of the file as their text.
        for (juce::int64 p = 4; p < size;)
        {
            if (p + 8 > size)
                return false;
            const auto* sub = body.data() + p;
            const auto length = (juce::int64) le32 (sub + 4);
            if (p + 8 + length > size)
                return false;
            if ((isId (sub, "labl") || isId (sub, "note")) && length < 4)
                return false;
            if (isId (sub, "ltxt") && length < 20)
                return false;
            p += 8 + length + (length & 1);
        }
    }
    return true;
}

bool aiffMetadataIsSound (const juce::uint8* id, const Bytes& body)
{
    const auto size = (juce::int64) body.size();
    const auto* b = body.data();

    if (isId (id, "MARK"))
    {
        if (size < 2)
            return false;
        const int count = (b[0] << 8) | b[1];
        juce::int64 p = 2;
        for (int i = 0; i < count; ++i)
        {
            if (p + 7 > size)
                return false;
            const int textLength = b[p + 6];
            p += 7 + textLength + ((textLength & 1) == 0 ? 1 : 0);
            if (p > size)
                return false;
        }
    }
    else if (isId (id, "COMT"))
    {
        if (size < 2)
            return false;
        const int count = (b[0] << 8) | b[1];
        juce::int64 p = 2;
        for (int i = 0; i < count; ++i)
        {
            if (p + 8 > size)
                return false;
            const int textLength = (b[p + 6] << 8) | b[p + 7];
            p += 8 + textLength + (textLength & 1);
            if (p > size)
                return false;
        }
    }
    return true;
}

/** Decides whether a metadata chunk may reach the reader; adds its size to the budget. */
bool keepMetadata (juce::InputStream& in, juce::int64 bodyStart, juce::int64 size, const juce::uint8* id,
                   bool aiff, juce::int64& budgetUsed)
{
    if (size > maxMetadataChunkBytes || budgetUsed + size > maxMetadataBytesPerFile)
        return false;

    Bytes body ((size_t) size);
    if (size > 0 && ! readAt (in, bodyStart, body.data(), (int) size))
        return false;
    if (! (aiff ? aiffMetadataIsSound (id, body) : wavMetadataIsSound (id, body)))
        return false;

    budgetUsed += size;
    return true;
}

/** The file as the reader is to see it: the bytes up to the end of the chunks, with a zero
    byte shown where the file lacks a pad byte and the inspection's patches applied. */
class CorrectedInputStream : public juce::InputStream
{
public:
    CorrectedInputStream (std::unique_ptr<juce::InputStream> s, const Inspection& inspection)
        : source (std::move (s))
        , patches (inspection.patches)
    {
        const auto shown = inspection.shownFileBytes >= 0 ? inspection.shownFileBytes : source->getTotalLength();
        juce::int64 fileCursor = 0;
        for (auto pad : inspection.insertedPadBytes)
        {
            if (pad > shown)
                break;
            addSegment (fileCursor, pad - fileCursor);
            addSegment (-1, 1);
            fileCursor = pad;
        }
        addSegment (fileCursor, shown - fileCursor);
    }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 p) override
    {
        position = juce::jlimit ((juce::int64) 0, length, p);
        return true;
    }

    int read (void* dest, int numBytes) override
    {
        auto* out = static_cast<char*> (dest);
        int done = 0;

        while (done < numBytes && position < length)
        {
            const auto& seg = segmentAt (position);
            const auto wanted = (int) std::min ((juce::int64) (numBytes - done), seg.viewStart + seg.length - position);
            int got = 0;

            if (seg.fileStart < 0)
            {
                std::memset (out + done, 0, (size_t) wanted);
                got = wanted;
            }
            else
            {
                const auto fileOffset = seg.fileStart + (position - seg.viewStart);
                if (! source->setPosition (fileOffset))
                    break;
                got = std::max (0, source->read (out + done, wanted));
                applyPatches (out + done, fileOffset, got);
            }

            done += got;
            position += got;
            if (got < wanted)
                break;
        }
        return done;
    }

private:
    struct Segment
    {
        juce::int64 viewStart, length, fileStart; // fileStart < 0: a zero byte the file lacks
    };

    void addSegment (juce::int64 fileStart, juce::int64 n)
    {
        if (n <= 0)
            return;
        segments.push_back ({ length, n, fileStart });
        length += n;
    }

    const Segment& segmentAt (juce::int64 p) const
    {
        auto it = std::upper_bound (segments.begin(), segments.end(), p, [] (juce::int64 v, const Segment& s) { return v < s.viewStart; });
        return *(it - 1);
    }

    void applyPatches (char* bytes, juce::int64 fileOffset, int count) const
    {
        for (auto& patch : patches)
            for (size_t k = 0; k < patch.bytes.size(); ++k)
            {
                const auto at = patch.offset + (juce::int64) k;
                if (at >= fileOffset && at < fileOffset + count)
                    bytes[at - fileOffset] = (char) patch.bytes[k];
            }
    }

    std::unique_ptr<juce::InputStream> source;
    std::vector<Inspection::Patch> patches;
    std::vector<Segment> segments;
    juce::int64 length = 0, position = 0;
};

Inspection::Patch le32Patch (juce::int64 offset, juce::uint32 v)
{
    return { offset, { (juce::uint8) v, (juce::uint8) (v >> 8), (juce::uint8) (v >> 16), (juce::uint8) (v >> 24) } };
}

Inspection::Patch be32Patch (juce::int64 offset, juce::uint32 v)
{
    return { offset, { (juce::uint8) (v >> 24), (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v } };
}

Inspection::Patch le64Patch (juce::int64 offset, juce::uint64 v)
{
    Inspection::Patch p { offset, {} };
    for (int i = 0; i < 8; ++i)
        p.bytes.push_back ((juce::uint8) (v >> (8 * i)));
    return p;
}

/** What in a WAV format chunk the reader does not read (it makes no reader then), in the
    file's own numbers; empty when it is none of these. */
juce::String unreadWavFormat (const Inspection::Header& h)
{
    constexpr int pcm = 1, ieeeFloat = 3, extensible = 0xfffe;
    if (! h.known)
        return {};
    if (h.formatTag == extensible)
        return "its samples are of an extensible WAV sub-format that is neither PCM nor floating point";
    if (h.formatTag != pcm && h.formatTag != ieeeFloat)
        return "its samples are in WAV format " + juce::String (h.formatTag) + ", neither PCM nor floating point";
    if (h.bitsPerSample == 0 || h.bitsPerSample > 32)
        return "samples of " + juce::String (h.bitsPerSample) + " bits are not read";
    if (h.channels == 0)
        return "its header gives no channels";
    if (h.sampleRate == 0)
        return "its header gives no sample rate";
    if (h.sampleRate > 0x7fffffff)
        return "a sample rate of " + juce::String (h.sampleRate) + " Hz is not one that is measured";
    return {};
}

//==============================================================================
/** Frames of the sample data found by the chunk walk, within what the reader's header
    says (a negative length: a header count the reader could not hold). */
juce::int64 walkedFrames (juce::AudioFormatReader& r, juce::InputStream& in, juce::int64 whenNoSamples)
{
    const auto bytesPerFrame = (juce::int64) r.numChannels * (juce::int64) (r.bitsPerSample / 8);
    const auto w = RiffChunks::walk (in);
    if (bytesPerFrame <= 0 || w.sampleDataOffset < 0)
        return whenNoSamples;
    const auto present = w.sampleBytesPresent / bytesPerFrame;
    return r.lengthInSamples >= 0 ? std::min (present, r.lengthInSamples) : present;
}

/** The walk of an Ogg Vorbis reader's pages: our reader made it when it opened. */
OggPages::Walk pagesOf (juce::AudioFormatReader& reader)
{
    if (auto* vorbis = dynamic_cast<VorbisStreamReader*> (&reader))
        return vorbis->getWalk();
    const PositionKeeper keep (*reader.input);
    return OggPages::walk (*reader.input);
}

/** An MP3 or Ogg Vorbis reader held to every frame or page of its stream: refused when the
    stream changes its format part-way (the reader would go on in the first part's), its
    length what the frames deliver. The MP3 reader was made from its walk, and is already
    without an encoder's delay and padding where its tag gives them. */
void readByItsFrames (OpenedReader& opened)
{
    auto& reader = *opened.reader;
    if (auto* mpeg = dynamic_cast<MpegAudioReader*> (&reader))
    {
        if (mpeg->getWalk().refusal.isNotEmpty())
        {
            opened.refusal = opened.inspection.refusal = mpeg->getWalk().refusal;
            opened.inspection.concern = mpeg->getWalk().concern;
            opened.reader.reset();
            return;
        }
        opened.frames = reader.lengthInSamples;
        return;
    }

    const auto ogg = pagesOf (reader);
    if (ogg.refusal.isNotEmpty())
    {
        opened.reader.reset();
        opened.refusal = opened.inspection.refusal = ogg.refusal;
        opened.inspection.concern = ogg.concern;
        return;
    }
    opened.frames = std::min (reader.lengthInSamples, ogg.bound);
    if (opened.frames > 0)
        reader.lengthInSamples = opened.frames;
}
} // namespace

//==============================================================================
Inspection inspect (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {}; // no reader will open it either
    return inspect (in);
}

Inspection inspect (juce::InputStream& in)
{
    Inspection result;
    const auto total = in.getTotalLength();
    if (total < 12)
    {
        result.refusal = "the file is too short to hold any audio header";
        return result;
    }

    const auto w = RiffChunks::walk (in);
    if (w.container == RiffChunks::Container::none)
    {
        FlacFrames::inspect (in, result);
        return result;
    }
    if (w.isRefused())
    {
        result.refusal = w.refusal;
        return result;
    }

    const bool aiff = w.isBigEndian();
    result.header = { true, w.formatTag, w.channels, w.bitsPerSample, w.sampleRate };
    juce::int64 metadataUsed = 0;
    for (auto& c : w.chunks)
    {
        const auto* id = reinterpret_cast<const juce::uint8*> (c.id);
        // The WAV reader would take each format chunk in turn: it sees only the first.
        const bool laterFormat = ! aiff && c.is ("fmt ") && &c != w.format();
        const bool masked = laterFormat
            || ((aiff ? isAiffMetadata (id) : isWavMetadata (id)) && ! keepMetadata (in, c.payloadOffset, c.size, id, aiff, metadataUsed));
        // The WAV reader takes a chunk of no bytes that it does not know for the end of the
        // chunks (it would miss the samples or the format after it): such a chunk is shown
        // as an empty "axml" chunk, which it reads as nothing.
        if (! aiff && c.size == 0 && (masked || ! isKnownToWavReader (id)))
            result.patches.push_back ({ c.headerOffset, { 'a', 'x', 'm', 'l' } });
        else if (masked)
            result.patches.push_back ({ c.headerOffset, { 'J', 'U', 'N', 'K' } });
        if (c.padMissing)
            result.insertedPadBytes.push_back (c.payloadOffset + c.size);
    }
    if (! aiff)
        result.wavDataBytes = w.sampleBytesPresent;

    // The readers trust the sizes in the file's header (the AIFF reader even takes them as
    // signed): they are made to say what the reader is shown.
    if (w.end < total)
        result.shownFileBytes = w.end;
    const auto shown = w.end + (juce::int64) result.insertedPadBytes.size();
    juce::uint8 head[8];
    if (readAt (in, 0, head, 8))
    {
        if (w.container == RiffChunks::Container::riff && shown - 8 <= 0xffffffffLL && le32 (head + 4) != (juce::uint32) (shown - 8))
            result.patches.push_back (le32Patch (4, (juce::uint32) (shown - 8)));
        if (aiff && shown - 8 <= 0x7fffffffLL && be32 (head + 4) != (juce::uint32) (shown - 8))
            result.patches.push_back (be32Patch (4, (juce::uint32) (shown - 8)));
    }
    // A sample chunk whose size was never written: the reader would take its samples for
    // chunks. It is shown the whole frames the file holds.
    if (const auto* samples = w.samples(); samples != nullptr && samples->sizeUnwritten)
    {
        auto bytes = samples->present;
        if (w.bytesPerFrame > 0)
            bytes -= bytes % w.bytesPerFrame;
        result.patches.push_back (le32Patch (samples->headerOffset + 4, (juce::uint32) std::min (bytes, (juce::int64) 0xffffffffLL)));
    }

    juce::uint8 ds64[8];
    if (w.container == RiffChunks::Container::rf64 && readAt (in, w.chunks.front().payloadOffset, ds64, 8)
        && le64 (ds64) != (juce::uint64) (shown - 8))
        result.patches.push_back (le64Patch (w.chunks.front().payloadOffset, (juce::uint64) (shown - 8)));

    // The reader reads an AIFF sample in as many bits as its sample size says: it is shown
    // the width the sample is stored in.
    if (aiff && w.aiffSampleSizeShown > 0)
    {
        const auto width = (juce::uint16) w.aiffSampleSizeShown;
        result.patches.push_back ({ w.format()->payloadOffset + 6, { (juce::uint8) (width >> 8), (juce::uint8) width } });
    }

    // An AIFF frame count beyond the sample data: the reader keeps it as a signed number,
    // and one of 2^31 or more leaves it with a negative length. The frames present count.
    juce::uint8 comm[4];
    if (aiff && w.bytesPerFrame > 0 && readAt (in, w.format()->payloadOffset + 2, comm, 4))
    {
        const auto present = std::min (w.sampleBytesPresent / w.bytesPerFrame, (juce::int64) 0x7fffffff);
        if ((juce::int64) be32 (comm) > present)
            result.patches.push_back (be32Patch (w.format()->payloadOffset + 2, (juce::uint32) present));
    }

    return result;
}

std::unique_ptr<juce::InputStream> openForReading (const juce::File& file, const Inspection& inspection)
{
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return nullptr;
    return openForReading (std::unique_ptr<juce::InputStream> (std::move (stream)), inspection);
}

std::unique_ptr<juce::InputStream> openForReading (std::unique_ptr<juce::InputStream> stream, const Inspection& inspection)
{
    if (stream == nullptr || ! inspection.changesTheView())
        return stream;
    return std::make_unique<CorrectedInputStream> (std::move (stream), inspection);
}

OpenedReader openReader (std::unique_ptr<juce::InputStream> stream, juce::AudioFormat& format)
{
    OpenedReader opened;
    if (stream == nullptr)
    {
        opened.refusal = "the file cannot be opened";
        return opened;
    }

    // The chunk list is walked before the reader sees the file: the reader believes every
    // size a chunk claims, and is shown the file as the walk found it.
    opened.inspection = inspect (*stream);
    if (opened.inspection.isRefused())
    {
        opened.refusal = opened.inspection.refusal;
        return opened;
    }
    stream->setPosition (0); // the readers take the header from where the stream stands
    auto view = openForReading (std::move (stream), opened.inspection);
    if (view != nullptr)
    {
        opened.reader.reset (format.createReaderFor (view.get(), false));
        if (opened.reader != nullptr)
            view.release();
    }
    auto* reader = opened.reader.get();
    if (reader == nullptr)
    {
        const auto name = format.getFormatName().upToLastOccurrenceOf (" file", false, false).replaceCharacter ('-', ' ');
        opened.refusal = name == "WAV" ? unreadWavFormat (opened.inspection.header) : juce::String();
        // An Ogg stream whose header pages are lost is damaged, not of another kind.
        if (view != nullptr && dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
            opened.refusal = OggPages::walk (*view).damageText();
        if (dynamic_cast<MpegAudioFormat*> (&format) != nullptr)
            opened.refusal = "no MPEG audio frames were found in it";
        if (opened.refusal.isEmpty())
            opened.refusal = "it holds no " + name + " audio the reader recognises";
        return opened;
    }

    // A WAV file whose format chunk follows its sample chunk leaves the reader without a
    // length (it met the samples before it knew the frame size); the bytes are all there.
    const auto bytesPerFrame = (juce::int64) reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
    if (reader->getFormatName() == "WAV file" && reader->lengthInSamples == 0 && opened.inspection.wavDataBytes > 0 && bytesPerFrame > 0)
        reader->lengthInSamples = opened.inspection.wavDataBytes / bytesPerFrame;

    // The length is what the stream holds, not what its header says: a header may claim
    // days of audio in a file of seconds, and the reader would pad them with silence.
    const auto formatName = reader->getFormatName();
    if (formatName == "MP3 file" || formatName == "Ogg-Vorbis file")
    {
        readByItsFrames (opened);
        return opened;
    }
    opened.frames = framesInStream (*reader);
    if (opened.frames > 0)
        reader->lengthInSamples = opened.frames;
    return opened;
}

OpenedReader openReader (const juce::File& file, juce::AudioFormat& format)
{
    struct stat info
    {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        OpenedReader missing;
        missing.refusal = "the file does not exist";
        return missing;
    }
    if (! S_ISREG (info.st_mode))
    {
        OpenedReader other;
        other.refusal = "it is not a regular file";
        return other;
    }
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        OpenedReader unopened;
        unopened.refusal = "the file cannot be opened: " + stream->getStatus().getErrorMessage();
        return unopened;
    }
    return openReader (std::unique_ptr<juce::InputStream> (std::move (stream)), format);
}

juce::int64 framesInStream (juce::AudioFormatReader& reader)
{
    auto* in = reader.input;
    if (in == nullptr)
        return reader.lengthInSamples;

    const PositionKeeper keep (*in);
    const auto format = reader.getFormatName();

    if (format == "WAV file")
        return walkedFrames (reader, *in, std::max ((juce::int64) 0, reader.lengthInSamples));
    if (format == "AIFF file")
        return walkedFrames (reader, *in, 0); // no sample data at all
    if (format == "FLAC file")
        return FlacFrames::samples (*in);
    if (format == "Ogg-Vorbis file")
        return std::min (reader.lengthInSamples, pagesOf (reader).bound);
    return reader.lengthInSamples;
}

bool isSupportedSampleRate (double rate) noexcept
{
    static constexpr double rates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 47952, 48000,
                                        48048, 64000, 88200, 96000, 176400, 192000, 352800, 384000 };
    for (auto r : rates)
        if (rate == r)
            return true;
    return false;
}

} // namespace AudioFileGuard
