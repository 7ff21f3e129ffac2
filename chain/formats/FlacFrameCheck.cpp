#include "chain/formats/FlacFrameCheck.h"

#include "chain/formats/FrameWalk.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace FlacFrameCheck
{
namespace
{
// More than any frame can take (eight channels of 65,535 samples of 32 bits, stored whole).
constexpr juce::int64 maxFrameBytes = 4 << 20;

/** A stream of the stream-info block alone (its length, frame sizes and signature unknown,
    so that nothing but the frame is checked) and the frame's bytes, fed to the decoder. */
struct Feed
{
    std::vector<juce::uint8> bytes;
    size_t prefix = 0; // bytes before the frame
    size_t position = 0;
    bool exhausted = false;   // the decoder asked for more than the bytes hold
    bool wrote = false;       // it delivered the frame
    bool failed = false;      // it reported an error before asking for more
    bool failedAtEnd = false; // it reported one after asking for more

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* client)
    {
        auto& f = *static_cast<Feed*> (client);
        const auto count = std::min (*n, f.bytes.size() - f.position);
        std::memcpy (buffer, f.bytes.data() + f.position, count);
        f.position += count;
        *n = count;
        f.exhausted = f.exhausted || count == 0;
        return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<Feed*> (client)->position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void* client)
    {
        static_cast<Feed*> (client)->wrote = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        auto& f = *static_cast<Feed*> (client);
        if (! f.wrote) // what follows a sound frame is no part of it
            (f.exhausted ? f.failedAtEnd : f.failed) = true;
    }
};

struct DecoderDeleter
{
    void operator() (FLAC__StreamDecoder* d) const noexcept { FLAC__stream_decoder_delete (d); }
};
} // namespace

Result check (juce::InputStream& in, juce::int64 streamInfo, juce::int64 offset)
{
    Feed feed;
    const auto available = std::min (in.getTotalLength() - offset, maxFrameBytes);
    const bool wholeRest = offset + available == in.getTotalLength();
    feed.bytes.resize (8 + 34 + (size_t) std::max ((juce::int64) 0, available));
    std::memcpy (feed.bytes.data(), "fLaC\x80\0\0\x22", 8);
    auto* info = feed.bytes.data() + 8;
    if (available <= 0 || ! FrameWalk::readAt (in, streamInfo, info, 34) || ! FrameWalk::readAt (in, offset, info + 34, (int) available))
        return {};
    std::fill (info + 4, info + 10, 0);  // frame sizes
    info[13] &= 0xf0;                    // the length in samples,
    std::fill (info + 14, info + 34, 0); // and the signature
    feed.prefix = 8 + 34;

    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
    if (decoder == nullptr
        || FLAC__stream_decoder_init_stream (decoder.get(), Feed::read, nullptr, Feed::tell, nullptr, nullptr, Feed::write, nullptr, Feed::error, &feed)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()))
        return {};

    // The decoder searches on after an error: the first thing it meets decides.
    while (! feed.wrote && ! feed.failed && ! feed.failedAtEnd && FLAC__stream_decoder_process_single (decoder.get())
           && FLAC__stream_decoder_get_state (decoder.get()) < FLAC__STREAM_DECODER_END_OF_STREAM)
    {
    }

    Result result;
    FLAC__uint64 position = 0;
    if (feed.failed)
        result.verdict = Verdict::damaged;
    else if (feed.wrote && FLAC__stream_decoder_get_decode_position (decoder.get(), &position))
        result = { Verdict::sound, offset + (juce::int64) position - (juce::int64) feed.prefix };
    else if (feed.exhausted && wholeRest)
        result.verdict = Verdict::cutShort;
    return result;
}
} // namespace FlacFrameCheck
