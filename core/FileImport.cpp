#include "core/FileImport.h"

#include "core/Core.h"
#include "core/FileNames.h"
#include "chain/FlacReader.h"
#include "chain/VorbisReader.h"

#include <cstring>
#include <dirent.h>
#include <iterator>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace FileImport
{
const juce::StringArray& getSupportedExtensions()
{
    static const juce::StringArray extensions = [] {
        juce::StringArray list;
        list.addTokens (juce::String (supportedFilePattern).removeCharacters ("*."), ",", {});
        return list;
    }();
    return extensions;
}

juce::String getExtensionOfPath (const juce::String& path)
{
    const auto name = path.substring (path.lastIndexOfChar ('/') + 1);
    const int dot = name.lastIndexOfChar ('.');
    return dot >= 0 ? name.substring (dot + 1) : juce::String();
}

bool hasSupportedExtension (const juce::String& path)
{
    const auto extension = getExtensionOfPath (path).toLowerCase();
    if (extension.isEmpty())
        return false;
    for (auto& e : getSupportedExtensions())
        if (extension.equalsIgnoreCase (e))
            return true;
    return false;
}

void registerImportFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    // FLAC and Ogg Vorbis through readers that tell where a stream is damaged.
    formats.registerFormat (new FlacInputFormat(), false);
    formats.registerFormat (new OggVorbisInputFormat(), false);
    formats.registerFormat (new juce::MP3AudioFormat(), false);
}

int defaultChannelMaskForCount (int numChannels)
{
    // The layouts ffmpeg takes for a file that names no speakers (4.0 with a back centre,
    // 5.0 and 5.1 with back surrounds, 6.1 with a back centre and side surrounds, 7.1 with
    // the side pair last), except three channels: L R C, as AIFF defines them, where ffmpeg's
    // guess of L R LFE would leave the third channel out of the loudness.
    static constexpr int byCount[] = { 0x1, 0x3, 0x7, 0x107, 0x37, 0x3f, 0x70f, 0x63f };
    if (numChannels < 1)
        return 0;
    if (numChannels <= (int) std::size (byCount))
        return byCount[numChannels - 1];
    if (numChannels >= 31)
        return 0x7fffffff;
    return (1 << numChannels) - 1;
}

namespace
{
struct MpegFrame
{
    int version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;   // 1, 2 or 3
    int rateIndex = 0;
    int length = 0; // bytes, header included
};

bool parseMpegFrameHeader (const juce::uint8* h, MpegFrame& frame)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return false;
    const int version = (h[1] >> 3) & 3;
    const int layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (h[3] & 3) == 2)
        return false;

    static const int kbps[5][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 }, // MPEG-1 layer I
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },    // MPEG-1 layer II
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },     // MPEG-1 layer III
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },    // MPEG-2/2.5 layer I
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },         // MPEG-2/2.5 layers II, III
    };
    static const int rates[4][3] = { { 11025, 12000, 8000 }, {}, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };

    const int layer = 4 - layerBits;
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int bitrate = kbps[table][bitrateIndex] * 1000;
    const int rate = rates[version][rateIndex];

    int length;
    if (layer == 1)
        length = (12 * bitrate / rate + padding) * 4;
    else if (layer == 3 && ! mpeg1)
        length = 72 * bitrate / rate + padding;
    else
        length = 144 * bitrate / rate + padding;

    frame = { version, layer, rateIndex, length };
    return length > 4;
}
} // namespace

bool looksLikeMpegAudio (const juce::File& file)
{
    constexpr int window = 65536;
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return false;

    juce::int64 start = 0;
    juce::uint8 id3[10] = {};
    if (in.read (id3, 10) == 10 && std::memcmp (id3, "ID3", 3) == 0)
    {
        const juce::int64 size = ((id3[6] & 0x7f) << 21) | ((id3[7] & 0x7f) << 14) | ((id3[8] & 0x7f) << 7) | (id3[9] & 0x7f);
        start = 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
    }

    const auto total = in.getTotalLength();
    if (start >= total || ! in.setPosition (start))
        return false;

    // Enough bytes to follow three frames from any position in the window.
    juce::HeapBlock<juce::uint8> bytes;
    const auto available = (int) juce::jmin ((juce::int64) window + 3 * 8192, total - start);
    bytes.malloc ((size_t) available + 4, 1);
    if (in.read (bytes.get(), available) != available)
        return false;

    for (int pos = 0; pos + 4 <= juce::jmin (available, window); ++pos)
    {
        MpegFrame first;
        if (! parseMpegFrameHeader (bytes + pos, first))
            continue;

        int next = pos + first.length, found = 1;
        while (found < 3)
        {
            if (start + next == total) // a very short stream that ends cleanly after two frames
                break;
            MpegFrame f;
            if (next + 4 > available || ! parseMpegFrameHeader (bytes + next, f) || f.version != first.version
                || f.layer != first.layer || f.rateIndex != first.rateIndex)
                break;
            next += f.length;
            ++found;
        }
        if (found == 3 || (found == 2 && start + next == total))
            return true;
    }
    return false;
}

bool isHiddenName (const juce::String& fileName)
{
    return fileName.startsWithChar ('.');
}

namespace
{
std::mutex hookMutex;
std::function<void (const juce::File&)> afterCheckHook;
} // namespace

void setAfterCheckHookForTesting (std::function<void (const juce::File&)> hook)
{
    std::lock_guard<std::mutex> g (hookMutex);
    afterCheckHook = std::move (hook);
}

void callAfterCheckHook (const juce::File& file)
{
    std::function<void (const juce::File&)> hook;
    {
        std::lock_guard<std::mutex> g (hookMutex);
        hook = afterCheckHook;
    }
    if (hook)
        hook (file);
}
} // namespace FileImport

//==============================================================================
namespace
{
using FolderId = std::pair<dev_t, ino_t>;

bool statFolder (const juce::String& path, FolderId& id)
{
    struct stat st
    {};
    if (::stat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return false;
    id = { st.st_dev, st.st_ino };
    return true;
}

/** A name refused where it was met: code 2 (the code the import gives a name it cannot
    take), the folder and the name's bytes shown escaped, and the reason. */
ImportError refusedName (const juce::String& folder, const char* name)
{
    ImportError error (2, juce::File());
    const auto shownFolder = FileNames::pathForDisplay (folder);
    error.detail = (shownFolder.endsWithChar ('/') ? shownFolder : shownFolder + "/")
                 + FileNames::escapedForDisplay (name, std::strlen (name)) + ": " + FileNames::notValidUtf8Reason;
    return error;
}

/** The non-hidden entries of a folder in the order the system lists them, read to the end
    and closed. A name is taken only as the exact bytes the listing gave: one that is not
    exact UTF-8 goes to `refused` (when given) and is neither searched nor returned. False
    when shouldStop answered true. */
bool listFolder (const juce::String& folder, juce::Array<juce::File>& entries, juce::Array<ImportError>* refused,
                 const std::function<bool()>& shouldStop)
{
    DIR* dir = ::opendir (folder.toRawUTF8());
    if (dir == nullptr)
        return true; // unreadable: nothing in it is offered

    const auto prefix = folder.endsWithChar ('/') ? folder : folder + "/";
    bool complete = true;
    while (const auto* e = ::readdir (dir))
    {
        if (shouldStop && shouldStop())
        {
            complete = false;
            break;
        }
        const char* name = e->d_name;
        if (name[0] == '.')
            continue; // hidden, "." and ".."

        if (const auto text = FileNames::textOfName (name))
            entries.add (juce::File::createFileWithoutCheckingPath (prefix + *text));
        else if (refused != nullptr)
            refused->add (refusedName (folder, name));
    }
    ::closedir (dir);
    return complete;
}

// Depth first, each folder's entries in the order the system lists them. Each folder (by
// device and inode) is entered once, so links that lead back up the tree end the descent.
// A stop is looked for after every entry: a large tree is never searched to its end after
// a cancel.
bool appendFilesBelow (const juce::File& folder, std::set<FolderId>& visited, juce::Array<juce::File>& result,
                       juce::Array<ImportError>* refused, const std::function<bool()>& shouldStop)
{
    // The folder is read to its end (and closed) before any subfolder is entered: a deep
    // tree never holds more than one folder open.
    juce::Array<juce::File> entries;
    if (! listFolder (folder.getFullPathName(), entries, refused, shouldStop))
        return false;

    for (auto& entry : entries)
    {
        if (shouldStop && shouldStop())
            return false;

        FolderId id;
        if (statFolder (entry.getFullPathName(), id))
        {
            if (visited.insert (id).second && ! appendFilesBelow (entry, visited, result, refused, shouldStop))
                return false;
        }
        else
        {
            result.add (entry);
        }
    }
    return true;
}
} // namespace

juce::Array<juce::File> collectDroppedFiles (const juce::StringArray& paths, const std::function<bool()>& shouldStop,
                                             juce::Array<ImportError>* refused)
{
    juce::Array<juce::File> result;
    for (auto& given : paths)
    {
        if (shouldStop && shouldStop())
            break;

        // A relative path is taken from the program's working folder, as a shell would: every
        // path past this point is absolute.
        const auto path = given.isEmpty() || given.startsWithChar ('/')
                            ? given
                            : juce::File::getCurrentWorkingDirectory().getFullPathName() + "/" + given;

        // A path given as text that is not exact UTF-8 would name another file once decoded.
        if (! FileNames::isExactUtf8 (path))
        {
            if (refused != nullptr)
            {
                ImportError error (2, juce::File());
                error.detail = FileNames::pathForDisplay (path) + ": " + FileNames::notValidUtf8Reason;
                refused->add (error);
            }
            continue;
        }

        FolderId id;
        if (path.isNotEmpty() && statFolder (path, id))
        {
            std::set<FolderId> visited { id };
            if (! appendFilesBelow (juce::File (path), visited, result, refused, shouldStop))
                break;
            continue;
        }

        const auto name = path.substring (path.lastIndexOfChar ('/') + 1);
        if (FileImport::isHiddenName (name))
            continue;
        result.add (path.startsWithChar ('/') ? juce::File (path) : juce::File::createFileWithoutCheckingPath (path));
    }
    return result;
}

//==============================================================================
juce::String ImportError::getErrorMessage() const
{
    switch (errorCode)
    {
        case 0: return {};
        case 1: return "error(s) ocure on file import";
        case 2: return "unsupported file type";
        case 3: return "unsupported audio format";
        case 4: return "unsupported sample rate";
        case 5: return "unsupported bit depth";
        case 6: return "unsupported number of channels";
        case 7: return "file does not exist";
        case 8: return "unknown error";
        case 9: return "file exist already";
        default: return {};
    }
}
