// File import: refusal codes and their order, the audio check's stream description,
// duplicates, dropped folders and damaged or odd input.
#include "tests/core/ImportFixtures.h"
#include "core/import/FileImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace importtest;

TEST (ImportError, FixedMessagesOfTheTenCodes)
{
    const char* messages[] = { "", "error(s) ocure on file import", "unsupported file type", "unsupported audio format",
                               "unsupported sample rate", "unsupported bit depth", "unsupported number of channels",
                               "file does not exist", "unknown error", "file exist already" };
    for (int code = 0; code < 10; ++code)
    {
        const ImportError e (code, juce::File ("/x.wav"));
        EXPECT_EQ (e.getErrorCode(), code);
        EXPECT_EQ (e.getErrorMessage(), juce::String (messages[code])) << code;
    }
    EXPECT_EQ (ImportError (10, {}).getErrorMessage(), juce::String());
    EXPECT_TRUE (ImportError().detail.isEmpty());
}

TEST (FileImportHelpers, ExtensionsAndDefaultMasks)
{
    EXPECT_EQ (FileImport::getSupportedExtensions().joinIntoString (","), "wav,bwf,mp3,aiff,aif,flac,ogg");
    EXPECT_EQ (FileImport::getExtensionOfPath ("/a.b/c"), "");
    EXPECT_EQ (FileImport::getExtensionOfPath ("/a/take.Wav"), "Wav");
    EXPECT_EQ (FileImport::getExtensionOfPath ("/a/take."), "");
    EXPECT_TRUE (FileImport::hasSupportedExtension ("/a/TAKE.WAV"));
    EXPECT_TRUE (FileImport::hasSupportedExtension ("/a/x.AiF"));
    EXPECT_FALSE (FileImport::hasSupportedExtension ("/a/take.wave"));
    EXPECT_FALSE (FileImport::hasSupportedExtension ("/a.wav/take"));

    // The readers in lookup order; the MP3 decoder last, where the platform's service would be.
    juce::AudioFormatManager formats;
    FileImport::registerImportFormats (formats);
    juce::StringArray names, extensions;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        names.add (formats.getKnownFormat (i)->getFormatName());
        extensions.add (formats.getKnownFormat (i)->getFileExtensions().joinIntoString (" "));
    }
    EXPECT_EQ (names.joinIntoString ("|"), "WAV file|AIFF file|FLAC file|Ogg-Vorbis file|MP3 file");
    EXPECT_EQ (extensions[0], ".wav .bwf");
    EXPECT_EQ (extensions[1], ".aiff .aif");
    EXPECT_EQ (formats.getDefaultFormat()->getFormatName(), "WAV file");

    // ffmpeg's layouts by count (4.0, 5.0, 5.1, 6.1, 7.1), except mono as front left and
    // three channels as L R C; no channel is taken for an LFE it may not be.
    const int expected[] = { 0, 0x1, 0x3, 0x7, 0x107, 0x37, 0x3f, 0x70f, 0x63f };
    for (int n = 0; n <= 8; ++n)
        EXPECT_EQ (FileImport::defaultChannelMaskForCount (n), expected[n]) << n;
}

//==============================================================================
struct Refusal
{
    const char* what;
    std::function<juce::File (const juce::File& dir)> make;
    int expectedCode;
};

TEST_F (ImportFixture, RefusalsCarryTheirCodeAndLeaveTheListAlone)
{
    WavContent twelveBit;
    twelveBit.bits = 12;
    WavContent tenChannels;
    tenChannels.channels = 10;
    tenChannels.bits = 24;
    WavContent sixtyFour;
    sixtyFour.bits = 64;
    sixtyFour.isFloat = true;

    auto randomBytes = [] (const juce::File& f, int seed) {
        juce::Random random (seed);
        juce::MemoryBlock m (200000);
        random.fillBitsRandomly (m.getData(), m.getSize());
        f.replaceWithData (m.getData(), m.getSize());
        return f;
    };
    auto text = [] (const juce::File& f) { f.replaceWithText ("this is not audio\n"); return f; };
    auto truncated = [] (const juce::File& f, size_t keep) {
        const auto bytes = makeWavBytes ({});
        f.replaceWithData (bytes.getData(), keep);
        return f;
    };

    auto cutAiff = [] (const juce::File& f, size_t keep) {
        juce::MemoryOutputStream* mem = new juce::MemoryOutputStream();
        juce::MemoryBlock m;
        {
            juce::AiffAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (mem, 48000.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> b (1, 480);
            b.clear();
            w->writeFromAudioSampleBuffer (b, 0, 480);
            w->flush();
            m = mem->getMemoryBlock();
        }
        f.replaceWithData (m.getData(), juce::jmin (keep, m.getSize()));
        return f;
    };

    const std::vector<Refusal> cases {
        { "extension not in the list", [] (auto& d) { return writeMono (d.getChildFile ("take.wave")); }, 2 },
        { "no extension", [] (auto& d) { return writeMono (d.getChildFile ("take")); }, 2 },
        { "a folder", [] (auto& d) { auto f = d.getChildFile ("folder.wav"); f.createDirectory(); return f; }, 2 },
        { "missing file", [] (auto& d) { return d.getChildFile ("missing.wav"); }, 7 },
        { "empty path", [] (auto&) { return juce::File(); }, 7 },
        { "named pipe", [] (auto& d) { auto f = d.getChildFile ("pipe.wav"); ::mkfifo (f.getFullPathName().toRawUTF8(), 0644); return f; }, 3 },
        { "dangling link", [] (auto& d) { auto l = d.getChildFile ("dangling.wav"); d.getChildFile ("gone.wav").createSymbolicLink (l, true); return l; }, 7 },
        { "12-bit WAV", [&] (auto& d) { return writeRawWav (d.getChildFile ("twelve.wav"), twelveBit); }, 3 },
        { "10-channel WAV", [&] (auto& d) { return writeRawWav (d.getChildFile ("ten.wav"), tenChannels); }, 3 },
        { "64-bit WAV", [&] (auto& d) { return writeRawWav (d.getChildFile ("sixtyfour.wav"), sixtyFour); }, 3 },
        { "text as WAV", [&] (auto& d) { return text (d.getChildFile ("text.wav")); }, 3 },
        { "random bytes as MP3", [&] (auto& d) { return randomBytes (d.getChildFile ("random.mp3"), 1); }, 3 },
        { "random bytes as MP3 (2)", [&] (auto& d) { return randomBytes (d.getChildFile ("random2.mp3"), 2); }, 3 },
        { "random bytes as MP3 (3)", [&] (auto& d) { return randomBytes (d.getChildFile ("random3.mp3"), 3); }, 3 },
        { "random bytes as Ogg", [&] (auto& d) { return randomBytes (d.getChildFile ("random.ogg"), 4); }, 3 },
        { "random bytes as FLAC", [&] (auto& d) { return randomBytes (d.getChildFile ("random.flac"), 5); }, 3 },
        { "random bytes as WAV", [&] (auto& d) { return randomBytes (d.getChildFile ("random.wav"), 6); }, 3 },
        { "text as MP3", [&] (auto& d) { return text (d.getChildFile ("text.mp3")); }, 3 },
        { "text as FLAC", [&] (auto& d) { return text (d.getChildFile ("text.flac")); }, 3 },
        { "text as Ogg", [&] (auto& d) { return text (d.getChildFile ("text.ogg")); }, 3 },
        { "text as AIFF", [&] (auto& d) { return text (d.getChildFile ("text.aif")); }, 3 },
        { "zero-length WAV", [] (auto& d) { auto f = d.getChildFile ("empty.wav"); f.create(); return f; }, 3 },
        { "zero-length MP3", [] (auto& d) { auto f = d.getChildFile ("empty.mp3"); f.create(); return f; }, 3 },
        { "zero-length FLAC", [] (auto& d) { auto f = d.getChildFile ("empty.flac"); f.create(); return f; }, 3 },
        { "zero-length Ogg", [] (auto& d) { auto f = d.getChildFile ("empty.ogg"); f.create(); return f; }, 3 },
        { "zero-length AIFF", [] (auto& d) { auto f = d.getChildFile ("empty.aiff"); f.create(); return f; }, 3 },
        { "WAV cut inside RIFF header", [&] (auto& d) { return truncated (d.getChildFile ("cut8.wav"), 8); }, 3 },
        { "WAV cut inside format chunk", [&] (auto& d) { return truncated (d.getChildFile ("cut24.wav"), 24); }, 3 },
        { "WAV cut before its data chunk", [&] (auto& d) { return truncated (d.getChildFile ("cut36.wav"), 36); }, 3 },
        { "WAV cut inside its data chunk header", [&] (auto& d) { return truncated (d.getChildFile ("cut40.wav"), 40); }, 3 },
        { "AIFF cut inside its format chunk", [&] (auto& d) { return cutAiff (d.getChildFile ("cut30.aiff"), 30); }, 3 },
        { "AIFF cut before its sample chunk", [&] (auto& d) { return cutAiff (d.getChildFile ("cut40.aiff"), 40); }, 3 },
        { "AIFF cut inside its sample chunk header", [&] (auto& d) { return cutAiff (d.getChildFile ("cut50.aiff"), 50); }, 3 },
    };

    // A good file stays the only job through all refusals.
    ASSERT_EQ (import (writeMono (dir.getChildFile ("good.wav"))).getErrorCode(), 0);

    for (auto& c : cases)
    {
        const auto f = c.make (dir);
        const auto e = import (f);
        EXPECT_EQ (e.getErrorCode(), c.expectedCode) << c.what;
        EXPECT_EQ (e.file, f) << c.what;
        EXPECT_EQ (e.getErrorMessage(), ImportError (c.expectedCode, {}).getErrorMessage()) << c.what;
        EXPECT_EQ (numJobs(), 1) << c.what;
    }
    EXPECT_EQ (jobAt (0)->fileLocations.inputFile, dir.getChildFile ("good.wav").getFullPathName());
}

TEST_F (ImportFixture, EveryRefusalOfTheAudioCheckSaysWhyBesideItsPath)
{
    // The WAV of makeWavBytes with `extra` spliced in before its data chunk.
    const auto withChunk = [] (const juce::File& f, const char* id, juce::uint32 claimed, int bodyBytes) {
        const auto plain = makeWavBytes ({});
        juce::MemoryOutputStream out;
        out.write (plain.getData(), 36);
        out.write (id, 4);
        out.writeInt ((int) claimed);
        out.writeRepeatedByte (0, (size_t) bodyBytes);
        out.write (static_cast<const char*> (plain.getData()) + 36, plain.getSize() - 36);
        auto bytes = out.getMemoryBlock();
        juce::MemoryOutputStream riffSize;
        riffSize.writeInt ((int) (bytes.getSize() - 8));
        bytes.copyFrom (riffSize.getData(), 4, 4);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    };
    WavContent oneByte;
    oneByte.channels = 2;
    oneByte.frames = 0;
    WavContent twelveBit;
    twelveBit.bits = 12;
    WavContent tenChannels;
    tenChannels.channels = 10;
    tenChannels.bits = 24;
    WavContent oddRate;
    oddRate.rate = 7000.0;

    // A format chunk of the fields as given (WAVE_FORMAT_EXTENSIBLE with the standard GUID
    // of `subFormat` when it is >= 0), then 9600 bytes of samples (a 16-bit frame at least).
    const auto withFormat = [] (const juce::File& f, int tag, int channels, int bits, juce::uint32 rate, int subFormat = -1) {
        const int dataBytes = juce::jmax (9600, 2 * channels);
        const int align = channels * bits / 8;
        juce::MemoryOutputStream fmt;
        fmt.writeShort ((short) tag);
        fmt.writeShort ((short) channels);
        fmt.writeInt ((int) rate);
        fmt.writeInt ((int) (rate * (juce::uint32) align));
        fmt.writeShort ((short) align);
        fmt.writeShort ((short) bits);
        if (subFormat >= 0)
        {
            const unsigned char tail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            fmt.writeShort (22);
            fmt.writeShort ((short) bits);
            fmt.writeInt (3);
            fmt.writeInt (subFormat);
            fmt.write (tail, sizeof (tail));
        }
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + 8 + fmt.getDataSize() + 8 + (size_t) dataBytes));
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        out.writeInt ((int) fmt.getDataSize());
        out << fmt.getMemoryBlock();
        out.write ("data", 4);
        out.writeInt (dataBytes);
        out.writeRepeatedByte (0x11, (size_t) dataBytes);
        f.replaceWithData (out.getData(), out.getDataSize());
        return f;
    };
    constexpr int pcm = 1, ieeeFloat = 3, extensible = 0xfffe, muLaw = 7;

    // A stereo AIFF file of 48 kHz whose COMM chunk gives `sampleSize`, with 9600 bytes of
    // samples.
    const auto aiffOf = [] (const juce::File& f, int sampleSize) {
        juce::MemoryOutputStream body;
        body.write ("AIFF", 4);
        body.write ("COMM", 4);
        body.writeIntBigEndian (18);
        body.writeShortBigEndian (2);
        body.writeIntBigEndian (9600 / (2 * ((sampleSize + 7) / 8)));
        body.writeShortBigEndian ((short) sampleSize);
        body.writeShortBigEndian (16383 + 15); // 48000 as an 80-bit float
        body.writeIntBigEndian ((int) 0xbb800000u);
        body.writeIntBigEndian (0);
        body.write ("SSND", 4);
        body.writeIntBigEndian (8 + 9600);
        body.writeRepeatedByte (0, 8);
        body.writeRepeatedByte (0x11, 9600);
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        out.writeIntBigEndian ((int) body.getDataSize());
        out << body.getMemoryBlock();
        f.replaceWithData (out.getData(), out.getDataSize());
        return f;
    };

    const struct
    {
        const char* what;
        std::function<juce::File (const juce::File& dir)> make;
        const char* reason;
    } cases[] = {
        { "chunk claiming more than the file holds", [&] (auto& d) { return withChunk (d.getChildFile ("list.wav"), "LIST", 0xc0000000u, 16); },
          "chunk 'LIST' claims 3221225472 bytes, more than the file holds" },
        { "no complete sample frame", [&] (auto& d) {
             auto bytes = makeWavBytes (oneByte);
             bytes.append ("\1", 1);
             const auto f = d.getChildFile ("one-byte.wav");
             f.replaceWithData (bytes.getData(), bytes.getSize());
             return f;
         },
          "no complete sample frame" },
        { "two sample chunks", [&] (auto& d) { return withChunk (d.getChildFile ("two-data.wav"), "data", 4, 4); }, "more than one sample data chunk" },
        { "file shorter than any header", [] (auto& d) { auto f = d.getChildFile ("tiny.wav"); f.replaceWithText ("RIFF"); return f; }, "too short to hold any audio header" },
        { "text as FLAC", [] (auto& d) { auto f = d.getChildFile ("text.flac"); f.replaceWithText ("this is not audio, only text\n"); return f; }, "no FLAC audio" },
        { "random bytes as MP3", [] (auto& d) {
             juce::Random random (1);
             juce::MemoryBlock m (200000);
             random.fillBitsRandomly (m.getData(), m.getSize());
             auto f = d.getChildFile ("random.mp3");
             f.replaceWithData (m.getData(), m.getSize());
             return f;
         },
          "MPEG audio" },
        { "12-bit WAV", [&] (auto& d) { return writeRawWav (d.getChildFile ("twelve.wav"), twelveBit); }, "12 bits" },
        { "10-channel WAV", [&] (auto& d) { return writeRawWav (d.getChildFile ("ten.wav"), tenChannels); }, "10 channels" },
        { "7000 Hz", [&] (auto& d) { return writeRawWav (d.getChildFile ("rate.wav"), oddRate); }, "7000 Hz" },
        // Each header field as the file states it: the reader takes some of them as signed
        // numbers, and a width beyond 64 bits from the byte rate.
        { "65535 channels", [&] (auto& d) { return withFormat (d.getChildFile ("65535.wav"), pcm, 65535, 16, 48000); }, "65535 channels" },
        { "sample rate of 3000000000 Hz", [&] (auto& d) { return withFormat (d.getChildFile ("3ghz.wav"), pcm, 2, 16, 3000000000u); }, "3000000000 Hz" },
        { "100-bit samples and the byte rate of 16-bit ones", [&] (auto& d) {
             auto f = withFormat (d.getChildFile ("100bit.wav"), pcm, 2, 16, 48000);
             juce::MemoryBlock b;
             f.loadFileAsData (b);
             static_cast<char*> (b.getData())[34] = 100;
             f.replaceWithData (b.getData(), b.getSize());
             return f;
         },
          "samples of 100 bits" },
        // Sample widths the reader has no reading of, or would read as others: every peer
        // refuses them.
        { "24-bit float", [&] (auto& d) { return withFormat (d.getChildFile ("float24.wav"), ieeeFloat, 2, 24, 48000); }, "24-bit floating-point samples are not a WAV sample format" },
        { "16-bit float", [&] (auto& d) { return withFormat (d.getChildFile ("float16.wav"), ieeeFloat, 2, 16, 48000); }, "16-bit floating-point samples are not a WAV sample format" },
        { "24-bit float, extensible", [&] (auto& d) { return withFormat (d.getChildFile ("extfloat24.wav"), extensible, 2, 24, 48000, ieeeFloat); }, "24-bit floating-point samples are not a WAV sample format" },
        { "48-bit integers", [&] (auto& d) { return withFormat (d.getChildFile ("pcm48.wav"), pcm, 2, 48, 48000); }, "samples of 48 bits" },
        { "0-bit integers", [&] (auto& d) { return withFormat (d.getChildFile ("pcm0.wav"), pcm, 2, 0, 48000); }, "samples of 0 bits" },
        { "AIFF of 40-bit samples", [&] (auto& d) { return aiffOf (d.getChildFile ("forty.aiff"), 40); }, "samples of 40 bits are not read" },
        // Encodings the reader does not decode are named.
        { "mu-law", [&] (auto& d) { return withFormat (d.getChildFile ("mulaw.wav"), muLaw, 2, 8, 48000); }, "WAV format 7" },
        { "extensible of an unknown sub-format", [&] (auto& d) { return withFormat (d.getChildFile ("extunknown.wav"), extensible, 2, 16, 48000, 0x55); }, "extensible WAV sub-format" },
        { "named pipe", [] (auto& d) { auto f = d.getChildFile ("pipe.wav"); ::mkfifo (f.getFullPathName().toRawUTF8(), 0644); return f; }, "not a regular file" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto f = c.make (dir);
        const auto e = import (f);
        EXPECT_EQ (e.getErrorCode(), 3);
        EXPECT_EQ (e.file, f);
        EXPECT_TRUE (e.detail.startsWith (f.getFullPathName() + ": ")) << e.detail;
        EXPECT_TRUE (e.detail.contains (c.reason)) << e.detail;
    }
    EXPECT_EQ (numJobs(), 0);
}

TEST_F (ImportFixture, UnreadableFileIsRefusedAsAudioFormat)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const auto f = writeMono (dir.getChildFile ("locked.wav"));
    ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0), 0);
    EXPECT_EQ (import (f).getErrorCode(), 3);
    const auto check = checkInputAudioFile (f);
    EXPECT_EQ (check.error.getErrorCode(), 3);
    EXPECT_EQ (check.error.file.getFullPathName(), "locked.wav"); // the bare name
    EXPECT_EQ (numJobs(), 0);
    ::chmod (f.getFullPathName().toRawUTF8(), 0644);
}

TEST_F (ImportFixture, ExtensionIsComparedIgnoringCaseAndTheDuplicateIsRefused)
{
    const auto upper = writeMono (dir.getChildFile ("TAKE.WAV"));
    const auto mixed = writeMono (dir.getChildFile ("take.Wav"));
    EXPECT_EQ (import (upper).getErrorCode(), 0);
    EXPECT_EQ (import (mixed).getErrorCode(), 0); // another path, even on a disk ignoring case
    ASSERT_EQ (numJobs(), 2);

    const auto again = import (upper);
    EXPECT_EQ (again.getErrorCode(), 9);
    EXPECT_EQ (again.getErrorMessage(), "file exist already");
    EXPECT_EQ (again.file, upper);
    EXPECT_EQ (numJobs(), 2);

    auto* job = jobAt (0);
    EXPECT_EQ (job->jobName, "TAKE.WAV");
    EXPECT_EQ (job->identifier.get(), 0);
    EXPECT_EQ (jobAt (1)->identifier.get(), 1);
    EXPECT_EQ (job->streamInfo.formatName, "WAV");
    EXPECT_TRUE (job->fileLocations.outputFile.isNotEmpty());
    EXPECT_TRUE (job->fileLocations.discriminators.isEmpty());
    EXPECT_EQ (job->jobState.load(), 0);
    EXPECT_FALSE (job->isWatchfolderJob.load());
    EXPECT_EQ (ResultField::get (*job, ResultField::formatName).toString(), "WAV");
    EXPECT_GT (job->addedTime, 0);
}

TEST_F (ImportFixture, AudioCheckNamesTheOffendingValue)
{
    WavContent s;
    s.bits = 12;
    auto twelve = checkInputAudioFile (writeRawWav (dir.getChildFile ("Take.wav"), s));
    EXPECT_EQ (twelve.error.getErrorCode(), 5);
    EXPECT_EQ (twelve.error.file.getFullPathName(), "Take.wav 12Bit");
    EXPECT_EQ (twelve.reader, nullptr);

    s = {};
    s.bits = 24;
    s.channels = 10;
    auto ten = checkInputAudioFile (writeRawWav (dir.getChildFile ("Ten.wav"), s));
    EXPECT_EQ (ten.error.getErrorCode(), 6);
    EXPECT_EQ (ten.error.file.getFullPathName(), "Ten.wav 10");
    EXPECT_EQ (ten.reader, nullptr);

    // The channel count as the file states it: unsigned.
    s = {};
    s.channels = 65535;
    s.rate = 8000.0; // a byte rate within 32 bits
    s.frames = 1;
    auto most = checkInputAudioFile (writeRawWav (dir.getChildFile ("Most.wav"), s));
    EXPECT_EQ (most.error.getErrorCode(), 6);
    EXPECT_EQ (most.error.file.getFullPathName(), "Most.wav 65535");
    EXPECT_EQ (most.error.detail, "65535 channels (a WAV file is read with up to 8)");

    const auto noFormat = dir.getChildFile ("x.txt");
    noFormat.replaceWithText ("x");
    auto none = checkInputAudioFile (noFormat);
    EXPECT_EQ (none.error.getErrorCode(), 3);
    EXPECT_EQ (none.error.file.getFullPathName(), noFormat.getFullPathName());

    // 8, 16, 24 and 32-bit integer and 32-bit float WAV are read.
    for (auto [bits, isFloat] : { std::pair { 8, false }, { 16, false }, { 24, false }, { 32, false }, { 32, true } })
    {
        WavContent ok;
        ok.bits = bits;
        ok.isFloat = isFloat;
        auto r = checkInputAudioFile (writeRawWav (dir.getChildFile ("ok" + juce::String (bits) + ".wav"), ok));
        EXPECT_EQ (r.error.getErrorCode(), 0) << bits;
        EXPECT_EQ (r.error.file, juce::File()) << bits;
        ASSERT_NE (r.reader, nullptr) << bits;
        EXPECT_EQ (r.streamInfo.bitsPerSample, bits);
    }
}

TEST_F (ImportFixture, StreamDescriptionFromTheReader)
{
    struct Case
    {
        const char* name;
        int channels;
        int mask; // -1: no mask in the file
        int expectedMask;
    };
    const Case cases[] = {
        { "mono.wav", 1, -1, 0x1 },
        { "stereo.wav", 2, -1, 0x3 },
        { "three.wav", 3, -1, 0x7 },
        { "five.wav", 5, -1, 0x37 },
        { "six.wav", 6, -1, 0x3f },
        { "eight.wav", 8, -1, 0x63f }, // 7.1, as ffmpeg takes eight channels that name no speakers
        { "zero mask.wav", 2, 0, 0x3 },
        { "side.wav", 6, 0x60f, 0x60f },
        { "five.bwf", 5, 0x1f, 0x1f },
    };
    for (auto& c : cases)
    {
        WavContent s;
        s.channels = c.channels;
        s.mask = c.mask;
        s.bits = 24;
        s.rate = 44100.0;
        s.frames = 12345;
        const auto f = writeRawWav (dir.getChildFile (c.name), s);
        auto r = checkInputAudioFile (f);
        ASSERT_EQ (r.error.getErrorCode(), 0) << c.name;
        EXPECT_EQ (r.streamInfo.wavMultiChannelMask, c.expectedMask) << c.name;
        EXPECT_EQ (r.streamInfo.getNumChannels(), c.channels) << c.name;
        EXPECT_EQ (r.streamInfo.formatName, f.getFileExtension().substring (1).toUpperCase()) << c.name;
        EXPECT_EQ (r.streamInfo.maxBlockSize, 4096);
        EXPECT_EQ (r.streamInfo.sampleRate, 44100.0);
        EXPECT_EQ (r.streamInfo.lengthInSamples, 12345);
        EXPECT_EQ (r.streamInfo.bitsPerSample, 24);
        EXPECT_EQ (r.streamInfo.position, 0);
        EXPECT_FALSE (r.streamInfo.multiMonoStream);
        if (c.mask > 0)
        {
            EXPECT_EQ (r.streamInfo.metaData["ChannelMask"], juce::String (c.mask));
        }
    }

    // A WAV file cut inside its samples is described by what it holds.
    {
        WavContent s;
        s.frames = 1000;
        const auto bytes = makeWavBytes (s);
        const auto f = dir.getChildFile ("cutdata.wav");
        f.replaceWithData (bytes.getData(), bytes.getSize() - 2 * 400);
        auto r = checkInputAudioFile (f);
        ASSERT_EQ (r.error.getErrorCode(), 0);
        EXPECT_EQ (r.streamInfo.lengthInSamples, 600);
    }

    // A stereo AIFF file: mask 3, format name AIFF.
    const auto aiff = dir.getChildFile ("stereo.aiff");
    {
        juce::AiffAudioFormat format;
        std::unique_ptr<juce::OutputStream> out (aiff.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out.get(), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        out.release();
        juce::AudioBuffer<float> b (2, 100);
        b.clear();
        w->writeFromAudioSampleBuffer (b, 0, 100);
    }
    auto r = checkInputAudioFile (aiff);
    ASSERT_EQ (r.error.getErrorCode(), 0);
    EXPECT_EQ (r.streamInfo.wavMultiChannelMask, 3);
    EXPECT_EQ (r.streamInfo.formatName, "AIFF");
    EXPECT_EQ (r.streamInfo.lengthInSamples, 100);
}

// A job not processed yet names the file the current mode will write: a scan copies a FLAC
// input as FLAC, a normalise run writes WAV; a change of mode renames it.
TEST_F (ImportFixture, AJobIsNamedForWhatTheModeWillWrite)
{
    const auto flacInput = dir.getChildFile ("in").getChildFile ("Take.flac");
    {
        flacInput.getParentDirectory().createDirectory();
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (flacInput.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> silence (2, 4800);
        silence.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples()));
    }
    const auto extensionOfOutput = [this] {
        const auto stamps = core->getJobStamps();
        return stamps.empty() ? juce::String() : juce::File (core->getJobView (stamps.front().identifier)->outputFile).getFileExtension();
    };

    for (bool normalisingAtImport : { true, false })
    {
        SCOPED_TRACE (normalisingAtImport ? "imported to be normalised" : "imported to be scanned");
        core->setProcessingWithNormalizing (normalisingAtImport);
        ASSERT_TRUE (coretest::pumpUntil ([this] { return core->getNumOutputNameUpdatesPending() == 0; }));
        ASSERT_EQ (import (flacInput).getErrorCode(), 0);
        EXPECT_EQ (extensionOfOutput(), normalisingAtImport ? ".wav" : ".flac");

        core->setProcessingWithNormalizing (! normalisingAtImport);
        const juce::String afterChange = normalisingAtImport ? ".flac" : ".wav";
        EXPECT_TRUE (coretest::pumpUntil ([&] { return core->getNumOutputNameUpdatesPending() == 0 && extensionOfOutput() == afterChange; }))
            << extensionOfOutput() << " after the mode changed";

        juce::Array<JobIdentifier> ids;
        for (auto& stamp : core->getJobStamps())
            ids.add (stamp.identifier);
        core->removeJobs (ids);
        ASSERT_TRUE (coretest::pumpUntil ([this] { return core->getJobList().getNumRemovedJobs() == 0; }));
    }
}

TEST_F (ImportFixture, NotificationOnlyWhenAsked)
{
    coretest::ChangeRecorder recorder;
    core->addChangeListener (&recorder);

    ASSERT_EQ (core->importFiles (writeMono (dir.getChildFile ("a.wav")), false, false).getErrorCode(), 0);
    coretest::pumpFor (100);
    EXPECT_EQ (recorder.count (3), 0);
    EXPECT_EQ (numJobs(), 1);

    ASSERT_EQ (core->importFiles (writeMono (dir.getChildFile ("b.wav")), true, true).getErrorCode(), 0);
    EXPECT_TRUE (coretest::pumpUntil ([&] { return recorder.count (3) == 1; }, 5000));
    EXPECT_TRUE (jobAt (1)->isWatchfolderJob.load());

    // A refusal raises nothing, even with notify set.
    EXPECT_EQ (core->importFiles (dir.getChildFile ("none.wav"), true, false).getErrorCode(), 7);
    coretest::pumpFor (100);
    EXPECT_EQ (recorder.count (3), 1);
    core->removeChangeListener (&recorder);
}

TEST_F (ImportFixture, FileThatVanishesAfterTheCheckIsNotMadeAJob)
{
    const auto f = writeMono (dir.getChildFile ("brief.wav"));
    FileImport::setAfterCheckHookForTesting ([] (const juce::File& checked) { checked.deleteFile(); });
    const auto e = import (f);
    EXPECT_EQ (e.getErrorCode(), 7);
    EXPECT_EQ (e.file, f);
    EXPECT_EQ (numJobs(), 0);

    FileImport::setAfterCheckHookForTesting ({});
    EXPECT_EQ (import (writeMono (dir.getChildFile ("stays.wav"))).getErrorCode(), 0);
    EXPECT_EQ (numJobs(), 1);
}

//==============================================================================
namespace
{
juce::StringArray relativeNames (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray names;
    for (auto& f : files)
        names.add (f.getRelativePathFrom (root));
    names.sort (false);
    return names;
}
} // namespace

TEST_F (ImportFixture, DroppedFoldersExpandToTheirVisibleFiles)
{
    const auto root = dir.getChildFile ("drop");
    writeMono (root.getChildFile ("a.wav"));
    root.getChildFile ("notes.txt").replaceWithText ("n");
    writeMono (root.getChildFile ("sub/deeper/b.WAV"));
    writeMono (root.getChildFile (".hidden.wav"));
    writeMono (root.getChildFile (".hiddenFolder/c.wav"));
    writeMono (root.getChildFile ("sub/.d.wav"));

    const auto loose = writeMono (dir.getChildFile ("loose.wav"));
    const auto hiddenLoose = writeMono (dir.getChildFile (".loose.wav"));
    const auto missing = dir.getChildFile ("missing.wav");

    const auto files = collectDroppedFiles ({ root.getFullPathName(), loose.getFullPathName(),
                                              hiddenLoose.getFullPathName(), missing.getFullPathName() });
    ASSERT_EQ (files.size(), 5);
    EXPECT_EQ (relativeNames ({ files.getRawDataPointer(), 3 }, root), juce::StringArray ({ "a.wav", "notes.txt", "sub/deeper/b.WAV" }));
    EXPECT_EQ (files[3], loose);
    EXPECT_EQ (files[4], missing); // appended unchanged; the import refuses it

    // Each file is then offered one by one: the text file is refused, the rest imported.
    juce::Array<int> codes;
    for (auto& f : files)
        codes.add (import (f).getErrorCode());
    codes.sort();
    EXPECT_EQ (codes, juce::Array<int> ({ 0, 0, 0, 2, 7 }));
}

TEST_F (ImportFixture, ARelativeDroppedPathIsTakenFromTheWorkingFolder)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    const auto folder = dir.getChildFile ("here");
    const auto tone = writeMono (folder.getChildFile ("tone.wav"));
    const auto other = writeMono (dir.getChildFile ("elsewhere/other.wav"));
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());

    // A name without a slash (whose parent would be itself), and one with a folder in it.
    const auto files = collectDroppedFiles ({ "tone.wav", "../elsewhere/other.wav" });
    previous.setAsCurrentWorkingDirectory();
    ASSERT_EQ (files.size(), 2);
    EXPECT_EQ (files[0].getFullPathName(), tone.getFullPathName());
    EXPECT_EQ (files[1].getFullPathName(), other.getFullPathName());

    for (auto& f : files)
        EXPECT_EQ (import (f).getErrorCode(), 0) << f.getFullPathName();
    ASSERT_EQ (numJobs(), 2);
    EXPECT_EQ (jobAt (0)->fileLocations.inputFile, tone.getFullPathName());
    EXPECT_EQ (IOProvider::getRootDir(), dir);
}

TEST_F (ImportFixture, EveryRefusalSaysWhyBesideItsPath)
{
    const auto listed = writeMono (dir.getChildFile ("listed.wav"));
    ASSERT_EQ (import (listed).getErrorCode(), 0);
    const auto text = dir.getChildFile ("notes.txt");
    text.replaceWithText ("n");
    const auto noExtension = dir.getChildFile ("README");
    noExtension.replaceWithText ("n");
    const auto folder = dir.getChildFile ("folder.wav");
    folder.createDirectory();

    const struct
    {
        juce::File file;
        int code;
    } cases[] = { { text, 2 }, { noExtension, 2 }, { folder, 2 }, { dir.getChildFile ("gone.wav"), 7 }, { listed, 9 } };
    for (auto& c : cases)
    {
        const auto e = import (c.file);
        EXPECT_EQ (e.getErrorCode(), c.code) << c.file.getFullPathName();
        // The row of the "Import Error" list: the path, then the reason.
        EXPECT_TRUE (e.detail.startsWith (c.file.getFullPathName() + ": ")) << e.detail;
        EXPECT_GT (e.detail.length(), c.file.getFullPathName().length() + 2) << e.detail;
    }
    EXPECT_EQ (numJobs(), 1);
}

TEST_F (ImportFixture, LinkLoopsInADroppedFolderEndTheSearch)
{
    const auto root = dir.getChildFile ("loops");
    writeMono (root.getChildFile ("a/one.wav"));
    writeMono (root.getChildFile ("b/two.wav"));
    // a/up -> the root, a/toB -> b, b/toA -> a, b/self -> b: every kind of cycle at once.
    root.createSymbolicLink (root.getChildFile ("a/up"), true);
    root.getChildFile ("b").createSymbolicLink (root.getChildFile ("a/toB"), true);
    root.getChildFile ("a").createSymbolicLink (root.getChildFile ("b/toA"), true);
    root.getChildFile ("b").createSymbolicLink (root.getChildFile ("b/self"), true);
    // Relative links that lead back up, which a text comparison of paths cannot see through.
    ASSERT_EQ (::symlink ("../../loops", root.getChildFile ("b/relUp").getFullPathName().toRawUTF8()), 0);

    const auto files = collectDroppedFiles ({ root.getFullPathName() });
    EXPECT_EQ (files.size(), 2);
    juce::StringArray names;
    for (auto& f : files)
        names.add (f.getFileName());
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "one.wav", "two.wav" }));
}

TEST_F (ImportFixture, OddNamesAreHandledByPath)
{
    const auto root = dir.getChildFile ("odd");
    const auto newline = writeMono (root.getChildFile ("line\nbreak.wav"));

    // Names that are not valid UTF-8 (in the file or in a folder) cannot be shown or stored
    // faithfully: refused as an unsupported type, without harm to their neighbours.
    root.createDirectory();
    const std::string rootPath = root.getFullPathName().toStdString();
    const std::string badFolder = rootPath + "/dir\xc3";
    ASSERT_EQ (::mkdir (badFolder.c_str(), 0755), 0);
    const std::vector<std::string> rawPaths { rootPath + "/bad\xff\xfename.wav", rootPath + "/x\x80.wav", badFolder + "/ok.wav" };
    const auto bytes = makeWavBytes ({});
    for (auto& p : rawPaths)
    {
        const int fd = ::open (p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, bytes.getData(), bytes.getSize()), (ssize_t) bytes.getSize());
        ::close (fd);
    }

    // Refused where the folder search meets them, each with its reason; the bad folder is
    // not searched.
    juce::Array<ImportError> refused;
    const auto files = collectDroppedFiles ({ root.getFullPathName() }, {}, &refused);
    ASSERT_EQ (files.size(), 1);
    ASSERT_EQ (refused.size(), 3);

    int imported = 0;
    for (auto& f : files)
        imported += import (f).getErrorCode() == 0 ? 1 : 0;
    for (auto& e : refused)
    {
        EXPECT_EQ (e.getErrorCode(), 2);
        EXPECT_EQ (e.getErrorMessage(), "unsupported file type");
        EXPECT_TRUE (e.detail.endsWith (": the file name is not valid UTF-8")) << e.detail;
    }
    EXPECT_EQ (imported, 1);
    ASSERT_EQ (numJobs(), 1);
    EXPECT_EQ (jobAt (0)->fileLocations.inputFile, newline.getFullPathName());
    EXPECT_EQ (jobAt (0)->jobName, "line\nbreak.wav");

    for (auto& p : rawPaths)
        ::unlink (p.c_str());
    ::rmdir (badFolder.c_str());
}

// "C0 AF" is an overlong "/": decoded, the crafted name below reads "sub/../../victim.wav",
// the file beside the dropped folder. It is refused by its bytes, and nothing measures victim.wav.
TEST_F (ImportFixture, ACraftedNameIsRefusedByItsBytesAndNeverBecomesAnotherPath)
{
    const auto drop = dir.getChildFile ("drop");
    const auto victim = writeMono (dir.getChildFile ("victim.wav"));
    const auto good = writeMono (drop.getChildFile ("good.wav"));
    const std::string name = "sub\xc0\xaf..\xc0\xaf..\xc0\xafvictim.wav";
    const std::string crafted = drop.getFullPathName().toStdString() + "/" + name;
    ASSERT_EQ (::rename (writeMono (dir.getChildFile ("staged.wav")).getFullPathName().toRawUTF8(), crafted.c_str()), 0);
    const auto refusal = drop.getFullPathName() + "/sub\\xC0\\xAF..\\xC0\\xAF..\\xC0\\xAFvictim.wav: the file name is not valid UTF-8";

    {
        SCOPED_TRACE ("the dropped folder");
        juce::Array<ImportError> refused;
        const auto files = collectDroppedFiles ({ drop.getFullPathName() }, {}, &refused);
        ASSERT_EQ (files.size(), 1);
        EXPECT_EQ (files[0], good);
        ASSERT_EQ (refused.size(), 1);
        EXPECT_EQ (refused[0].getErrorCode(), 2);
        EXPECT_EQ (refused[0].detail, refusal);
    }
    {
        // The path itself as text holding its exact bytes (as a drop onto the window gives it,
        // or a folder search of the framework's).
        SCOPED_TRACE ("the path itself");
        const juce::String rawPath (juce::CharPointer_UTF8 (crafted.data()), juce::CharPointer_UTF8 (crafted.data() + crafted.size()));
        juce::Array<ImportError> refused;
        EXPECT_TRUE (collectDroppedFiles ({ rawPath }, {}, &refused).isEmpty());
        ASSERT_EQ (refused.size(), 1);
        EXPECT_EQ (refused[0].detail, refusal);

        const auto e = import (juce::File::createFileWithoutCheckingPath (rawPath));
        EXPECT_EQ (e.getErrorCode(), 2);
        EXPECT_EQ (e.detail, refusal);
    }
    EXPECT_EQ (numJobs(), 0) << "no job measures victim.wav";
    EXPECT_TRUE (victim.existsAsFile());
    ::unlink (crafted.c_str());
}

TEST_F (ImportFixture, ImportOnItsOwnThreadBesideTheMessageThread)
{
    // The import task's thread imports (and groups) while the message thread reads the
    // list, the jobs' texts and removes jobs, as the table and the scheduler do.
    juce::Array<juce::File> files;
    for (int i = 0; i < 20; ++i)
    {
        const auto stem = "t" + juce::String (i);
        files.add (writeMono (dir.getChildFile (stem + ".wav")));
        files.add (writeMono (dir.getChildFile (stem + "_L.wav")));
        files.add (writeMono (dir.getChildFile (stem + "_R.wav")));
    }

    std::atomic<int> imported { 0 };
    std::thread importer ([&] {
        for (auto& f : files)
            if (core->importFiles (f, true, false).getErrorCode() == 0)
                ++imported;
    });

    int removed = 0;
    while (imported.load() < files.size())
    {
        for (auto* job : core->getJobList().getJobsSnapshot())
        {
            const juce::ScopedLock sl (job->lock);
            juce::ignoreUnused (job->fileLocations.inputFile.length(), job->streamInfo.wavMultiChannelMask,
                                ResultField::get (*job, ResultField::inputFile));
        }
        if (removed < 3 && numJobs() > 5)
        {
            core->removeJob (jobAt (0)->identifier);
            ++removed;
        }
        coretest::pumpFor (1);
    }
    importer.join();
    coretest::pumpFor (50);

    EXPECT_EQ (imported.load(), files.size());
    EXPECT_GE (numJobs(), 40 - removed);
    EXPECT_LE (numJobs(), 40);
}

TEST_F (ImportFixture, RandomBytesAreNeverTakenForAudio)
{
    // The MP3 decoder finds frames in almost any bytes; every format must refuse noise.
    // (The decoder complains about the "free format" frames it finds there.)
    const kelvane::test::AllowedFrameworkAssertions noise { "juce_MP3AudioFormat.cpp" };
    for (auto* extension : { "mp3", "wav", "aiff", "flac", "ogg" })
        for (int seed = 1; seed <= 30; ++seed)
        {
            const auto f = dir.getChildFile ("noise" + juce::String (seed) + "." + extension);
            juce::Random random (seed * 7919);
            juce::MemoryBlock m ((size_t) (1000 + random.nextInt (100000)));
            random.fillBitsRandomly (m.getData(), m.getSize());
            f.replaceWithData (m.getData(), m.getSize());
            EXPECT_EQ (import (f).getErrorCode(), 3) << f.getFileName();
        }
    EXPECT_EQ (numJobs(), 0);
}
