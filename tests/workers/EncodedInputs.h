#pragma once
// Files made with the command-line encoders (sox, lame, flac, oggenc), and how an outside
// reader sees them: the test's input, a decode of it by an independent decoder, and that
// decode read as WAV with libebur128's integrated loudness. For the tests that run such files
// through the real engine.
#include "tests/core/ImportFixtures.h"

#include <ebur128.h>

#include <cstring>
#include <functional>
#include <vector>

namespace encodedinputs
{
using importtest::flacCrc8;
using importtest::quoted;
using importtest::run;

/** The profile the runs normalise with. */
inline constexpr const char* profileName = "EBU R128 (2014)";

/** A WAV file as an outside reader sees it, with libebur128's integrated loudness. */
struct WavReading
{
    bool readable = false;
    int channels = 0, bits = 0;
    bool isFloat = false;
    double rate = 0.0;
    juce::int64 frames = 0;
    double loudness = 0.0;
    std::vector<float> firstChannel;
};

inline WavReading readIndependently (const juce::File& file)
{
    WavReading r;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return r;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return r;
    r.readable = true;
    r.channels = (int) reader->numChannels;
    r.bits = (int) reader->bitsPerSample;
    r.isFloat = reader->usesFloatingPointData;
    r.rate = reader->sampleRate;
    r.frames = reader->lengthInSamples;

    juce::AudioBuffer<float> audio (r.channels, (int) r.frames);
    reader->read (&audio, 0, (int) r.frames, 0, true, true);
    r.firstChannel.assign (audio.getReadPointer (0), audio.getReadPointer (0) + r.frames);
    auto* st = ebur128_init ((unsigned) r.channels, (unsigned long) r.rate, EBUR128_MODE_I);
    if (st == nullptr)
        return r;
    std::vector<float> interleaved ((size_t) r.frames * (size_t) r.channels);
    for (int i = 0; i < (int) r.frames; ++i)
        for (int c = 0; c < r.channels; ++c)
            interleaved[(size_t) i * (size_t) r.channels + (size_t) c] = audio.getSample (c, i);
    ebur128_add_frames_float (st, interleaved.data(), (size_t) r.frames);
    ebur128_loudness_global (st, &r.loudness);
    ebur128_destroy (&st);
    return r;
}

/** The encoded input, and a decode of it by an independent decoder (as WAV). */
struct Made
{
    juce::File input, reference;
};

inline juce::String sox (const juce::File& f, const juce::String& rest, int rate = 48000, int channels = 2)
{
    return "sox -R -n -r " + juce::String (rate) + " -c " + juce::String (channels) + " -b 16 " + quoted (f) + " " + rest;
}

/** ffmpeg's decode of the input as 32-bit floats: for MP3 the frames with the encoder's
    delay and padding dropped where its tag gives them, all of them where there is none. */
inline Made ffmpegReference (const juce::File& dir, const juce::File& input)
{
    const auto reference = dir.getChildFile ("reference.wav");
    if (! run ("ffmpeg -nostdin -v error -y -i " + quoted (input) + " -c:a pcm_f32le " + quoted (reference)))
        return {};
    return { input, reference };
}

/** 3 s of loud pink noise, then 12 s at half its amplitude: a variable-rate encoder spends more
    bytes on the first frames than on the rest. The whole reads about -21 LUFS, well outside
    the profile's window, so that it is normalised. */
inline juce::File loudThenQuiet (const juce::File& dir)
{
    const auto loud = dir.getChildFile ("loud.wav"), quiet = dir.getChildFile ("quiet.wav"), both = dir.getChildFile ("both.wav");
    if (! run (sox (loud, "synth 3 pinknoise vol 0.5")) || ! run (sox (quiet, "synth 12 pinknoise vol 0.25"))
        || ! run ("sox " + quoted (loud) + " " + quoted (quiet) + " " + quoted (both)))
        return {};
    return both;
}

inline Made mp3 (const juce::File& dir, const juce::File& master, const juce::String& options)
{
    const auto input = dir.getChildFile ("in").getChildFile ("take.mp3");
    input.getParentDirectory().createDirectory();
    if (master == juce::File() || ! run ("lame --quiet " + options + " " + quoted (master) + " " + quoted (input)))
        return {};
    return ffmpegReference (dir, input);
}

/** 8 s of pink noise at the rate (louder than the profile's window, so that it is
    normalised), encoded at a constant bit rate with the encoder's tag; less its last bytes
    when told. */
inline Made taggedMp3 (const juce::File& dir, int rate, const char* bitrate, int bytesCut = 0)
{
    const auto master = dir.getChildFile ("master.wav");
    if (! run (sox (master, "synth 8 pinknoise vol 0.5", rate)))
        return {};
    const auto made = mp3 (dir, master, juce::String ("-b ") + bitrate);
    juce::MemoryBlock bytes;
    if (bytesCut == 0 || ! made.input.loadFileAsData (bytes) || (int) bytes.getSize() <= bytesCut)
        return made;
    return made.input.replaceWithData (bytes.getData(), bytes.getSize() - (size_t) bytesCut) ? ffmpegReference (dir, made.input) : Made();
}

/** The bytes of a file, and the frames of a FLAC file (what follows its metadata). */
inline juce::MemoryBlock bytesOf (const juce::File& f, bool flacFramesOnly = false)
{
    juce::MemoryBlock bytes;
    if (! f.loadFileAsData (bytes) || ! flacFramesOnly)
        return bytes;
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    size_t pos = 4;
    for (bool last = false; ! last && pos + 4 <= bytes.getSize();)
    {
        last = (p[pos] & 0x80) != 0;
        pos += 4 + ((size_t) p[pos + 1] << 16 | (size_t) p[pos + 2] << 8 | p[pos + 3]);
    }
    return pos <= bytes.getSize() ? juce::MemoryBlock (p + pos, bytes.getSize() - pos) : juce::MemoryBlock();
}

/** A section of a stream: 2 s of a sine (or as long as the length says) at the rate and
    channels, encoded by the command ("%in", "%out"). */
struct Section
{
    int rate, channels;
    const char* encode;
};

/** One stream of two sections: the first file whole, then the second (only its frames, for
    FLAC, whose frames have no file around them). */
inline juce::File twoSections (const juce::File& dir, const char* extension, const Section& first, const Section& second, const char* length = "2")
{
    const auto input = dir.getChildFile ("in").getChildFile (juce::String ("take.") + extension);
    input.getParentDirectory().createDirectory();
    juce::MemoryOutputStream joined;
    for (auto* section : { &first, &second })
    {
        const auto name = juce::String (section == &first ? "first" : "second");
        const auto master = dir.getChildFile (name + ".wav"), encoded = dir.getChildFile (name + "." + extension);
        if (! run (sox (master, juce::String ("synth ") + length + " sine 997 vol 0.1", section->rate, section->channels))
            || ! run (juce::String (section->encode).replace ("%in", quoted (master)).replace ("%out", quoted (encoded))))
            return {};
        joined << bytesOf (encoded, section == &second && juce::String (extension) == "flac");
    }
    return input.replaceWithData (joined.getData(), joined.getDataSize()) ? input : juce::File();
}

inline constexpr const char* flacEncode = "flac -s -f -b 4096 -o %out %in";
// Without the encoder's tag, at the section's own rate (the encoder would resample 48 kHz for
// a low bit rate).
inline constexpr const char* mp3At48k = "lame --quiet -t -b 128 --resample 48 %in %out";
inline constexpr const char* mp3At16k = "lame --quiet -t -b 64 --resample 16 %in %out";
inline constexpr const char* oggEncode = "oggenc -Q -o %out %in";

/** Ogg Vorbis files joined with cat, each encoded with the serial number given (0: the
    encoder's own, a random one), in the order given by `order` ("ABA": the first file, the
    second, the first again). Read against the parts' own decodes one after the other. */
inline Made joinedOgg (const juce::File& dir, const char* order, int serialOfA, int serialOfB)
{
    const auto input = dir.getChildFile ("in").getChildFile ("take.ogg"), reference = dir.getChildFile ("reference.wav");
    input.getParentDirectory().createDirectory();
    juce::MemoryOutputStream joined;
    juce::String decodes;
    for (auto* part = order; *part != 0; ++part)
    {
        const auto name = juce::String::charToString ((juce::juce_wchar) *part);
        const auto master = dir.getChildFile (name + ".wav"), encoded = dir.getChildFile (name + ".ogg"), decoded = dir.getChildFile (name + "-decoded.wav");
        const auto serial = *part == 'A' ? serialOfA : serialOfB;
        if (! encoded.existsAsFile()
            && (! run (sox (master, *part == 'A' ? "synth 2 sine 997 vol 0.1" : "synth 3 pinknoise vol 0.2"))
                || ! run ("oggenc -Q " + (serial != 0 ? "-s " + juce::String (serial) + " " : juce::String()) + "-o " + quoted (encoded) + " " + quoted (master))
                || ! run ("oggdec -Q -o " + quoted (decoded) + " " + quoted (encoded))))
            return {};
        joined << bytesOf (encoded);
        decodes << quoted (decoded) << " ";
    }
    if (! input.replaceWithData (joined.getData(), joined.getDataSize()) || ! run ("sox " + decodes + quoted (reference)))
        return {};
    return { input, reference };
}

/** The length of the frame header at p (a fixed-block stream's), its own checksum holding; 0
    when none starts there. */
inline size_t flacHeaderAt (const juce::uint8* p, size_t avail)
{
    if (avail < 16 || p[0] != 0xff || p[1] != 0xf8)
        return 0;
    size_t length = 5; // sync, codes, and the first byte of the frame number
    for (int bit = 0x40; (p[4] & 0x80) != 0 && (p[4] & bit) != 0; bit >>= 1)
        ++length;
    const int blockCode = p[2] >> 4, rateCode = p[2] & 15;
    length += (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
    return rateCode != 15 && flacCrc8 (p, length) == p[length] ? length + 1 : 0;
}

/** Where the frames of a FLAC file of fewer than 128 frames start, in order: the headers
    numbered 0, 1, 2 ... one after the other. */
inline std::vector<size_t> flacFrameOffsets (const juce::MemoryBlock& file)
{
    const auto* p = static_cast<const juce::uint8*> (file.getData());
    std::vector<size_t> offsets;
    for (size_t i = 4; i + 16 < file.getSize(); ++i)
        if (p[i + 4] == offsets.size() && flacHeaderAt (p + i, file.getSize() - i) > 0)
            offsets.push_back (i);
    return offsets;
}

/** The source of the FLAC edge fixtures: 8.5 s of 44.1 kHz stereo pink noise (374,850
    frames as ffmpeg reads it); encoded in frames of 4096 samples, 91 whole frames and a last
    one of 2114. */
inline juce::File flacEdgeSource (const juce::File& dir)
{
    const auto master = dir.getChildFile ("master.wav");
    return run (sox (master, "synth 8.5 pinknoise vol 0.3", 44100)) ? master : juce::File();
}
} // namespace encodedinputs
