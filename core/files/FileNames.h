#pragma once
// Names from outside (folder listings, dropped paths) and the folders they may act in.
//
// A name is used only as the exact bytes it came as. The framework's text class decodes
// UTF-8 leniently: an overlong form ("C0 AF") becomes the character it encodes (a "/"),
// and a stray byte can end the text or make it longer than the room it was given. So the
// bytes are checked before they become text at all, and a name whose decoding would not
// give back the same bytes is refused.
//
// Any thread.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace FileNames
{
/** Why a name is refused; shown after the path ("path: reason"). */
inline constexpr const char* notValidUtf8Reason = "the file name is not valid UTF-8";

/** Whether the bytes are well-formed UTF-8 that the framework decodes back into the same
    bytes: no overlong form, no surrogate (ED A0..BF), nothing above U+10FFFF, no truncated
    sequence, no stray continuation byte and no NUL. */
bool isExactUtf8 (const char* bytes, size_t numBytes) noexcept;

/** The same for a whole path held as text (the text's own bytes, up to its end). */
bool isExactUtf8 (const juce::String& text) noexcept;

/** A NUL-terminated name as a folder listing gave it: the text holding exactly its bytes,
    or nothing when isExactUtf8 refuses it. */
std::optional<juce::String> textOfName (const char* name);

/** Bytes that may not be valid UTF-8, for showing only: valid sequences as they are, every
    other byte as "\xHH" and a backslash as "\\". Never used as a path. */
juce::String escapedForDisplay (const char* bytes, size_t numBytes);

/** A path for an error text: itself when it is exact UTF-8, otherwise escapedForDisplay. */
juce::String pathForDisplay (const juce::String& path);

/** The path of the entry `name` of the folder `parentPath`, with the folder resolved
    (realpath: every link and "." / ".." of the folder followed) and the name appended as
    it stands; empty when the folder cannot be resolved or the name is not one plain name
    (empty, "." or "..", holding a "/", or not exact UTF-8). The entry itself (which may
    be a link) is not followed, so deleting or renaming the result acts on the entry. */
juce::String resolvedEntryPath (const juce::String& parentPath, const juce::String& name);

/** resolvedEntryPath of the path's own folder and name. */
juce::String resolvedEntryPath (const juce::String& path);

/** Whether the folder of the resolved entry path lies in `folder` (resolved the same way):
    directly in it when `directly`, otherwise in it or below it. Byte for byte, letter case
    included. False when either cannot be resolved. */
bool entryLiesIn (const juce::String& resolvedEntry, const juce::String& folder, bool directly);
} // namespace FileNames
