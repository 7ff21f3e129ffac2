#include "core/settings/ProfileExchangeFile.h"

#include "core/settings/DSPSettings.h"
#include "core/files/FileModTime.h"
#include "core/settings/ProfileRequirements.h"
#include "chain/formats/GuardedXml.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ProfileExchangeFile
{
namespace
{
//==============================================================================
// Reading the stored bytes

ReadError readRegularFile (const juce::File& file, std::vector<unsigned char>& bytes)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return ReadError::unreadable;

    FileModTime::beforeAccess (path);
    // Non-blocking so that a FIFO chosen by mistake cannot hang the open.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);

    if (fd < 0)
        return ReadError::unreadable;

    struct stat info
    {};
    ReadError result = ReadError::none;

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        result = ReadError::unreadable;
    else if ((unsigned long long) info.st_size > maxCompressedBytes)
        result = ReadError::tooLarge;

    if (result == ReadError::none)
    {
        // One byte more than allowed tells a file that grew since fstat.
        bytes.resize (maxCompressedBytes + 1);
        size_t total = 0;

        for (;;)
        {
            const auto n = ::read (fd, bytes.data() + total, bytes.size() - total);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                result = ReadError::unreadable;
                break;
            }

            if (n == 0)
                break;

            total += (size_t) n;

            if (total == bytes.size())
                break;
        }

        if (result == ReadError::none && total > maxCompressedBytes)
            result = ReadError::tooLarge;

        bytes.resize (total);
    }

    ::close (fd);
    return result;
}

// RFC 1950 header: deflate, a window of at most 32 KiB, and the check bits.
bool hasZlibHeader (const unsigned char* data, size_t numBytes)
{
    if (numBytes < 2)
        return false;

    const unsigned cmf = data[0], flg = data[1];
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

// Expands exactly one zlib stream; whatever follows its end is ignored. The output
// grows as needed, up to one byte past the limit to tell a stream that exceeds it.
ReadError inflateOneStream (const unsigned char* data, size_t numBytes, std::vector<char>& text)
{
    text.clear();

    if (! hasZlibHeader (data, numBytes))
        return ReadError::notZlib;

    z_stream stream {};

    if (inflateInit2 (&stream, MAX_WBITS) != Z_OK) // zlib framing only: gzip and raw deflate fail
        return ReadError::damagedStream;

    constexpr size_t hardLimit = maxExpandedBytes + 1;
    text.resize (juce::jmin (hardLimit, juce::jmax ((size_t) 65536, numBytes * 8)));
    stream.next_in = const_cast<Bytef*> (data);
    stream.avail_in = (uInt) numBytes;
    stream.next_out = reinterpret_cast<Bytef*> (text.data());
    stream.avail_out = (uInt) text.size();

    ReadError result = ReadError::none;

    for (;;)
    {
        const int status = inflate (&stream, Z_NO_FLUSH);

        if (status == Z_STREAM_END)
        {
            if (stream.total_out > maxExpandedBytes)
                result = ReadError::expandedTooLarge;

            break;
        }

        if (status != Z_OK && status != Z_BUF_ERROR)
        {
            result = ReadError::damagedStream; // data or checksum error, preset dictionary, no memory
            break;
        }

        if (stream.avail_out > 0)
        {
            result = ReadError::truncatedStream; // all input used, no end marker
            break;
        }

        if (text.size() >= hardLimit)
        {
            result = ReadError::expandedTooLarge;
            break;
        }

        const auto used = (size_t) stream.total_out;
        text.resize (juce::jmin (hardLimit, text.size() * 2));
        stream.next_out = reinterpret_cast<Bytef*> (text.data() + used);
        stream.avail_out = (uInt) (text.size() - used);
    }

    const auto produced = (size_t) stream.total_out;
    inflateEnd (&stream);
    text.resize (result == ReadError::none ? produced : 0);
    return result;
}

//==============================================================================
// The element's values

// A number written as NaN or infinity (after blanks and a sign), which no profile may hold.
bool isNonFiniteText (const juce::String& text)
{
    auto t = text.trimStart();
    if (t.startsWithChar ('-') || t.startsWithChar ('+'))
        t = t.substring (1);
    return t.startsWithIgnoreCase ("nan") || t.startsWithIgnoreCase ("inf");
}

// Every number of every record of every value: "value" and each piece of "range".
bool hasNonFiniteNumber (const juce::XmlElement& root)
{
    for (auto* value : root.getChildIterator())
        for (auto* record : value->getChildIterator())
        {
            if (isNonFiniteText (record->getStringAttribute ("value")))
                return true;

            juce::StringArray pieces;
            pieces.addTokens (record->getStringAttribute ("range"), ";", "");

            for (const auto& piece : pieces)
                if (isNonFiniteText (piece))
                    return true;
        }

    return false;
}

std::unique_ptr<ProcessingProfile> fail (ReadError reason, ReadError* error)
{
    if (error != nullptr)
        *error = reason;

    return nullptr;
}

//==============================================================================
// Writing

bool writeAll (int fd, const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto n = ::write (fd, data, numBytes);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        data += n;
        numBytes -= (size_t) n;
    }

    return true;
}

// Writes to a new hidden file in the target's folder, flushes it to the disk and renames
// it over the target: the target is never seen half-written.
bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& content)
{
    if (target.getFullPathName().isEmpty())
        return false;
    FileModTime::beforeAccess (target.getFullPathName());
    if (target.isDirectory())
        return false;

    const auto folder = target.getParentDirectory();
    juce::Random random;
    juce::String temporaryPath;
    int fd = -1;

    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporaryPath = folder.getChildFile (".kelvaneProfile-" + juce::String::toHexString (random.nextInt64())
                                             + ".tmp")
                            .getFullPathName();
        fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

        if (fd < 0 && errno != EEXIST)
            return false;
    }

    if (fd < 0)
        return false;

    bool ok = writeAll (fd, static_cast<const char*> (content.getData()), content.getSize());
    ok = ok && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        ::unlink (temporaryPath.toRawUTF8());
        return false;
    }

    // Makes the rename itself durable; the file is complete either way.
    const int folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderFd >= 0)
    {
        ::fsync (folderFd);
        ::close (folderFd);
    }

    return true;
}
} // namespace

//==============================================================================
juce::File getTargetFile (const juce::File& chosen)
{
    return chosen.withFileExtension (fileExtension);
}

bool targetNeedsConfirmation (const juce::File& chosen)
{
    const auto target = getTargetFile (chosen);
    if (target == chosen)
        return false;
    FileModTime::beforeAccess (target.getFullPathName());
    return target.exists();
}

juce::MemoryBlock createFileData (const ProcessingProfile& profile)
{
    juce::XmlElement element (rootTag);
    DSPSettings::writeProfileToXml (profile, element);

    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    const auto text = element.toString (format);

    juce::MemoryBlock data;
    {
        juce::MemoryOutputStream out (data, false);
        juce::GZIPCompressorOutputStream zlib (out, -1); // default level, zlib framing, 32 KiB window
        zlib.writeString (text);                         // UTF-8 and the terminating NUL
    }                                                    // the compressor ends the stream here
    return data;
}

bool isAcceptableProfileName (const juce::String& name)
{
    if (! name.containsNonWhitespaceChars())
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '/' || c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return false;
    }

    return true;
}

std::unique_ptr<ProcessingProfile> readProfileData (const void* data, size_t numBytes,
                                                    const juce::String& name, ReadError* error,
                                                    juce::String* reason)
{
    if (error != nullptr)
        *error = ReadError::none;
    if (reason != nullptr)
        reason->clear();

    if (numBytes > maxCompressedBytes)
        return fail (ReadError::tooLarge, error);

    std::vector<char> bytes;
    const auto inflated = inflateOneStream (static_cast<const unsigned char*> (data), numBytes, bytes);

    if (inflated != ReadError::none)
        return fail (inflated, error);

    // The document is the text before the first NUL; a UTF-8 byte-order mark is skipped.
    const char* text = bytes.data();
    size_t length = bytes.size();

    if (auto* nul = static_cast<const char*> (std::memchr (text, 0, length)))
        length = (size_t) (nul - text);

    if (length >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        length -= 3;
    }

    // Read by the guarded reader within the exchange file's limits: text that is not UTF-8,
    // declares anything, names unknown entities or passes a limit is refused as bad text; a
    // broken structure as not XML.
    const auto parsed = GuardedXml::parse (text, length, GuardedXml::exchangeFile);
    using GuardedXml::Fault;
    if (parsed.has (Fault::overLimit | Fault::declaration | Fault::unknownReference | Fault::badCharacterReference | Fault::badEncoding))
        return fail (ReadError::badText, error);
    if (parsed.root == nullptr || parsed.has (Fault::malformed))
        return fail (ReadError::notXml, error);
    const auto& root = parsed.root;

    // The element's tag is not tested: the core reads any element with the right
    // attributes and children.
    if (! root->hasAttribute ("profileName"))
        return fail (ReadError::noProfileName, error);

    if (hasNonFiniteNumber (*root))
        return fail (ReadError::nonFiniteNumber, error);

    // The values are read as the core reads a stored profile, whatever their tags and
    // names; numbers outside the range the core knows for a name are clamped into it.
    auto profile = DSPSettings::readProfileFromXml (*root, name);

    if (profile == nullptr)
        return fail (ReadError::badValueCount, error);

    // A file cannot make a built-in profile: those are never stored and would be lost.
    profile->isStandardProfile = false;
    profile->isRemovable = true;

    if (! isAcceptableProfileName (profile->name))
        return fail (ReadError::badName, error);

    // Taken in, it may be used to scan or to normalise: it must hold what either reads, as the
    // file holds it (its numbers read as written, before any is clamped). A value no run reads
    // (the heads to skip, a limit the judgement passes when absent) may be absent.
    ProcessingProfile asWritten;
    for (auto* child : root->getChildIterator())
        if (! child->isTextElement())
            asWritten.values.add (new ProcessingValue (*child));
    if (const auto wanting = ProfileRequirements::check (asWritten, true); ! wanting.isEmpty())
    {
        if (reason != nullptr)
            *reason = wanting.describe();
        return fail (ReadError::cannotRun, error);
    }

    return profile;
}
} // namespace ProfileExchangeFile

bool writeProfileFile (const ProcessingProfile& profile, const juce::File& chosen)
{
    return writeProfileData (ProfileExchangeFile::createFileData (profile), chosen);
}

bool writeProfileData (const juce::MemoryBlock& data, const juce::File& chosen)
{
    using namespace ProfileExchangeFile;
    return replaceFileContent (getTargetFile (chosen), data);
}

std::unique_ptr<ProcessingProfile> readProfileFile (const juce::File& file, const juce::String& name,
                                                    ProfileExchangeFile::ReadError* error, juce::String* reason)
{
    using namespace ProfileExchangeFile;
    if (reason != nullptr)
        reason->clear();
    std::vector<unsigned char> bytes;
    const auto read = readRegularFile (file, bytes);

    if (read != ReadError::none)
    {
        if (error != nullptr)
            *error = read;

        return nullptr;
    }

    return readProfileData (bytes.data(), bytes.size(), name, error, reason);
}
