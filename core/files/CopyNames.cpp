/*
 * Applies the copy-number naming rule and the file-name byte limit. firstFreeCopyNumber walks the
 * withCopyNumber variants upward and checks each against the length limit before asking isFree, so
 * the search ends at the first name that is too long. fileNameFits and leadingBytesOfName measure
 * and cut names in UTF-8 bytes rather than in characters.
 */
#include "core/files/CopyNames.h"

#include "core/files/FileGroupingRule.h"

int firstFreeCopyNumber (const juce::String& base, const std::function<bool (const juce::String&)>& isFree,
                         const std::function<bool (const juce::String&)>& fits)
{
    return firstFreeCopyNumber (base, 0, isFree, fits);
}

int firstFreeCopyNumber (const juce::String& base, int from, const std::function<bool (const juce::String&)>& isFree,
                         const std::function<bool (const juce::String&)>& fits)
{
    // A negative from starts at 0, and n = 0 gives the base path itself. For Mix.wav the
    // candidates are therefore Mix.wav, Mix (1).wav, Mix (2).wav and so on.
    for (int n = juce::jmax (0, from); n <= maxCopyNumber; ++n)
    {
        const auto candidate = withCopyNumber (base, n);
        if (! (fits ? fits (candidate) : fileNameFits (candidate)))
            return copyNumberNameTooLong;
        if (isFree (candidate))
            return n;
    }
    return -1;
}

bool fileNameFits (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false).getNumBytesAsUTF8() <= (size_t) maxFileNameBytes;
}

juce::String leadingBytesOfName (const juce::String& name, int maxBytes)
{
    const auto* bytes = name.toRawUTF8();
    const auto total = name.getNumBytesAsUTF8();
    if (total <= (size_t) juce::jmax (0, maxBytes))
        return name;

    // The first byte left out must start a character: one that continues a character
    // (10xxxxxx) means that character is left out whole.
    auto cut = (size_t) juce::jmax (0, maxBytes);
    // Example: maxBytes 4 on "abcé", which is 5 bytes because é takes 2. bytes[4] continues é, so
    // cut drops to 3 and "abc" is returned.
    while (cut > 0 && (static_cast<unsigned char> (bytes[cut]) & 0xc0) == 0x80)
        --cut;
    return juce::String::fromUTF8 (bytes, (int) cut);
}

juce::String fileNameTooLongMessage (const juce::String& what, const juce::String& path)
{
    return what + " name would be longer than the " + juce::String (maxFileNameBytes)
         + " bytes a file name may have: " + path;
}

juce::String withCopyNumber (const juce::String& path, int n)
{
    if (n < 1)
        return path;
    const auto parts = FilePathParts::split (path);
    return parts.withName (parts.name + " (" + juce::String (n) + ")");
}
