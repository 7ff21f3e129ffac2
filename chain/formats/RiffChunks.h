#pragma once
// The chunk list of a WAV (RIFF or RF64 "WAVE") or AIFF (FORM "AIFF"/"AIFC") file, walked
// once by one set of rules: the input check, the readers' view of the file, the length
// found from the stream and the metadata copied into outputs all take the chunks from here.
//
// What is tolerated:
// - An odd-sized chunk without its pad byte: when no chunk starts after the pad byte but
//   one starts right after the payload (an id of printable characters and a size that fits
//   in the file), the walk goes on from there.
// - A sample chunk ("data", "SSND") that runs past the end of the file: a cut recording,
//   read as far as it goes. Nothing can follow it, so the walk ends there.
// - A WAV (RIFF) "data" chunk claiming 0 bytes followed by bytes that form no chunk: a
//   recorder stopped before it wrote the sizes. The samples run to the end of the file, as
//   for a size of 0xFFFFFFFF (peers read both so). An empty "data" chunk followed by chunks
//   stays empty.
// - Bytes after the sample chunk that do not form a chunk (fewer than 8 bytes, an id that
//   is not printable, a size running past the end of the file): they end the walk and are
//   ignored, together with whatever follows them.
// - A file header whose size disagrees with the file: the chunks are walked to the end of
//   the file (within the other rules).
//
// What is refused, with the reason given:
// - A chunk before the sample chunk that runs past the end of the file: the samples cannot
//   be found ("chunk 'LIST' claims 3221225472 bytes, more than the file holds").
// - No format chunk, one too short to describe the samples, no sample chunk, a second
//   sample chunk, no complete sample frame, an RF64 file without a sound "ds64" chunk.
// - More than maxChunks chunks: no real file has them, and every reader walks them all.
//
// A WAV file with more than one format chunk is read with the first (the others are left
// out of the readers' view), an AIFF file with more than one COMM chunk with the last: as
// the peer readers read them.
#include <juce_core/juce_core.h>

#include <vector>

namespace RiffChunks
{
enum class Container
{
    none, // not a WAV or AIFF file: nothing is walked
    riff,
    rf64,
    aiff // AIFF and AIFC
};

/** Most chunks of one file. */
inline constexpr int maxChunks = 10000;

struct Chunk
{
    char id[4] {};
    juce::int64 headerOffset = 0;  // of the id, from the start of the file
    juce::int64 payloadOffset = 0; // headerOffset + 8
    juce::int64 size = 0;          // payload bytes the chunk claims (RF64: from "ds64")
    juce::int64 present = 0;       // payload bytes in the file: less than size only for a cut sample chunk
    bool padMissing = false;       // odd size, and the next chunk starts right after the payload
    bool sizeUnwritten = false;    // a WAV sample chunk claiming 0 bytes, its samples read to the end of the file
    bool afterSamples = false;     // follows the sample chunk

    bool is (const char* name) const noexcept;
    /** The id as text; non-printable bytes shown as '?'. */
    juce::String idText() const;
    bool hasPrintableId() const noexcept;
};

struct Walk
{
    Container container = Container::none;
    std::vector<Chunk> chunks; // in file order
    int formatIndex = -1;      // "fmt " or "COMM"
    int samplesIndex = -1;     // "data" or "SSND"
    /** Where the walk ended: after the last chunk (with its pad byte) or at the end of the
        file. Bytes from here to the end of the file formed no chunk and were ignored. */
    juce::int64 end = 0;
    juce::int64 fileLength = 0;

    /** The sample bytes: where they start and how many the file holds (an AIFF sample chunk
        starts with its offset and block size). */
    juce::int64 sampleDataOffset = -1;
    juce::int64 sampleBytesPresent = 0;
    /** Bytes of one frame as the format chunk describes it (0 when it cannot be told). */
    int bytesPerFrame = 0;

    /** The format chunk's fields as the file states them: WAV's channel count, sample
        width and rate are unsigned, AIFF's channel count and sample size signed. */
    int channels = 0;
    int bitsPerSample = 0;
    juce::int64 sampleRate = 0; // WAV only (AIFF keeps it as an 80-bit float)
    /** WAV: the format tag, with the sub-format's tag in place of WAVE_FORMAT_EXTENSIBLE
        (which stays when the sub-format is none the readers know); AIFF: 0. */
    int formatTag = 0;
    /** AIFF: the width each sample is stored in, when the sample size says another: whole
        bytes for integers (16 for 12 bits), 32 for floats. 0 when they agree. */
    int aiffSampleSizeShown = 0;

    /** Why the file cannot be read; empty when it can. */
    juce::String refusal;

    bool isRefused() const noexcept { return refusal.isNotEmpty(); }
    const Chunk* format() const noexcept { return formatIndex >= 0 ? &chunks[(size_t) formatIndex] : nullptr; }
    const Chunk* samples() const noexcept { return samplesIndex >= 0 ? &chunks[(size_t) samplesIndex] : nullptr; }
    bool isBigEndian() const noexcept { return container == Container::aiff; }
};

/** Walks the stream's chunks by the rules above; the stream position is left anywhere. */
Walk walk (juce::InputStream& in);
} // namespace RiffChunks
