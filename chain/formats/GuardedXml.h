#pragma once
// The one reader of XML text that comes from outside: the settings file's state tree, the
// iXML and axml chunks of WAV files, and profile exchange files. The framework's parser
// recurses once per nesting level (a deeply nested text overflows the stack), expands the
// entities a document type declares (a few hundred bytes can expand to gigabytes) and gives
// up on the first fault. This one never recurses, never expands a declared entity, stops at
// the limits of the kind of text it reads, keeps every element and attribute it can read,
// and says what it met: each reader decides which of it to refuse.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace GuardedXml
{
/** How much one text may hold; past a limit the text is cut there (overLimit). */
struct Limits
{
    size_t maxBytes;
    int maxDepth;
    int maxElements; // text elements included
    int maxAttributes;
    int maxAttributesPerElement;
    int maxReferences; // entity and character references
};

// The limits of every kind of text read, side by side.

/** The settings file's state tree: a few levels deep, but with the stored job list (and its
    escaped paths) large; the settings reader keeps at most 8 MiB of the file, which may
    grow where bad bytes read as U+FFFD. */
inline constexpr Limits settingsTree { (size_t) 64 << 20, 64, 200000, 400000, 256, 1 << 30 };
/** An iXML or axml chunk: at most maxMetadataChunkBytes (1 MiB); the framework's reader
    parses the ones let through recursively, so the depth is what counts. */
inline constexpr Limits metadataChunk { (size_t) 1 << 20, 64, 1 << 20, 1 << 20, 1 << 20, 1 << 20 };
/** A profile exchange file, expanded: one profile of a few dozen elements. */
inline constexpr Limits exchangeFile { (size_t) 1 << 20, 512, 1024, 4096, 4096, 8192 };

/** What a text held besides elements and attributes, as bits. */
enum Fault : unsigned
{
    malformed = 1,              // broken structure, repaired (unclosed, unmatched, a bad tag or attribute)
    overLimit = 2,              // a limit passed: what lies beyond it is left out
    declaration = 4,            // a document type or another markup declaration, ignored
    unknownReference = 8,       // an entity other than the five of XML, or a bare '&': kept as written
    badCharacterReference = 16, // a reference to NUL, a surrogate or beyond Unicode: read as U+FFFD
    badEncoding = 32,           // bytes that are not UTF-8: read as U+FFFD
    repeatedAttribute = 64,     // a second attribute of the same name: the first counts
};

struct Result
{
    std::unique_ptr<juce::XmlElement> root; // null when there is no element (or none was built)
    /** The first thing left out, ignored or repaired, in words; empty when none. (Unknown and
        bad references and bad bytes are read as described without a word here: the settings
        have always been read so.) */
    juce::String problem;
    unsigned faults = 0;

    bool hadProblems() const noexcept { return problem.isNotEmpty(); }
    bool has (unsigned anyOf) const noexcept { return (faults & anyOf) != 0; }
};

/** Reads the document element of UTF-8 text (invalid bytes read as U+FFFD; a UTF-8
    byte-order mark is skipped; text from the first NUL on is not read). Never fails: at
    worst the root is null. */
Result parse (const char* utf8, size_t numBytes, const Limits& limits);
Result parse (const juce::String& text, const Limits& limits);

/** The same walk without building the tree (root stays null): what the text holds and
    whether it passes the limits, at the cost of one pass over it. */
Result check (const char* utf8, size_t numBytes, const Limits& limits);

/** Whether the framework's own parser may be given this text (as the WAV reader parses iXML
    and axml): its structure is sound, it declares nothing, names no unknown entity and stays
    within the limits, so that the recursive parser sees the elements this reader counted
    (no deeper than maxDepth) and expands nothing. (A broken structure could hide elements
    from this reader that the framework's parser descends into: "<1a>" is no tag here, one
    there.) Bytes that are not UTF-8, bad character references and repeated attributes are
    harmless to it. */
bool isSafeForFrameworkParser (const char* utf8, size_t numBytes, const Limits& limits);

/** The bytes as UTF-8 text, each invalid byte sequence replaced by U+FFFD; `replaced`
    (when given) tells whether any was. */
juce::String fromUtf8Leniently (const char* data, size_t size, bool* replaced = nullptr);
} // namespace GuardedXml
