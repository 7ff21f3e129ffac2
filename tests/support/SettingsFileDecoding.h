#pragma once
// Reads a settings file without JUCE, the way another program would: "CPRP", then a zlib
// stream of a little-endian 32-bit count and that many NUL-terminated UTF-8 key/value pairs.
// Nothing when the file is not exactly that.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

namespace kelvane::test
{
inline std::optional<std::map<std::string, std::string>> decodeSettingsBytes (const juce::MemoryBlock& bytes)
{
    if (bytes.getSize() < 4 || std::memcmp (bytes.getData(), "CPRP", 4) != 0)
        return std::nullopt;

    std::vector<unsigned char> out;
    z_stream z {};
    if (inflateInit (&z) != Z_OK) // zlib header, not gzip or raw deflate
        return std::nullopt;

    z.next_in = static_cast<Bytef*> (const_cast<void*> (bytes.getData())) + 4;
    z.avail_in = (uInt) (bytes.getSize() - 4);
    int rc = Z_OK;
    unsigned char chunk[4096];

    while (rc == Z_OK)
    {
        z.next_out = chunk;
        z.avail_out = sizeof (chunk);
        rc = inflate (&z, Z_NO_FLUSH);
        out.insert (out.end(), chunk, chunk + (sizeof (chunk) - z.avail_out));
    }

    const bool complete = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd (&z);

    if (! complete || out.size() < 4)
        return std::nullopt;

    const uint32_t count = (uint32_t) out[0] | ((uint32_t) out[1] << 8) | ((uint32_t) out[2] << 16) | ((uint32_t) out[3] << 24);
    size_t pos = 4;
    auto readString = [&]() -> std::optional<std::string> {
        auto end = std::find (out.begin() + (long) pos, out.end(), 0);
        if (end == out.end())
            return std::nullopt;
        std::string s (out.begin() + (long) pos, end);
        pos = (size_t) (end - out.begin()) + 1;
        return s;
    };

    std::map<std::string, std::string> pairs;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto k = readString();
        auto v = readString();
        if (! k || ! v)
            return std::nullopt;
        pairs[*k] = *v;
    }

    if (pos != out.size())
        return std::nullopt;

    return pairs;
}

inline std::optional<std::map<std::string, std::string>> decodeSettingsFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return std::nullopt;
    return decodeSettingsBytes (bytes);
}

} // namespace kelvane::test
