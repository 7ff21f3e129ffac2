#pragma once
// MP3 files as the peer decoders deliver them, for checking the MP3 reader against them:
// libmpg123 called directly with its own gapless handling on (it drops the encoder's delay
// and padding that the LAME tag gives), and ffmpeg on the command line. Both as interleaved
// 32-bit floats.
#include <juce_core/juce_core.h>

#include <mpg123.h>

#include <cstdlib>
#include <vector>

namespace peermp3
{
struct Decode
{
    bool decoded = false;
    int channels = 0;
    long rate = 0;
    std::vector<float> samples; // interleaved

    juce::int64 frames() const noexcept { return channels > 0 ? (juce::int64) samples.size() / channels : 0; }
};

/** libmpg123's gapless decode of the whole file, to its end or its first error. */
inline Decode withLibmpg123 (const juce::File& file)
{
    Decode d;
    static const int initialised = mpg123_init();
    juce::ignoreUnused (initialised);
    auto* h = mpg123_new (nullptr, nullptr);
    if (h == nullptr)
        return d;
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates (&rates, &rateCount);
    mpg123_param (h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    mpg123_format_none (h);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format (h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open (h, file.getFullPathName().toRawUTF8()) == MPG123_OK)
    {
        for (;;)
        {
            off_t number = 0;
            unsigned char* bytes = nullptr;
            size_t size = 0;
            const auto result = mpg123_decode_frame (h, &number, &bytes, &size);
            if (result == MPG123_NEW_FORMAT)
            {
                int encoding = 0;
                mpg123_getformat (h, &d.rate, &d.channels, &encoding);
                continue;
            }
            if (result != MPG123_OK)
                break;
            const auto* from = reinterpret_cast<const float*> (bytes);
            d.samples.insert (d.samples.end(), from, from + size / sizeof (float));
        }
        d.decoded = d.channels > 0;
        mpg123_close (h);
    }
    mpg123_delete (h);
    return d;
}

/** ffmpeg's decode of the file; not decoded when ffmpeg fails or reports an error. */
inline Decode withFfmpeg (const juce::File& file, int channels)
{
    Decode d;
    const auto raw = file.getSiblingFile (file.getFileNameWithoutExtension() + "-ffmpeg.f32");
    const auto command = "ffmpeg -nostdin -v error -xerror -y -i '" + file.getFullPathName() + "' -f f32le '" + raw.getFullPathName() + "'";
    juce::MemoryBlock bytes;
    if (std::system (command.toRawUTF8()) != 0 || ! raw.loadFileAsData (bytes))
        return d;
    const auto* from = static_cast<const float*> (bytes.getData());
    d.samples.assign (from, from + bytes.getSize() / sizeof (float));
    d.channels = channels;
    d.decoded = true;
    return d;
}
} // namespace peermp3
