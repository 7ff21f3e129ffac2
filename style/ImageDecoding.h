#pragma once
// Decoding embedded image bytes. PNG goes through libpng's self-contained reader, because
// the framework's PNG reader (with Debian's system libpng) crashes on damaged PNG data
// instead of failing; other formats use the framework's decoders.
#include <juce_graphics/juce_graphics.h>

namespace quorix
{
/** The image in the bytes, or a null image when they are not a complete, readable image
    (never a crash, never a read past size). */
juce::Image decodeImage (const void* data, int size);
} // namespace quorix
