#pragma once
// A forgiving reader for the XML that Kelvane stores itself (the state tree, profiles).
// The framework's parser recurses once per nesting level (a deeply nested file overflows
// the stack) and gives up on the first fault, so one bad byte would cost every setting.
// This one never recurses, keeps every element and attribute it can read, drops what it
// cannot, and says what it dropped.
#include <juce_core/juce_core.h>

#include <memory>

namespace StateXml
{
struct Limits
{
    int maxDepth = 64; // the state tree is a few levels deep
    int maxElements = 200000;
    int maxAttributes = 400000;
};

struct Result
{
    std::unique_ptr<juce::XmlElement> root; // null when there is no element at all
    juce::String problem;                   // the first fault met; empty when none

    bool hadProblems() const noexcept { return problem.isNotEmpty(); }
};

/** Reads the document element of `text`. Deeper elements than the limit are left out
    with their content; a malformed attribute is left out, the rest of its element kept;
    unclosed elements end with the text; a DTD is ignored (its entities are never
    expanded). Never fails: at worst the root is null. */
Result parse (const juce::String& text, const Limits& limits = {});

/** The bytes as UTF-8 text, each invalid byte sequence replaced by U+FFFD; `replaced`
    (when given) tells whether any was. */
juce::String fromUtf8Leniently (const char* data, size_t size, bool* replaced = nullptr);
} // namespace StateXml
