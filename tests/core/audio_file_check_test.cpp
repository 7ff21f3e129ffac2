// The input check reads each file's header once and answers the chunk walk, the reader's
// header parse and the length check from what it read. Files whose chunks end on, before
// and after its block edges are described as they are, and the reader handed on reads the
// file as it is when it reads, not as the check saw it.
#include "tests/core/ImportFixtures.h"

#include <cstdio>

namespace
{
using namespace importtest;

struct AudioFileCheckTest : ImportFixture
{
    /** The samples of channel 0 as the check's reader reads them now, a few frames at a
        time (as small reads as the check's own). */
    static std::vector<float> readAll (juce::AudioFormatReader& reader)
    {
        constexpr int piece = 61;
        juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) reader.lengthInSamples);
        for (int start = 0; start < buffer.getNumSamples(); start += piece)
            EXPECT_TRUE (reader.read (&buffer, start, juce::jmin (piece, buffer.getNumSamples() - start), start, true, true));
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
    }

    static std::vector<float> samplesOf (const WavContent& content)
    {
        std::vector<float> v;
        const auto bytes = makeWavBytes (content);
        const auto* p = static_cast<const juce::uint8*> (bytes.getData()) + 44;
        for (juce::int64 i = 0; i < content.frames; ++i, p += 2 * content.channels)
            v.push_back ((float) (juce::int16) (p[0] | (p[1] << 8)) / 32768.0f);
        return v;
    }
};

TEST_F (AudioFileCheckTest, ChunksAroundTheBlockEdgesAreDescribedAsTheyAre)
{
    // Sample chunks ending just before, on and after the 4 KB, 8 KB and 16 KB marks, some with a
    // chunk after them (odd-sized, with and without its pad byte), and one far beyond.
    struct Case
    {
        juce::int64 frames;
        int channels;
        int trailingBytes; // a "LIST" chunk after the samples; < 0: none
        bool padWritten;
    };
    const Case cases[] = {
        { 2024, 1, -1, true },
        { 2026, 1, -1, true },
        { 2028, 1, 5, false },
        { 2022, 1, 1, true },
        { 4072, 1, -1, true },
        { 4074, 1, -1, true },
        { 4076, 1, -1, true },
        { 4070, 1, 3, true },
        { 4070, 1, 3, false },
        { 4080, 1, 11, true },
        { 8168, 1, 9, false },
        { 2042, 2, 21, true },
        { 2046, 2, -1, true },
        { 48000, 2, 7, true },
        { 48000, 2, 7, false },
        { 1, 1, -1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frames) + " frames, " + juce::String (c.channels) + " channels, trailing "
                      + juce::String (c.trailingBytes) + (c.padWritten ? "" : " without pad"));
        WavContent content;
        content.frames = c.frames;
        content.channels = c.channels;
        content.amplitudes = { 0.5, 0.25 };
        content.frequency = 997.0;
        auto bytes = makeWavBytes (content);
        if (c.trailingBytes >= 0)
        {
            juce::MemoryOutputStream out (bytes, true);
            out.write ("LIST", 4);
            out.writeInt (c.trailingBytes);
            for (int i = 0; i < c.trailingBytes; ++i)
                out.writeByte ('a');
            if ((c.trailingBytes & 1) != 0 && c.padWritten)
                out.writeByte (0);
        }
        const auto file = dir.getChildFile ("edge.wav");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        auto check = checkInputAudioFile (file);
        ASSERT_EQ (check.error.getErrorCode(), 0);
        ASSERT_NE (check.reader, nullptr);
        EXPECT_EQ (check.streamInfo.lengthInSamples, c.frames);
        EXPECT_EQ (check.reader->lengthInSamples, c.frames);
        EXPECT_EQ (check.reader->numChannels, (unsigned int) c.channels);
        EXPECT_EQ (check.streamInfo.sampleRate, 48000.0);
        EXPECT_EQ (readAll (*check.reader), samplesOf (content));
    }
}

TEST_F (AudioFileCheckTest, TheReaderHandedOnReadsTheFileAsItIsThen)
{
    WavContent before;
    before.frames = 4800; // the samples lie within the part of the file the check read
    before.amplitudes = { 0.5 };
    const auto file = writeRawWav (dir.getChildFile ("changing.wav"), before);

    auto check = checkInputAudioFile (file);
    ASSERT_EQ (check.error.getErrorCode(), 0);
    ASSERT_NE (check.reader, nullptr);

    // The same header with other samples, written over the file in place.
    auto after = before;
    after.amplitudes = { 0.125 };
    after.frequency = 440.0;
    const auto bytes = makeWavBytes (after);
    auto* f = std::fopen (file.getFullPathName().toRawUTF8(), "r+b");
    ASSERT_NE (f, nullptr);
    ASSERT_EQ (std::fwrite (bytes.getData(), 1, bytes.getSize(), f), bytes.getSize());
    std::fclose (f);

    ASSERT_NE (samplesOf (after), samplesOf (before));
    EXPECT_EQ (readAll (*check.reader), samplesOf (after));
}
} // namespace
