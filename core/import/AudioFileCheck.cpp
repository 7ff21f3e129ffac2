// Opening an input file with the framework's readers and describing its stream.
#include "core/import/AudioFileCheck.h"
#include "core/settings/IOProvider.h"
#include "core/import/FileImport.h"
#include "core/files/FileModTime.h"
#include "chain/formats/AudioFileGuard.h"
#include "chain/formats/AudioFileSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace
{
/** A refusal whose file is a bare text (a name, possibly with a value appended), and
    why, in words for the user. */
AudioFileCheckResult refuse (int code, const juce::String& text, const juce::String& reason)
{
    AudioFileCheckResult result;
    result.error = ImportError (code, juce::File::createFileWithoutCheckingPath (text));
    result.error.detail = reason;
    return result;
}

// Channel counts beyond the 16 speaker bits of a stream description cannot be described.
constexpr int maxDescribableChannels = 16;

/** Whether a stored speaker mask names exactly the file's channels: one speaker per channel,
    all among the 16 a stream description knows. A mask with more, fewer or unknown speakers
    would make the chain read another number of channels than the file holds (six channels
    taken as stereo lose four of them in the measurement and in the output). */
bool describesChannels (juce::uint32 mask, int numChannels)
{
    return mask != 0 && (mask & ~0xffffu) == 0 && juce::countNumberOfBits (mask) == numChannels;
}

/** An input file read through a descriptor of its own: it tells which file was opened
    (fstat), whatever happens at its path afterwards, and its length is that file's. */
class DescriptorStream : public juce::InputStream
{
public:
    explicit DescriptorStream (const juce::File& file)
        // Not blocked by a named pipe put in the file's place since it was looked at.
        : fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
        , error (fd < 0 ? errno : 0)
    {
        if (fd >= 0)
            opened = FileModTime::getInfoOfDescriptor (fd);
    }

    ~DescriptorStream() override
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool openedOk() const noexcept { return fd >= 0; }
    juce::String getErrorText() const { return std::strerror (error); }
    const FileModTime::Info& getOpened() const noexcept { return opened; }

    juce::int64 getTotalLength() override { return FileModTime::getInfoOfDescriptor (fd).size; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 p) override
    {
        if (p < 0)
            return false;
        position = p;
        return true;
    }

    int read (void* dest, int numBytes) override
    {
        int done = 0;
        while (done < numBytes)
        {
            const auto got = ::pread (fd, static_cast<char*> (dest) + done, (size_t) (numBytes - done), (off_t) (position + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (int) got;
        }
        position += done;
        return done;
    }

private:
    const int fd;
    const int error;
    FileModTime::Info opened;
    juce::int64 position = 0;
};

/** An input file as the check reads it: the chunk walk, the reader's own header parse and
    the length found from the stream each read the same few places (the header, the chunk
    after the samples) in many small pieces, each a system call on a plain file stream, and
    ask for the file's size (a stat) over and over. Here each 4 KB block of the file is read
    once and the size is taken once; reads of several blocks go to the file directly.
    Once the check is done (release), every read goes to the file, as the reader's later
    reads of the samples must see the file as it is then. */
class CheckedFileStream : public juce::InputStream
{
public:
    explicit CheckedFileStream (std::unique_ptr<DescriptorStream> f)
        : file (std::move (f))
        , length (file->getTotalLength())
    {}

    /** From now on every call goes to the file. */
    void release()
    {
        released = true;
        blocks.clear();
    }

    juce::int64 getTotalLength() override { return released ? file->getTotalLength() : length; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 p) override
    {
        if (p < 0)
            return false; // as the file's own stream: no position before the start
        position = p;
        return true;
    }

    int read (void* dest, int numBytes) override
    {
        if (numBytes <= 0)
            return 0;
        if (released || numBytes > 2 * blockBytes || (int) blocks.size() >= maxBlocks)
            return readFromFile (dest, numBytes);

        auto* out = static_cast<char*> (dest);
        int done = 0;
        while (done < numBytes)
        {
            const auto index = position / blockBytes;
            const auto& block = blockAt (index);
            const auto inBlock = (int) (position - index * blockBytes);
            const int n = juce::jmin (numBytes - done, (int) block.size() - inBlock);
            if (n <= 0)
                break;
            std::memcpy (out + done, block.data() + inBlock, (size_t) n);
            done += n;
            position += n;
            if ((int) block.size() < blockBytes)
                break; // the end of the file
        }
        return done;
    }

private:
    static constexpr int blockBytes = 4096;
    static constexpr int maxBlocks = 128;

    int readFromFile (void* dest, int numBytes)
    {
        file->setPosition (position);
        const int got = juce::jmax (0, file->read (dest, numBytes));
        position += got;
        return got;
    }

    const std::vector<char>& blockAt (juce::int64 index)
    {
        auto it = blocks.find (index);
        if (it == blocks.end())
        {
            std::vector<char> block ((size_t) blockBytes);
            file->setPosition (index * blockBytes);
            block.resize ((size_t) juce::jmax (0, file->read (block.data(), blockBytes)));
            it = blocks.emplace (index, std::move (block)).first;
        }
        return it->second;
    }

    std::unique_ptr<DescriptorStream> file;
    const juce::int64 length;
    std::map<juce::int64, std::vector<char>> blocks;
    juce::int64 position = 0;
    bool released = false;
};

/** Gives every read to the file once the check is over, however it ends. */
struct ReleaseOnExit
{
    ~ReleaseOnExit()
    {
        if (stream != nullptr)
            stream->release();
    }
    CheckedFileStream* stream = nullptr;
};
} // namespace

juce::String describeDescriptorShortage (const juce::File& file)
{
    // As many descriptors at once as the check holds at most (the reader's stream and a
    // second look at the header): a check may have failed with one free descriptor left.
    constexpr int descriptorsOfACheck = 3;
    int fds[descriptorsOfACheck];
    int opened = 0, error = 0;
    for (; opened < descriptorsOfACheck; ++opened)
    {
        fds[opened] = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fds[opened] < 0)
        {
            error = errno;
            break;
        }
    }
    while (opened > 0)
        ::close (fds[--opened]);

    if (error == EMFILE)
        return "too many open files (the process's limit of open files was reached)";
    if (error == ENFILE)
        return "too many open files (the system's limit of open files was reached)";
    return {};
}

AudioFileCheckResult checkInputAudioFile (const juce::File& file)
{
    IOProvider::updateRootDir (file);

    juce::AudioFormatManager formats;
    FileImport::registerImportFormats (formats);

    const auto path = file.getFullPathName();
    const auto extension = FileImport::getExtensionOfPath (path);

    auto* format = extension.isNotEmpty() ? formats.findFormatForFileExtension (extension) : nullptr;
    if (format == nullptr)
        return refuse (3, path, "no audio format is read from files named \"." + extension + "\"");

    const auto name = file.getFileName();
    // Only regular files are opened: reading a named pipe or a device could wait for ever.
    const auto kind = FileModTime::getInfo (path);
    if (! kind.isFile)
        return refuse (3, name, kind.exists ? "it is not a regular file" : "the file does not exist");

    auto opened = std::make_unique<DescriptorStream> (file);
    if (! opened->openedOk())
        return refuse (3, name, "the file cannot be opened: " + opened->getErrorText());
    if (! opened->getOpened().isFile)
        return refuse (3, name, "it is not a regular file");
    // Which file is read: a watch-folder input is removed only while its name still leads to it.
    const auto openedFile = opened->getOpened();

    auto stream = std::make_unique<CheckedFileStream> (std::move (opened));
    auto* const checkedStream = stream.get();
    auto guarded = AudioFileGuard::openReader (std::unique_ptr<juce::InputStream> (std::move (stream)), *format);
    auto reader = std::move (guarded.reader);
    if (reader == nullptr)
    {
        // A header that disagrees with the frames, or a stream that changes part-way, in
        // the rate, the sample width or the channels: refused as that field is.
        using Concern = AudioFileGuard::Inspection::Concern;
        const auto concern = guarded.inspection.concern;
        const int code = concern == Concern::sampleRate ? 4 : (concern == Concern::sampleWidth ? 5 : (concern == Concern::channels ? 6 : 3));
        return refuse (code, name, guarded.refusal);
    }
    // The stream lives as long as the reader (one the reader refused is gone).
    ReleaseOnExit checked;
    checked.stream = checkedStream;

    // (A WAV or AIFF file without a whole format chunk or any sample data was refused by
    // the chunk walk, an MP3 file without a run of frames by its reader.)

    // A WAV or AIFF file is judged by what its format chunk says, not by what the readers
    // make of it: the WAV reader takes the channel count and the sample width as signed
    // 16-bit numbers (65535 channels read as -1) and puts a width worked out from the byte
    // rate in place of one beyond 64 bits.
    const auto& header = guarded.inspection.header;
    const bool isWav = reader->getFormatName().startsWith ("WAV") && header.known;
    const bool isAiff = reader->getFormatName().startsWith ("AIFF") && header.known;
    const int bits = isWav || isAiff ? header.bitsPerSample : (int) reader->bitsPerSample;
    const int numChannels = isWav ? header.channels : (int) reader->numChannels;
    // The AIFF reader reads integer samples of up to 32 bits (it is shown the whole bytes a
    // narrower one is stored in); it would read wider ones as something else.
    if (isAiff && ! reader->usesFloatingPointData && (bits < 1 || bits > 32))
        return refuse (5, name + " " + juce::String (bits) + "Bit", "samples of " + juce::String (bits) + " bits are not read");
    if (isWav)
    {
        if (bits > 63 || bits % 8 != 0)
            return refuse (5, name + " " + juce::String (bits) + "Bit", "samples of " + juce::String (bits) + " bits are not read");
        if (numChannels >= 9)
            return refuse (6, name + " " + juce::String (numChannels), juce::String (numChannels) + " channels (a WAV file is read with up to 8)");
        // The reader would read them as integers of that width.
        if (reader->usesFloatingPointData && bits != 32)
            return refuse (5, name + " " + juce::String (bits) + "Bit", juce::String (bits) + "-bit floating-point samples are not a WAV sample format");
    }

    // Not a limit of any format, but of the stream description: a reader with no channels,
    // more than the mask can name, or no sample rate cannot be read as a stream.
    if (numChannels < 1 || numChannels > maxDescribableChannels)
        return refuse (6, name + " " + juce::String (numChannels),
                       juce::String (numChannels) + " channels (from 1 to " + juce::String (maxDescribableChannels) + " are read)");
    if (! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
        return refuse (3, name, "its header gives no sample rate or no length");
    if (! AudioFileGuard::isSupportedSampleRate (reader->sampleRate))
        return refuse (4, name + " " + juce::String (reader->sampleRate) + "Hz",
                       "a sample rate of " + juce::String (reader->sampleRate) + " Hz is not one that is measured");

    // No audio: an empty reading is no measurement.
    if (guarded.frames <= 0)
        return refuse (3, name, "it holds no complete sample frame");

    AudioFileCheckResult result;
    auto& info = result.streamInfo;
    info.formatName = extension.toUpperCase();
    info.maxBlockSize = 4096;
    info.sampleRate = reader->sampleRate;
    info.lengthInSamples = reader->lengthInSamples;
    info.bitsPerSample = (int) reader->bitsPerSample;

    // The WAV reader keeps the WAVE_FORMAT_EXTENSIBLE mask as decimal text (of an unsigned
    // 32-bit value).
    const auto storedMask = (juce::uint32) reader->metadataValues.getValue ("ChannelMask", "0").getLargeIntValue();
    int mask = describesChannels (storedMask, numChannels) ? (int) storedMask : 0;
    // Vorbis and FLAC fix the speakers of up to eight channels (a FLAC file may name them in
    // a comment); the source delivers them in this mask's order.
    if (mask == 0)
    {
        const auto fromContainer = (juce::uint32) AudioFileSource::containerSpeakerMask (*reader, guarded.inspection.channelMaskTag);
        mask = describesChannels (fromContainer, numChannels) ? (int) fromContainer : 0;
    }
    if (mask == 0)
        mask = FileImport::defaultChannelMaskForCount (numChannels);
    info.wavMultiChannelMask = mask;
    info.metaData = reader->metadataValues;
    info.position = 0;
    info.multiMonoStream = false;

    result.reader = std::move (reader);
    result.opened = openedFile;
    return result;
}
