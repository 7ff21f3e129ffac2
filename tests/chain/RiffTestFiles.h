#pragma once
// Hand-made RIFF WAVE files for the tests of metadata chunks: chunks written in a chosen
// order and read back in file order.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kelvane::test
{
/** A chunk of a hand-made WAV file. */
struct RawChunk
{
    std::string id;
    juce::MemoryBlock bytes;
};

inline RawChunk rawChunk (const std::string& id, const void* data, size_t size) { return { id, juce::MemoryBlock (data, size) }; }
inline RawChunk textChunk (const std::string& id, const std::string& text) { return rawChunk (id, text.data(), text.size()); }

/** A RIFF WAVE file of the chunks in order (odd sizes padded). */
inline void writeRiff (const juce::File& file, const std::vector<RawChunk>& chunks)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    for (auto& c : chunks)
    {
        body.write (c.id.data(), 4);
        body.writeInt ((int) c.bytes.getSize());
        body << c.bytes;
        if ((c.bytes.getSize() & 1) != 0)
            body.writeByte (0);
    }
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) body.getDataSize());
    out << body.getMemoryBlock();
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

/** The chunks of a RIFF WAVE file in order, payloads without padding. */
inline std::vector<RawChunk> readRiff (const juce::File& file)
{
    std::vector<RawChunk> chunks;
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    auto* b = static_cast<const char*> (data.getData());
    if (data.getSize() < 12 || std::memcmp (b, "RIFF", 4) != 0 || juce::ByteOrder::littleEndianInt (b + 4) + 8 != data.getSize())
        return chunks; // not a complete RIFF file
    for (size_t pos = 12; pos + 8 <= data.getSize();)
    {
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (b + pos + 4);
        chunks.push_back (rawChunk (std::string (b + pos, 4), b + pos + 8, std::min (size, data.getSize() - pos - 8)));
        pos += 8 + size + (size & 1);
    }
    return chunks;
}

/** A "LIST" chunk of the given list type holding sub-chunks (sizes padded as in RIFF). */
inline RawChunk listChunk (const std::string& type, const std::vector<RawChunk>& entries)
{
    juce::MemoryOutputStream out;
    out.write (type.data(), 4);
    for (auto& e : entries)
    {
        out.write (e.id.data(), 4);
        out.writeInt ((int) e.bytes.getSize());
        out << e.bytes;
        if ((e.bytes.getSize() & 1) != 0)
            out.writeByte (0);
    }
    return { "LIST", out.getMemoryBlock() };
}
} // namespace kelvane::test
