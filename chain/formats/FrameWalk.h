#pragma once
// Small helpers shared by the walks of an input file's own structure (chunks, FLAC frames,
// Ogg pages, MPEG audio frames): reading at an offset, the byte orders, and the words for a
// stream that changes its format part-way.
#include <juce_core/juce_core.h>

#include <cstring>

namespace FrameWalk
{
inline bool readAt (juce::InputStream& in, juce::int64 position, void* dest, int numBytes)
{
    return in.setPosition (position) && in.read (dest, numBytes) == numBytes;
}

inline juce::uint32 le32 (const juce::uint8* p) noexcept { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
inline juce::uint32 be32 (const juce::uint8* p) noexcept { return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3]; }
inline juce::uint64 le64 (const juce::uint8* p) noexcept { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }
inline bool isId (const juce::uint8* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

/** The size of an ID3v2 tag whose 10-byte header is at `h`, footer included; 0 when `h`
    holds none. */
inline juce::int64 id3v2Size (const juce::uint8* h) noexcept
{
    if (std::memcmp (h, "ID3", 3) != 0)
        return 0;
    return 10 + ((juce::int64) (h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f)) + ((h[5] & 0x10) ? 10 : 0);
}

/** A place in a stream as a clock reads it: "0:04.0", "1:02.5", "1:00:02.5" (tenths
    truncated). */
inline juce::String clockText (juce::int64 samples, double rate)
{
    const auto tenths = rate > 0.0 ? (juce::int64) ((double) samples * 10.0 / rate) : 0;
    const auto seconds = tenths / 10, hours = seconds / 3600, minutes = (seconds / 60) % 60;
    auto text = hours > 0 ? juce::String (hours) + ":" + juce::String (minutes).paddedLeft ('0', 2) : juce::String (minutes);
    return text + ":" + juce::String (seconds % 60).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);
}

inline juce::String hertzText (double rate) { return juce::String ((juce::int64) rate) + " Hz"; }
inline juce::String channelsText (int channels) { return juce::String (channels) + (channels == 1 ? " channel" : " channels"); }
inline juce::String bitsText (int bits) { return juce::String (bits) + "-bit samples"; }

/** "the stream changes from 48000 Hz to 16000 Hz at 1:02.5" */
inline juce::String changeText (const juce::String& from, const juce::String& to, juce::int64 atSample, double rate)
{
    return "the stream changes from " + from + " to " + to + " at " + clockText (atSample, rate);
}
} // namespace FrameWalk
