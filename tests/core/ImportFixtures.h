#pragma once
// Generated input files for the import and grouping tests: WAV files written byte by byte
// (so that headers can say what the framework's writer would never write: 12-bit samples,
// ten channels, a missing mask, a cut-off header), and converted copies in other formats
// made with the command-line encoders.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "core/import/AudioFileCheck.h"
#include "core/Core.h"
#include "core/import/FileImport.h"
#include "tests/core/CoreTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace importtest
{
/** What a raw WAV file holds: sines of one frequency, a peak amplitude per channel
    (full scale 1.0; missing entries are silent). */
struct WavContent
{
    int channels = 1;
    int bits = 16;
    double rate = 48000.0;
    juce::int64 frames = 4800;
    int mask = -1; // >= 0: WAVE_FORMAT_EXTENSIBLE with this mask; -1: a plain format chunk
    bool isFloat = false;
    double frequency = 1000.0;
    std::vector<double> amplitudes { 0.1 };
};

inline double dbToAmplitude (double db) { return std::pow (10.0, db / 20.0); }

/** The bytes of a WAV file; 12-bit samples sit left-justified in 16-bit words. */
inline juce::MemoryBlock makeWavBytes (const WavContent& content)
{
    const int container = (content.bits + 7) / 8;
    const int blockAlign = container * content.channels;
    const auto dataBytes = (juce::uint32) (content.frames * blockAlign);
    const bool extensible = content.mask >= 0;
    const int fmtSize = extensible ? 40 : 16;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + 8 + fmtSize + 8 + dataBytes));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (fmtSize);
    const int tag = content.isFloat ? 3 : 1;
    out.writeShort ((short) (extensible ? 0xfffe : tag));
    out.writeShort ((short) content.channels);
    out.writeInt ((int) content.rate);
    out.writeInt ((int) content.rate * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) content.bits);
    if (extensible)
    {
        out.writeShort (22);
        out.writeShort ((short) content.bits); // valid bits
        out.writeInt (content.mask);
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the tag followed by the fixed GUID tail.
        out.writeInt (tag);
        const unsigned char tail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.write (tail, sizeof (tail));
    }
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    const double scale = std::ldexp (1.0, content.bits - 1);
    for (juce::int64 i = 0; i < content.frames; ++i)
    {
        const double phase = std::sin (2.0 * juce::MathConstants<double>::pi * content.frequency * (double) i / content.rate);
        for (int c = 0; c < content.channels; ++c)
        {
            const double a = c < (int) content.amplitudes.size() ? content.amplitudes[(size_t) c] : 0.0;
            const double x = a * phase;
            if (content.isFloat)
            {
                out.writeFloat ((float) x);
                continue;
            }
            auto v = (juce::int64) std::llround (juce::jlimit (-scale, scale - 1.0, x * scale));
            if (content.bits % 8 != 0)
                v *= (juce::int64) 1 << (container * 8 - content.bits);
            if (container == 1)
                v += 128; // 8-bit WAV samples are unsigned
            for (int b = 0; b < container; ++b)
                out.writeByte ((char) ((v >> (8 * b)) & 0xff));
        }
    }
    return out.getMemoryBlock();
}

inline juce::File writeRawWav (const juce::File& file, const WavContent& content)
{
    file.getParentDirectory().createDirectory();
    const auto bytes = makeWavBytes (content);
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

/** A small mono 16-bit WAV file. */
inline juce::File writeMono (const juce::File& file, juce::int64 frames = 4800, double rate = 48000.0, int bits = 16)
{
    WavContent s;
    s.frames = frames;
    s.rate = rate;
    s.bits = bits;
    return writeRawWav (file, s);
}

/** Runs a command-line tool; true when it exited with 0. */
inline bool run (const juce::String& command)
{
    return std::system ((command + " >/dev/null 2>&1").toRawUTF8()) == 0;
}

inline juce::String quoted (const juce::File& f) { return "'" + f.getFullPathName() + "'"; }

/** ffmpeg's ebur128 filter's integrated loudness of a file (its first input, or `inputs` given
    to `-filter_complex` before the meter), to the thousandth it gives with each measured
    block (its summary rounds to a tenth); 0 when ffmpeg fails. */
inline double ffmpegLoudness (const juce::File& f, const juce::String& inputs = {}, const juce::String& before = {})
{
    const auto log = f.getSiblingFile (f.getFileName() + ".ebur128.txt");
    const auto meter = "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=" + log.getFullPathName();
    const auto command = "ffmpeg -nostdin -v error " + (inputs.isNotEmpty() ? inputs : "-i " + quoted (f))
                       + (before.isNotEmpty() ? " -filter_complex \"" + before + "," + meter + "\"" : " -af \"" + meter + "\"")
                       + " -f null -";
    if (! run (command))
        return 0.0;
    return log.loadFileAsString().fromLastOccurrenceOf ("lavfi.r128.I=", false, false).trim().getDoubleValue();
}

/** The checksum of a FLAC frame header. */
inline juce::uint8 flacCrc8 (const juce::uint8* b, size_t n)
{
    juce::uint8 crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= b[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (juce::uint8) ((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

/** A core whose workers are scripted (nothing is measured) and a private folder. */
struct ImportFixture : coretest::CoreFixture
{
    void SetUp() override
    {
        coretest::CoreFixture::SetUp();
        core->setDetectMultiMonoFiles (true);
    }

    void TearDown() override
    {
        FileImport::setAfterCheckHookForTesting ({});
        coretest::CoreFixture::TearDown();
    }

    int numJobs() const
    {
        const juce::ScopedLock sl (core->getJobList().getLock());
        return core->getJobList().getJobs().size();
    }

    Job* jobAt (int i) const
    {
        const juce::ScopedLock sl (core->getJobList().getLock());
        return core->getJobList().getJobs()[i];
    }

    ImportError import (const juce::File& f) { return core->importFiles (f, false, false); }
};
} // namespace importtest
