// The MP3 reader's frames against the peer decoders', on files made with lame and edited byte
// by byte: free-format streams (frames of no bit rate, whose length only the distance to the
// next header gives) read whole, as libmpg123 reads them with its own gapless handling; an
// encoder's tag whose frame count is wrong read as ffmpeg and libmpg123 both read it; and a
// walk over bytes that spell free-format headers everywhere costing no more than one over a
// healthy file of the same size, give or take.
#include <gtest/gtest.h>

#include "chain/formats/AudioFileGuard.h"
#include "chain/formats/MpegAudioReader.h"
#include "chain/formats/MpegFrames.h"
#include "chain/formats/StreamDamage.h"
#include "tests/chain/PeerMp3Decodes.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{
juce::File tempDir (const std::string& tag)
{
    return juce::File (juce::String (kelvane::test::makeFreshTempDir (tag)));
}

bool run (const juce::String& command) { return std::system (command.toRawUTF8()) == 0; }

juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

/** 5 s of loud pink noise at the rate and channels, encoded by lame with the options. */
juce::File encoded (const juce::File& dir, int rate, int channels, const juce::String& options)
{
    const auto master = dir.getChildFile ("master.wav"), mp3 = dir.getChildFile ("take.mp3");
    const bool made = run ("sox -R -n -r " + juce::String (rate) + " -c " + juce::String (channels) + " -b 16 " + quoted (master) + " synth 5 pinknoise vol 0.5")
                   && run ("lame --quiet " + options + " " + quoted (master) + " " + quoted (mp3));
    return made ? mp3 : juce::File();
}

/** What the MP3 reader delivers of the file, through the one way inputs are opened. */
struct OurRead
{
    juce::String refusal;
    juce::int64 length = 0, damagedAt = -1;
    std::vector<float> samples; // interleaved
};

OurRead readWithOurReader (const juce::File& file)
{
    OurRead r;
    MpegAudioFormat format;
    auto opened = AudioFileGuard::openReader (file, format);
    r.refusal = opened.refusal;
    if (opened.reader == nullptr)
        return r;
    auto& reader = *opened.reader;
    r.length = reader.lengthInSamples;
    const auto channels = (int) reader.numChannels;
    juce::AudioBuffer<float> audio (channels, (int) r.length);
    reader.read (&audio, 0, (int) r.length, 0, true, true);
    r.damagedAt = StreamDamage::of (reader)->damagedAt();
    r.samples.resize ((size_t) (r.length * channels));
    for (int i = 0; i < (int) r.length; ++i)
        for (int c = 0; c < channels; ++c)
            r.samples[(size_t) (i * channels + c)] = audio.getSample (c, i);
    return r;
}

/** The largest difference between two decodes of the same length. */
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

//==============================================================================
struct FreeFormatCase
{
    const char* label;
    int rate, channels;
    const char* options;
    bool tagged;
};

std::ostream& operator<< (std::ostream& os, const FreeFormatCase& c) { return os << c.label; }

const FreeFormatCase freeFormatCases[] = {
    { "48 kHz stereo at 500 kbit/s: frames of 1500 bytes", 48000, 2, "--freeformat -b 500", true },
    { "44.1 kHz stereo at 500 kbit/s: frames of 1632 bytes, some padded", 44100, 2, "--freeformat -b 500", true },
    { "32 kHz stereo at 640 kbit/s: frames of 2880 bytes", 32000, 2, "--freeformat -b 640", true },
    { "MPEG-2 at 24 kHz mono, 100 kbit/s: frames of 300 bytes", 24000, 1, "--freeformat -b 100", true },
    { "48 kHz stereo at 320 kbit/s without the encoder's tag", 48000, 2, "--freeformat -b 320 -t", false },
};

struct FreeFormat : ::testing::TestWithParam<FreeFormatCase>
{
};

// Every frame is read, as libmpg123 reads the file: with the tag, the 5 s the encoder was
// given (its delay and padding dropped), sample for sample the same.
TEST_P (FreeFormat, IsReadWholeAsLibmpg123ReadsIt)
{
    const auto& c = GetParam();
    const auto dir = tempDir ("mp3-free-format");
    const auto input = encoded (dir, c.rate, c.channels, c.options);
    ASSERT_TRUE (input.existsAsFile()) << "the encoders failed";
    const auto peer = peermp3::withLibmpg123 (input);
    ASSERT_TRUE (peer.decoded);
    if (c.tagged)
    {
        ASSERT_EQ (peer.frames(), (juce::int64) c.rate * 5) << "libmpg123 honours the tag";
    }

    const auto ours = readWithOurReader (input);
    ASSERT_EQ (ours.refusal, juce::String());
    EXPECT_EQ (ours.length, peer.frames());
    EXPECT_EQ (ours.damagedAt, -1);
    ASSERT_EQ (ours.samples.size(), peer.samples.size());
    EXPECT_EQ (largestDifference (ours.samples, peer.samples), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Mp3, FreeFormat, ::testing::ValuesIn (freeFormatCases));

//==============================================================================
// 5 s at 48 kHz, 128 kbit/s: 210 audio frames after the Info frame, the encoder's delay of
// 576 samples and padding of 1,344. The decoders drop the padding less their own delay of
// 529 samples (815) where the tag's frame count ends the audio: from the frames the stream
// holds, at the end when the count is right, part-way through when it is too low (the frames
// beyond it kept whole), nowhere when it is too high.
struct XingCountCase
{
    const char* label;
    juce::uint32 frames;
};

std::ostream& operator<< (std::ostream& os, const XingCountCase& c) { return os << c.label; }

const XingCountCase xingCountCases[] = {
    { "the stream's own count", 210 },
    { "one frame too few", 209 },
    { "ten frames too few", 200 },
    { "half the frames", 105 },
    { "one frame too many", 211 },
    { "forty frames too many", 250 },
};

struct XingFrameCounts : ::testing::TestWithParam<XingCountCase>
{
};

TEST_P (XingFrameCounts, AreReadAsFfmpegAndLibmpg123ReadThem)
{
    const auto dir = tempDir ("mp3-xing-count");
    const auto made = encoded (dir, 48000, 2, "-b 128");
    ASSERT_TRUE (made.existsAsFile()) << "the encoders failed";
    juce::MemoryBlock bytes;
    ASSERT_TRUE (made.loadFileAsData (bytes));
    auto* p = static_cast<juce::uint8*> (bytes.getData());
    // The Info header 36 bytes into the first frame: its flags, then the frame count.
    ASSERT_EQ (std::memcmp (p + 36, "Info", 4), 0);
    ASSERT_EQ (juce::ByteOrder::bigEndianInt (p + 44), 210u);
    ASSERT_EQ (bytes.getSize(), 211u * 384u);
    const auto frames = GetParam().frames;
    p[44] = (juce::uint8) (frames >> 24), p[45] = (juce::uint8) (frames >> 16), p[46] = (juce::uint8) (frames >> 8), p[47] = (juce::uint8) frames;
    const auto input = dir.getChildFile ("counted.mp3");
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto ffmpeg = peermp3::withFfmpeg (input, 2);
    const auto libmpg123 = peermp3::withLibmpg123 (input);
    ASSERT_TRUE (ffmpeg.decoded && libmpg123.decoded);
    ASSERT_EQ (ffmpeg.frames(), libmpg123.frames()) << "the decoders agree";
    ASSERT_EQ (ffmpeg.frames(), frames > 210 ? 240815 : 240000);

    const auto ours = readWithOurReader (input);
    ASSERT_EQ (ours.refusal, juce::String());
    EXPECT_EQ (ours.length, ffmpeg.frames());
    EXPECT_EQ (ours.damagedAt, -1);
    ASSERT_EQ (ours.samples.size(), ffmpeg.samples.size());
    // The same decoder as libmpg123's gapless decode, the same samples dropped: the same
    // bits. ffmpeg's decoder rounds otherwise, by less than 2e-6 on these files; a sample
    // dropped elsewhere shifts the noise by whole samples, differences near its peaks.
    EXPECT_EQ (largestDifference (ours.samples, libmpg123.samples), 0.0f);
    EXPECT_LT (largestDifference (ours.samples, ffmpeg.samples), 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Mp3, XingFrameCounts, ::testing::ValuesIn (xingCountCases));

//==============================================================================
// Bytes that spell free-format frame headers, which only a look ahead for the next header of
// their stream can measure. Each kind of header (version, layer, rate, channel mode) written
// at a distance from the one before; 8 MB of it.
namespace spelled
{
constexpr size_t fileBytes = 8 << 20;

/** The free-format header of kind `k` (of the 108 valid ones), with no padding. */
void header (juce::uint8* at, int k)
{
    static const int versions[] = { 0, 2, 3 }; // 2.5, 2, 1
    const int version = versions[k % 3], layerBits = 1 + (k / 3) % 3, rate = (k / 9) % 3, mode = (k / 27) % 4;
    at[0] = 0xff;
    at[1] = (juce::uint8) (0xe0 | version << 3 | layerBits << 1 | 1);
    at[2] = (juce::uint8) (rate << 2);
    at[3] = (juce::uint8) (mode << 6);
}

/** Every kind in turn, `spacing` bytes apart, the pattern repeated every `period` bytes; a
    second header of each kind `second` bytes after the first when not 0. The bytes between
    hold no frame sync. */
juce::MemoryBlock pattern (int spacing, int period, int second)
{
    juce::MemoryBlock m (fileBytes, true);
    auto* p = static_cast<juce::uint8*> (m.getData());
    for (size_t base = 0; base + (size_t) period <= fileBytes; base += (size_t) period)
        for (int k = 0; k < 108 && k * spacing + 4 <= period; ++k)
        {
            header (p + base + (size_t) (k * spacing), k);
            if (second > 0 && base + (size_t) (k * spacing + second) + 4 <= fileBytes)
                header (p + base + (size_t) (k * spacing + second), k);
        }
    return m;
}

/** Bytes of no frame sync: what every place of the file is scanned for. */
juce::MemoryBlock plain()
{
    juce::MemoryBlock m (fileBytes);
    juce::Random random (11);
    auto* p = static_cast<juce::uint8*> (m.getData());
    for (size_t i = 0; i < fileBytes; ++i)
        p[i] = (juce::uint8) random.nextInt (255);
    return m;
}

/** The least time of three walks over the bytes, in seconds. */
double walkTime (const juce::MemoryBlock& bytes)
{
    double least = 1.0e9;
    for (int round = 0; round < 3; ++round)
    {
        juce::MemoryInputStream in (bytes, false);
        const auto start = std::chrono::steady_clock::now();
        const auto walk = MpegFrames::walk (in);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        least = std::min (least, took.count());
        EXPECT_GE (walk.firstFrameAt, -1);
    }
    return least;
}

struct Case
{
    const char* label;
    int spacing, period, second;
};

std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }

const Case cases[] = {
    // No header has another of its kind within a frame's reach: a search ahead from each
    // would read 3460 bytes.
    { "each kind again only beyond a frame's reach", 32, 3520, 0 },
    // The first two headers of a run hold, the third is missing.
    { "each kind twice, 1500 bytes apart, then not for 4500 bytes", 40, 4500, 1500 },
    // Headers as dense as they come (4 bytes apart), each kind again 432 bytes on.
    { "every kind in turn, 4 bytes apart", 4, 432, 0 },
};

struct SpelledHeaders : ::testing::TestWithParam<Case>
{
};

// The walk over them costs what a walk over bytes that spell nothing costs, give or take: each
// header costs the walk a check of a few frames' headers (3 to 8 times the plain walk here),
// where a look ahead from each header for the next of its kind would cost 60 to 100 times
// it. The bound of 20 times holds with every core busy.
TEST_P (SpelledHeaders, CostNoMoreToWalkThanBytesThatSpellNothing)
{
    const auto& c = GetParam();
    const auto spelledTime = walkTime (pattern (c.spacing, c.period, c.second));
    const auto plainTime = walkTime (plain());
    RecordProperty ("spelled_ms", juce::String (spelledTime * 1000.0, 1).toStdString());
    RecordProperty ("plain_ms", juce::String (plainTime * 1000.0, 1).toStdString());
    std::cout << c.label << ": " << spelledTime * 1000.0 << " ms against " << plainTime * 1000.0 << " ms\n";
    EXPECT_LT (spelledTime, 20.0 * plainTime);
}

INSTANTIATE_TEST_SUITE_P (Mp3, SpelledHeaders, ::testing::ValuesIn (cases));
} // namespace spelled
} // namespace
