/*
 * Checks raw name bytes in two passes: sequenceLength walks them against the well-formed UTF-8
 * ranges, then frameworkGivesBackTheBytes re-encodes what the framework decodes and compares byte
 * for byte. Only bytes passing both become text through textOfName; escapedForDisplay shows any
 * bytes without making a path of them. resolvedFolder runs realpath on a folder and keeps the
 * result only when it is exact UTF-8, and resolvedEntryPath and entryLiesIn append plain names to
 * it or compare against it.
 */
#include "core/files/FileNames.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace FileNames
{
namespace
{
/** The length of the well-formed UTF-8 sequence at b[0] (of n > 0 bytes left), or 0 when
    none starts there. The ranges of the Unicode standard's table of well-formed byte
    sequences: the lead byte decides the range of the second byte, which is what rules out
    overlong forms (C0, C1, E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code points
    above U+10FFFF (F4 90.., F5..FF). */
size_t sequenceLength (const unsigned char* b, size_t n) noexcept
{
    const unsigned c = b[0];
    // A NUL byte would end the C string, so inside a counted name it starts no sequence.
    if (c == 0)
        return 0;
    if (c < 0x80)
        return 1;

    size_t extra = 0;
    unsigned low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf)
        extra = 1;
    else if (c == 0xe0)
        extra = 2, low = 0xa0;
    else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef)
        extra = 2;
    else if (c == 0xed)
        extra = 2, high = 0x9f;
    else if (c == 0xf0)
        extra = 3, low = 0x90;
    else if (c >= 0xf1 && c <= 0xf3)
        extra = 3;
    else if (c == 0xf4)
        extra = 3, high = 0x8f;
    else
        return 0;

    // n <= extra catches a sequence cut off by the end. Example: "ED A0 80" has high 9F, so A0
    // fails here; "C0 AF" never gets this far, as C0 falls to the final else.
    if (n <= extra || b[1] < low || b[1] > high)
        return 0;
    for (size_t k = 2; k <= extra; ++k)
        if ((b[k] & 0xc0) != 0x80)
            return 0;
    return extra + 1;
}

/** Whether the framework decodes the bytes (already known to be well formed) back into
    the same bytes, character by character: the text class must never see anything else. */
bool frameworkGivesBackTheBytes (const char* bytes, size_t numBytes) noexcept
{
    juce::CharPointer_UTF8 source (bytes);
    const char* const end = bytes + numBytes;
    while (source.getAddress() < end)
    {
        const char* start = source.getAddress();
        const auto c = source.getAndAdvance();
        char encoded[8] = {};
        juce::CharPointer_UTF8 dest (encoded);
        dest.write (c);
        const auto length = (size_t) (dest.getAddress() - encoded);
        // Refused when a NUL was decoded, the decoder read past the given bytes, or re-encoding
        // gave another length or other bytes.
        if (c == 0 || source.getAddress() > end || length != (size_t) (source.getAddress() - start)
            || std::memcmp (encoded, start, length) != 0)
            return false;
    }
    return true;
}

juce::String resolvedFolder (const juce::String& path)
{
    if (! path.startsWithChar ('/') || ! isExactUtf8 (path))
        return {};
    char* resolved = ::realpath (path.toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    auto text = textOfName (resolved);
    std::free (resolved);
    return text.value_or (juce::String());
}
} // namespace

bool isExactUtf8 (const char* bytes, size_t numBytes) noexcept
{
    // A null pointer is valid only as an empty range of bytes.
    if (bytes == nullptr)
        return numBytes == 0;

    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    for (size_t i = 0; i < numBytes;)
    {
        const auto length = sequenceLength (b + i, numBytes - i);
        if (length == 0)
            return false;
        i += length;
    }
    return frameworkGivesBackTheBytes (bytes, numBytes);
}

bool isExactUtf8 (const juce::String& text) noexcept
{
    const char* raw = text.toRawUTF8();
    // strlen stops at the first NUL, so only the text up to there is checked.
    return isExactUtf8 (raw, std::strlen (raw));
}

std::optional<juce::String> textOfName (const char* name)
{
    if (name == nullptr)
        return std::nullopt;
    const auto length = std::strlen (name);
    // fromUTF8 takes an int length, so longer names are refused rather than cut.
    if (length > (size_t) INT_MAX || ! isExactUtf8 (name, length))
        return std::nullopt;
    return juce::String::fromUTF8 (name, (int) length);
}

juce::String escapedForDisplay (const char* bytes, size_t numBytes)
{
    std::string shown;
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    for (size_t i = 0; i < numBytes;)
    {
        // A literal backslash is doubled so that a shown "\x" can only stand for an escaped byte.
        if (b[i] == '\\')
        {
            shown += "\\\\";
            ++i;
            continue;
        }
        if (const auto length = sequenceLength (b + i, numBytes - i); length > 0)
        {
            shown.append (bytes + i, length);
            i += length;
            continue;
        }
        static const char hex[] = "0123456789ABCDEF";
        shown += "\\x";
        // Example: byte FF gives "\xFF", high nibble first.
        shown += hex[b[i] >> 4];
        shown += hex[b[i] & 15];
        ++i;
    }
    return juce::String::fromUTF8 (shown.c_str(), (int) shown.size());
}

juce::String pathForDisplay (const juce::String& path)
{
    if (isExactUtf8 (path))
        return path;
    const char* raw = path.toRawUTF8();
    return escapedForDisplay (raw, std::strlen (raw));
}

juce::String resolvedEntryPath (const juce::String& parentPath, const juce::String& name)
{
    // Refused names could step out of the folder ("..", a "/") or change meaning once decoded.
    if (name.isEmpty() || name == "." || name == ".." || name.containsChar ('/') || ! isExactUtf8 (name))
        return {};
    const auto folder = resolvedFolder (parentPath);
    if (folder.isEmpty())
        return {};
    return (folder.endsWithChar ('/') ? folder : folder + "/") + name;
}

juce::String resolvedEntryPath (const juce::String& path)
{
    if (! path.startsWithChar ('/') || ! isExactUtf8 (path))
        return {};
    const int slash = path.lastIndexOfChar ('/');
    // For "/etc" the slash is at 0, so the parent is "/"; a path ending in "/" gives an empty name
    // and thus an empty result.
    return resolvedEntryPath (slash == 0 ? juce::String ("/") : path.substring (0, slash), path.substring (slash + 1));
}

bool entryLiesIn (const juce::String& resolvedEntry, const juce::String& folder, bool directly)
{
    const int slash = resolvedEntry.lastIndexOfChar ('/');
    if (! resolvedEntry.startsWithChar ('/') || slash < 0)
        return false;
    const auto parent = slash == 0 ? juce::String ("/") : resolvedEntry.substring (0, slash);
    // Only the folder side is resolved here; the entry's parent is compared as it comes, byte for
    // byte.
    const auto outer = resolvedFolder (folder);
    if (outer.isEmpty())
        return false;
    if (parent == outer)
        return true;
    if (directly)
        return false;
    // Example: entry "/w/in/x.wav" and folder "/w" give parent "/w/in", which starts with "/w/",
    // so this is true; the added "/" keeps "/wx" out.
    return parent.startsWith (outer.endsWithChar ('/') ? outer : outer + "/");
}
} // namespace FileNames
