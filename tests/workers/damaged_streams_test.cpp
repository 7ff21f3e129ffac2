// Compressed audio damaged part-way (a FLAC frame whose checksum fails, one whose header is
// damaged, one that does not decode though its checksums hold; an Ogg page whose checksum
// fails, a Vorbis packet that does not decode) never reaches a measurement or an output as
// silence, run through the real engine: a file whose damage the import's walk of its frames
// sees is refused there, and a job over a damaged file fails when it runs, saying where,
// with no output written. Files made with the command-line encoders, damaged byte by byte;
// the damage and where it lies are confirmed by independent decoders (ffmpeg's frame count
// and the first sample where its decode leaves that of the undamaged file, flac's own test).
#include "tests/core/ImportFixtures.h"
#include "tests/workers/DamagedRunChecks.h"
#include "tests/support/EngineFixture.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace coretest;
using importtest::ffmpegLoudness;
using importtest::quoted;
using importtest::run;
using damagedrun::ffmpegDecode;
using damagedrun::firstDifference;
using importtest::flacCrc8;

namespace
{
constexpr double rate = 48000.0;
constexpr int flacBlock = 4096;

/** "0:09.8": a place in the stream as a clock reads it, tenths truncated. */
juce::String clock (juce::int64 sample)
{
    const auto tenths = (juce::int64) ((double) sample * 10.0 / rate);
    return juce::String (tenths / 600) + ":" + juce::String ((tenths / 10) % 60).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    return bytes;
}

//==============================================================================
// FLAC frames of a stream of 48 kHz and blocks of 4096: the header is the sync code, the
// block size and rate codes (0xCA), channels and width, the frame number (UTF-8 coded) and
// a checksum of the header; the frame ends in a checksum of all its bytes.
juce::uint16 crc16 (const juce::uint8* p, size_t n)
{
    juce::uint16 crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc = (juce::uint16) (crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = (juce::uint16) ((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

/** The length of a frame header at p (0 when none starts there). */
size_t flacHeaderLength (const juce::uint8* p, size_t avail)
{
    if (avail < 16 || p[0] != 0xff || p[1] != 0xf8 || p[2] != 0xca)
        return 0;
    size_t numberBytes = 1;
    if ((p[4] & 0x80) != 0)
        for (numberBytes = 0; numberBytes < 7 && (p[4] & (0x80 >> numberBytes)) != 0; ++numberBytes) {}
    const auto length = 4 + numberBytes + 1;
    return flacCrc8 (p, length - 1) == p[length - 1] ? length : 0;
}

/** The offsets of the stream's frames, in order. */
std::vector<size_t> flacFrames (const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    std::vector<size_t> frames;
    for (size_t i = 0; i + 16 < bytes.getSize(); ++i)
        if (flacHeaderLength (p + i, bytes.getSize() - i) > 0)
            frames.push_back (i);
    return frames;
}

/** The bytes of a damaged file, and the first sample of the frame that holds the damage. */
struct Damage
{
    juce::MemoryBlock bytes;
    juce::int64 at = -1;
};

/** One byte flipped at the file's midpoint: the checksum of the frame that holds it fails. */
Damage flacByteFlippedAtMidpoint (const juce::MemoryBlock& clean)
{
    Damage d { clean, -1 };
    const auto mid = clean.getSize() / 2;
    static_cast<juce::uint8*> (d.bytes.getData())[mid] ^= 0xff;
    const auto frames = flacFrames (clean);
    for (size_t k = 0; k + 1 < frames.size(); ++k)
        if (frames[k] + 16 <= mid && mid < frames[k + 1])
            d.at = (juce::int64) k * flacBlock;
    return d;
}

/** One byte flipped in the header of the first frame after the midpoint (its block size
    code): the header's checksum fails, and the frame is lost. */
Damage flacHeaderDamaged (const juce::MemoryBlock& clean)
{
    Damage d { clean, -1 };
    const auto frames = flacFrames (clean);
    for (size_t k = 0; k < frames.size(); ++k)
        if (frames[k] >= clean.getSize() / 2)
        {
            static_cast<juce::uint8*> (d.bytes.getData())[frames[k] + 2] ^= 0x10;
            d.at = (juce::int64) k * flacBlock;
            break;
        }
    return d;
}

/** The first frame after the midpoint with the padding bit of its first subframe set (a
    subframe no decoder reads) and its checksum made to hold again. */
Damage flacFrameThatDoesNotDecode (const juce::MemoryBlock& clean)
{
    Damage d { clean, -1 };
    auto* p = static_cast<juce::uint8*> (d.bytes.getData());
    const auto frames = flacFrames (clean);
    for (size_t k = 0; k + 1 < frames.size(); ++k)
        if (frames[k] >= clean.getSize() / 2)
        {
            const auto start = frames[k], end = frames[k + 1];
            p[start + flacHeaderLength (p + start, 16)] |= 0x80;
            const auto sum = crc16 (p + start, end - start - 2);
            p[end - 2] = (juce::uint8) (sum >> 8);
            p[end - 1] = (juce::uint8) sum;
            d.at = (juce::int64) k * flacBlock;
            break;
        }
    return d;
}

//==============================================================================
// Ogg pages: "OggS", flags at 5, granule position at 6, the page checksum at 22, the segment
// count at 26 and the segment table after it.
juce::uint32 oggCrc (const juce::uint8* p, size_t n)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= (juce::uint32) p[i] << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

/** The pages of a stream: the offset and size of each, in order. */
std::vector<std::pair<size_t, size_t>> oggPages (const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    std::vector<std::pair<size_t, size_t>> pages;
    for (size_t at = 0; at + 27 < bytes.getSize();)
    {
        const size_t segments = p[at + 26];
        size_t size = 27 + segments;
        for (size_t s = 0; s < segments; ++s)
            size += p[at + 27 + s];
        pages.emplace_back (at, size);
        at += size;
    }
    return pages;
}

/** The page around the midpoint: its offset and size. */
std::pair<size_t, size_t> oggPageAtMidpoint (const juce::MemoryBlock& bytes)
{
    for (auto page : oggPages (bytes))
        if (page.first + page.second > bytes.getSize() / 2)
            return page;
    return { 0, 0 };
}

/** The first audio page: the first whose granule position is not that of the header pages
    (0). */
std::pair<size_t, size_t> oggFirstAudioPage (const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    const juce::uint8 zero[8] {};
    for (auto page : oggPages (bytes))
        if (std::memcmp (p + page.first + 6, zero, 8) != 0)
            return page;
    return { 0, 0 };
}

/** The first page (the identification header) and the one after it (the other headers). */
template <size_t index>
std::pair<size_t, size_t> oggPage (const juce::MemoryBlock& bytes)
{
    const auto pages = oggPages (bytes);
    return pages.size() > index ? pages[index] : std::pair<size_t, size_t> { 0, 0 };
}

std::pair<size_t, size_t> oggLastPage (const juce::MemoryBlock& bytes)
{
    const auto pages = oggPages (bytes);
    return pages.empty() ? std::pair<size_t, size_t> { 0, 0 } : pages.back();
}

using OggPageChoice = std::pair<size_t, size_t> (*) (const juce::MemoryBlock&);

/** One byte flipped in the middle of the chosen page: its checksum fails. */
template <OggPageChoice page>
Damage oggPageDamaged (const juce::MemoryBlock& clean)
{
    Damage d { clean, -1 };
    const auto [at, size] = page (clean);
    static_cast<juce::uint8*> (d.bytes.getData())[at + size / 2] ^= 0xff;
    return d;
}

/** The file cut in the middle of the chosen page, or (`whole`) at its start. */
template <int fromTheEnd, bool whole>
Damage oggCutShort (const juce::MemoryBlock& clean)
{
    const auto pages = oggPages (clean);
    if ((int) pages.size() < fromTheEnd + 1)
        return {};
    const auto [at, size] = pages[pages.size() - 1 - (size_t) fromTheEnd];
    return { juce::MemoryBlock (clean.getData(), whole ? at : at + size / 2), -1 };
}

/** One byte flipped at the file's midpoint: the checksum of the page that holds it fails. */
Damage oggByteFlippedAtMidpoint (const juce::MemoryBlock& clean)
{
    Damage d { clean, -1 };
    static_cast<juce::uint8*> (d.bytes.getData())[clean.getSize() / 2] ^= 0xff;
    return d;
}

/** The first packet that starts on the chosen page (by default the one around the midpoint)
    marked as no audio packet, the page's checksum made to hold again: the decoder passes over
    it. */
template <OggPageChoice choice = oggPageAtMidpoint>
Damage vorbisPacketThatDoesNotDecode (const juce::MemoryBlock& clean)
{
    Damage d { clean, -1 };
    auto* p = static_cast<juce::uint8*> (d.bytes.getData());
    const auto [page, size] = choice (clean);
    const size_t segments = p[page + 26];
    auto packet = page + 27 + segments;
    size_t s = 0;
    if ((p[page + 5] & 1) != 0) // the page goes on with a packet of the page before
        for (; s < segments; ++s)
        {
            packet += p[page + 27 + s];
            if (p[page + 27 + s] < 255)
                break;
        }
    if (packet >= page + size)
        return {};
    p[packet] |= 1;
    std::memset (p + page + 22, 0, 4);
    const auto sum = oggCrc (p + page, size);
    for (int b = 0; b < 4; ++b)
        p[page + 22 + (size_t) b] = (juce::uint8) (sum >> (8 * b));
    return d;
}

//==============================================================================
/** ffmpeg loses audio of the damaged Ogg file: `at` is where its decode leaves that of the
    clean one, or ends (it drops a damaged last page, or reads a file cut short, without a
    word; it refuses a first packet that is no audio, and decodes nothing). */
bool ffmpegLosesOggAudio (const juce::File& damaged, const juce::File& clean, juce::int64& at)
{
    const auto d = ffmpegDecode (damaged), c = ffmpegDecode (clean);
    at = firstDifference (d, c);
    if (at < 0)
        at = (juce::int64) d.size() / 2;
    return d.size() < c.size();
}

struct Case
{
    const char* label;
    const char* extension;
    std::function<Damage (const juce::MemoryBlock&)> damage;
    /** The import's walk of the file's frames sees the damage. */
    bool refusedAtImport;
    /** What an independent decoder makes of the damaged file (clean: that of the clean one);
        true when it shows the damage where `at` says, or (at < 0) fills in `at`. */
    std::function<bool (const juce::File& damaged, const juce::File& clean, juce::int64& at)> confirm;
};

std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }

const Case cases[] = {
    { "FLAC frame whose checksum fails (a byte flipped at the midpoint)", "flac", flacByteFlippedAtMidpoint, true,
      [] (const juce::File& damaged, const juce::File& clean, juce::int64& at) {
          // libFLAC's own test fails it; ffmpeg, which does not check the frame's sum, decodes
          // something else from within that frame on.
          const auto first = firstDifference (ffmpegDecode (damaged), ffmpegDecode (clean));
          return ! run ("flac -s -t " + quoted (damaged)) && first >= at && first < at + flacBlock;
      } },
    { "FLAC frame whose header is damaged", "flac", flacHeaderDamaged, true,
      [] (const juce::File& damaged, const juce::File& clean, juce::int64&) {
          // ffmpeg drops frames there (943,616 frames of the 960,000).
          return ffmpegDecode (damaged).size() < ffmpegDecode (clean).size() && ! run ("flac -s -t " + quoted (damaged));
      } },
    { "FLAC frame that does not decode, its checksums holding", "flac", flacFrameThatDoesNotDecode, false,
      [] (const juce::File& damaged, const juce::File& clean, juce::int64& at) {
          // ffmpeg drops that frame and goes on with the next.
          const auto d = ffmpegDecode (damaged), c = ffmpegDecode (clean);
          return d.size() + 2 * flacBlock == c.size() && firstDifference (d, c) == at;
      } },
    { "Ogg page whose checksum fails (a byte flipped at the midpoint)", "ogg", oggByteFlippedAtMidpoint, false,
      [] (const juce::File& damaged, const juce::File& clean, juce::int64& at) {
          // ffmpeg drops the page (it says so) and decodes fewer frames.
          const auto d = ffmpegDecode (damaged), c = ffmpegDecode (clean);
          at = firstDifference (d, c);
          return d.size() < c.size() && at > 0;
      } },
    { "Vorbis packet that does not decode, its page's checksum holding", "ogg", vorbisPacketThatDoesNotDecode<>, false,
      [] (const juce::File& damaged, const juce::File& clean, juce::int64& at) {
          // ffmpeg refuses the packet and decodes fewer frames.
          const auto d = ffmpegDecode (damaged), c = ffmpegDecode (clean);
          at = firstDifference (d, c);
          return d.size() < c.size() && at > 0;
      } },
    // The edges of the stream: the decoder passes over what is lost at the start (its
    // positions start later) and at the end (the length comes from the last intact page).
    // No decoder reads a stream without its headers: refused at import.
    { "first Ogg page (the identification header) whose checksum fails", "ogg", oggPageDamaged<oggPage<0>>, true, ffmpegLosesOggAudio },
    { "Ogg page of the other headers whose checksum fails", "ogg", oggPageDamaged<oggPage<1>>, true, ffmpegLosesOggAudio },
    { "first Ogg audio page whose checksum fails", "ogg", oggPageDamaged<oggFirstAudioPage>, false, ffmpegLosesOggAudio },
    { "last Ogg page whose checksum fails", "ogg", oggPageDamaged<oggLastPage>, false, ffmpegLosesOggAudio },
    { "Ogg stream without its last page", "ogg", oggCutShort<0, true>, false, ffmpegLosesOggAudio },
    { "Ogg stream cut short in its last page", "ogg", oggCutShort<0, false>, false, ffmpegLosesOggAudio },
    { "Ogg stream cut short in its last page but one", "ogg", oggCutShort<1, false>, false, ffmpegLosesOggAudio },
    { "Vorbis packet that does not decode on the first audio page", "ogg", vorbisPacketThatDoesNotDecode<oggFirstAudioPage>, false, ffmpegLosesOggAudio },
    { "Vorbis packet that does not decode on the last page", "ogg", vorbisPacketThatDoesNotDecode<oggLastPage>, false, ffmpegLosesOggAudio },
};

struct DamagedStreams : ::testing::TestWithParam<Case>, kelvane::test::EngineFixture
{
    void SetUp() override { startEngine (EngineSetup { "damaged-streams" }.withBroadcastProfile()); }
    void TearDown() override { stopEngine(); }

    /** 20 s of stereo pink noise, encoded as the case's format. */
    juce::File encode (const juce::String& name)
    {
        const auto master = dir.getChildFile ("master.wav"), encoded = dir.getChildFile ("in").getChildFile (name);
        encoded.getParentDirectory().createDirectory();
        const auto encoder = encoded.hasFileExtension ("flac") ? "flac -s -f -b 4096 -o " + quoted (encoded) + " " + quoted (master)
                                                               : "oggenc -Q -o " + quoted (encoded) + " " + quoted (master);
        if (! run ("sox -R -n -r 48000 -c 2 -b 16 " + quoted (master) + " synth 20 pinknoise vol 0.3") || ! run (encoder))
            return {};
        return encoded;
    }
};

TEST_P (DamagedStreams, AreNeverReadAsSilenceButRefusedOrFailedSayingWhere)
{
    const auto& c = GetParam();
    const auto input = encode (juce::String ("take.") + c.extension);
    ASSERT_TRUE (input.existsAsFile()) << "the encoders failed";
    const auto clean = bytesOf (input);
    auto damage = c.damage (clean);
    const auto damagedCopy = dir.getChildFile ("damaged").getChildFile (input.getFileName());
    ASSERT_TRUE (damagedCopy.getParentDirectory().createDirectory());
    ASSERT_TRUE (damagedCopy.replaceWithData (damage.bytes.getData(), damage.bytes.getSize()));
    ASSERT_TRUE (c.confirm (damagedCopy, input, damage.at)) << "the independent decoders see no damage there";
    const auto expected = juce::String ("the ") + (juce::String (c.extension) == "flac" ? "FLAC" : "Ogg") + " stream is damaged at "
                        + clock (damage.at);

    // The import refuses what its walk of the frames sees, saying where.
    const auto imported = core->importFiles (damagedCopy, false, false);
    if (c.refusedAtImport)
    {
        EXPECT_EQ (imported.getErrorCode(), 3);
        EXPECT_EQ (imported.detail, damagedCopy.getFullPathName() + ": " + expected);
    }
    else
    {
        EXPECT_EQ (imported.getErrorCode(), 0) << imported.detail;
    }

    // A file damaged once it was imported, run through Scan & Normalize: the job fails,
    // says where, and leaves no output.
    ASSERT_EQ (core->importFiles (input, false, false).getErrorCode(), 0);
    auto* job = damagedrun::jobOver (*core, input);
    ASSERT_NE (job, nullptr);
    ASSERT_TRUE (input.replaceWithData (damage.bytes.getData(), damage.bytes.getSize()));
    damagedrun::expectRunFailsReading (*core, *job, input, ": " + expected, dir.getChildFile ("out"));
}

INSTANTIATE_TEST_SUITE_P (Decoders, DamagedStreams, ::testing::ValuesIn (cases));

struct DamagedGroupMember : DamagedStreams
{
};

TEST_F (DamagedGroupMember, FailsItsMultiMonoJobNamingThatMember)
{
    // Two mono FLAC files of one take, grouped into one job; a frame of the right one does
    // not decode. The job stops there and names that file.
    core->setDetectMultiMonoFiles (true);
    const auto master = dir.getChildFile ("mono.wav");
    ASSERT_TRUE (run ("sox -R -n -r 48000 -c 1 -b 16 " + quoted (master) + " synth 20 pinknoise vol 0.3"));
    const auto left = dir.getChildFile ("in").getChildFile ("Mix_L.flac"), right = dir.getChildFile ("in").getChildFile ("Mix_R.flac");
    left.getParentDirectory().createDirectory();
    for (auto& f : { left, right })
        ASSERT_TRUE (run ("flac -s -f -b 4096 -o " + quoted (f) + " " + quoted (master)));
    const auto clean = dir.getChildFile ("clean_R.flac");
    ASSERT_TRUE (right.copyFileTo (clean));
    auto damage = flacFrameThatDoesNotDecode (bytesOf (right));
    ASSERT_TRUE (right.replaceWithData (damage.bytes.getData(), damage.bytes.getSize()));
    // ffmpeg drops that frame: its decode leaves the undamaged one's there.
    ASSERT_EQ (firstDifference (ffmpegDecode (right), ffmpegDecode (clean), 1), damage.at);

    ASSERT_EQ (core->importFiles (left, false, false).getErrorCode(), 0);
    ASSERT_EQ (core->importFiles (right, false, false).getErrorCode(), 0);
    const auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();
    ASSERT_EQ (job->streamInfo.getNumChannels(), 2);

    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000));

    EXPECT_TRUE (job->errorsOccured.load());
    EXPECT_EQ (getJobFailureReason (*job), "The input file " + right.getFullPathName() + " cannot be read: the FLAC stream is damaged at " + clock (damage.at));
    EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
    EXPECT_EQ (dir.getChildFile ("out").findChildFiles (juce::File::findFiles, true, "*.wav").size(), 0);
}

//==============================================================================
// A member of a multi-mono pair that the import refuses, in whichever order the two come:
// the pair is still one job, which fails naming that member, and no output is written; the
// other member is never measured alone as if it were the whole. Once the member reads, the
// pair is measured whole (as ffmpeg measures the two as one stereo stream), or fails again
// naming it when it does not fit the pair.
struct RefusedMember
{
    const char* label;
    const char* extension;
    /** Spoils the right file so that the import refuses it. */
    std::function<bool (const juce::File& right)> spoil;
    bool rightFirst;
};

/** Encodes a WAV file as the output's extension says, with the command-line encoders. */
bool encodeAs (const juce::File& wav, const juce::File& out)
{
    const auto ext = out.getFileExtension();
    const auto command = ext == ".flac" ? "flac -s -f -b 4096 -o " + quoted (out) + " " + quoted (wav)
                       : ext == ".ogg"  ? "oggenc -Q -o " + quoted (out) + " " + quoted (wav)
                       : ext == ".mp3"  ? "lame --quiet -b 128 " + quoted (wav) + " " + quoted (out)
                                        : "sox " + quoted (wav) + " " + quoted (out);
    return run (command);
}

std::ostream& operator<< (std::ostream& os, const RefusedMember& c) { return os << c.label; }

bool flipAtMidpoint (const juce::File& f)
{
    const auto damage = flacByteFlippedAtMidpoint (bytesOf (f));
    return damage.at >= 0 && f.replaceWithData (damage.bytes.getData(), damage.bytes.getSize());
}

bool notAudio (const juce::File& f) { return f.replaceWithText ("not a FLAC stream, but named as one"); }

bool rateNotMeasured (const juce::File& f)
{
    const auto low = f.getSiblingFile ("low.wav");
    return run ("sox -R -n -r 4000 -c 1 -b 16 " + quoted (low) + " synth 20 pinknoise vol 0.3") && encodeAs (low, f) && low.deleteFile();
}

const RefusedMember refusedMembers[] = {
    { "FLAC frame whose checksum fails, the left file first", "flac", flipAtMidpoint, false },
    { "FLAC frame whose checksum fails, the right file first", "flac", flipAtMidpoint, true },
    { "no FLAC stream at all", "flac", notAudio, false },
    { "no FLAC stream at all, the right file first", "flac", notAudio, true },
    { "a FLAC sample rate that is not measured, the right file first", "flac", rateNotMeasured, true },
    { "no WAV file at all", "wav", notAudio, false },
    { "a WAV sample rate that is not measured, the right file first", "wav", rateNotMeasured, true },
    { "no Ogg stream at all, the right file first", "ogg", notAudio, true },
    { "no MP3 stream at all", "mp3", notAudio, false },
};

struct RefusedGroupMember : ::testing::TestWithParam<RefusedMember>
{
    void SetUp() override { fixture.SetUp(); }
    void TearDown() override { fixture.TearDown(); }

    bool runAll()
    {
        auto* core = fixture.core;
        core->startProcessing (true);
        return pumpUntil ([core] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000);
    }

    int outputs() { return fixture.dir.getChildFile ("out").findChildFiles (juce::File::findFiles, true, "*.wav").size(); }

    struct : DamagedStreams
    {
        void TestBody() override {}
    } fixture;
};

TEST_P (RefusedGroupMember, FailsItsGroupNamingItAndNeverMeasuresTheRestAlone)
{
    const auto& c = GetParam();
    auto* core = fixture.core;
    const auto& dir = fixture.dir;
    core->setDetectMultiMonoFiles (true);
    core->setProcessingWithNormalizing (true);
    const auto in = dir.getChildFile ("in");
    ASSERT_TRUE (in.createDirectory());
    const juce::String extension (c.extension);
    const auto left = in.getChildFile ("Mix_L." + extension), right = in.getChildFile ("Mix_R." + extension);
    for (auto& [f, seed] : { std::make_pair (left, 1), std::make_pair (right, 2) })
    {
        const auto wav = dir.getChildFile ("master" + juce::String (seed) + ".wav");
        ASSERT_TRUE (run ("sox -R -n -r 48000 -c 1 -b 16 " + quoted (wav) + " synth 20 pinknoise vol " + (seed == 1 ? "0.3" : "0.15")));
        ASSERT_TRUE (encodeAs (wav, f));
    }
    const auto clean = dir.getChildFile ("clean_R." + extension);
    ASSERT_TRUE (right.copyFileTo (clean));
    ASSERT_TRUE (c.spoil (right));

    // The right file is refused at import, saying why, whichever comes first.
    ImportError refused;
    for (auto& f : c.rightFirst ? juce::Array<juce::File> { right, left } : juce::Array<juce::File> { left, right })
    {
        const auto e = core->importFiles (f, false, false);
        if (f == right)
            refused = e;
        else
            ASSERT_EQ (e.getErrorCode(), 0) << e.detail;
    }
    ASSERT_NE (refused.getErrorCode(), 0);
    ASSERT_TRUE (refused.detail.startsWith (right.getFullPathName() + ": ")) << refused.detail;
    const auto why = refused.detail.fromFirstOccurrenceOf (right.getFullPathName() + ": ", false, false);

    // One job, of both files.
    const auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();
    EXPECT_EQ (job->streamInfo.getNumChannels(), 2);
    EXPECT_TRUE (containsInputFile (job->fileLocations, left));
    EXPECT_TRUE (containsInputFile (job->fileLocations, right));

    ASSERT_TRUE (runAll());
    EXPECT_TRUE (job->errorsOccured.load());
    EXPECT_EQ (getJobFailureReason (*job), "The input file " + right.getFullPathName() + " cannot be read when its job starts: " + why);
    EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
    EXPECT_EQ (outputs(), 0);

    // The member mended: the pair is measured whole, as ffmpeg measures the two as one.
    ASSERT_TRUE (clean.copyFileTo (right));
    ASSERT_TRUE (core->resetJobs());
    ASSERT_TRUE (runAll());
    EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
    const auto pair = ffmpegLoudness (dir.getChildFile ("pair"), "-i " + quoted (left) + " -i " + quoted (right), "[0:a][1:a]amerge=inputs=2");
    EXPECT_NEAR (job->inputResults.il, pair, 0.1);
    EXPECT_TRUE (isJobDone (*job));

    // A member that reads but does not fit the pair (another rate) fails it, naming it.
    const auto other = dir.getChildFile ("other.wav");
    ASSERT_TRUE (run ("sox -R -n -r 44100 -c 1 -b 16 " + quoted (other) + " synth 20 pinknoise vol 0.3"));
    ASSERT_TRUE (encodeAs (other, right));
    ASSERT_TRUE (core->resetJobs());
    ASSERT_TRUE (runAll());
    EXPECT_TRUE (job->errorsOccured.load());
    EXPECT_EQ (getJobFailureReason (*job), "The input file " + right.getFullPathName()
                                               + " cannot be read when its job starts: it does not fit its group: a sample rate of 44100 Hz, where the group's is 48000 Hz");
}

INSTANTIATE_TEST_SUITE_P (Members, RefusedGroupMember, ::testing::ValuesIn (refusedMembers));

// The two members of many pairs imported at once from two threads, the right one refused:
// whichever comes first, each pair ends as one job of both files.
struct RefusedMemberRace : DamagedStreams
{
};

TEST_F (RefusedMemberRace, EachPairIsOneJobWhicheverThreadComesFirst)
{
    core->setDetectMultiMonoFiles (true);
    constexpr int pairs = 40;
    const auto in = dir.getChildFile ("in");
    ASSERT_TRUE (in.createDirectory());
    std::vector<juce::File> lefts, rights;
    for (int i = 0; i < pairs; ++i)
    {
        lefts.push_back (importtest::writeMono (in.getChildFile ("Take" + juce::String (i) + "_L.wav")));
        rights.push_back (in.getChildFile ("Take" + juce::String (i) + "_R.wav"));
        ASSERT_TRUE (rights.back().replaceWithText ("not a WAV file, but named as one"));
    }

    std::atomic<bool> go { false };
    std::atomic<int> leftErrors { 0 }, rightAccepted { 0 };
    std::thread leftThread ([&] {
        while (! go.load()) std::this_thread::yield();
        for (auto& f : lefts)
            if (core->importFiles (f, false, false).getErrorCode() != 0)
                ++leftErrors;
    });
    std::thread rightThread ([&] {
        while (! go.load()) std::this_thread::yield();
        for (auto& f : rights)
            if (core->importFiles (f, false, false).getErrorCode() == 0)
                ++rightAccepted;
    });
    go = true;
    leftThread.join();
    rightThread.join();

    EXPECT_EQ (leftErrors.load(), 0);
    EXPECT_EQ (rightAccepted.load(), 0); // each is refused, saying why
    const auto jobs = core->getJobList().getJobsSnapshot();
    EXPECT_EQ (jobs.size(), pairs);
    for (int i = 0; i < pairs; ++i)
    {
        SCOPED_TRACE (lefts[(size_t) i].getFileName());
        int holding = 0;
        for (auto* job : jobs)
            if (containsInputFile (job->fileLocations, lefts[(size_t) i]))
            {
                ++holding;
                EXPECT_TRUE (containsInputFile (job->fileLocations, rights[(size_t) i]));
                EXPECT_EQ (job->streamInfo.getNumChannels(), 2);
            }
        EXPECT_EQ (holding, 1);
    }
}
} // namespace
