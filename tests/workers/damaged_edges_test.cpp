// Encoded files damaged at an edge, run through the real engine: an MP3 frame, a FLAC frame
// or an Ogg page damaged at the start or the end of its stream (or where two links join). A
// file whose damage the import's walk of its frames sees is refused there; otherwise the job
// fails when it runs, saying where (as ffmpeg's decode of the damaged file places it), and
// writes no output.
#include "tests/chain/PeerMp3Decodes.h"
#include "tests/support/EngineFixture.h"
#include "tests/workers/DamagedRunChecks.h"
#include "tests/workers/EncodedInputs.h"

#include <algorithm>
#include <functional>

using namespace coretest;
using namespace encodedinputs;
using kelvane::test::EngineFixture;

namespace
{
//==============================================================================
// MP3 with a damaged first or last frame: one bit of the frame header's second byte flipped
// (its layer made reserved). The job fails saying where, and writes nothing. At the start
// the audio's first samples are lost with the frame; at the end the damage is where the last
// frame starts: where ffmpeg's decode of the damaged file stops.

/** The frames of a layer III stream: where each starts. A free-format frame (of no bit rate)
    is as long as the distance from the stream's first header to the next that matches it
    (sync, version, layer, bit rate, rate, channel mode), less its padding: how libmpg123
    finds it. */
std::vector<size_t> mp3FrameStarts (const juce::MemoryBlock& bytes)
{
    static const int mpeg1Kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int mpeg2Kbps[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    static const int rates[4][3] = { { 11025, 12000, 8000 }, {}, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    size_t freeBytes = 0;
    for (size_t at = 5; freeBytes == 0 && at + 4 <= bytes.getSize() && at < 3461; ++at)
        if (p[at] == 0xff && (p[at + 1] & 0xfe) == (p[1] & 0xfe) && (p[at + 2] & 0xfc) == (p[2] & 0xfc) && (p[at + 3] & 0xc0) == (p[3] & 0xc0))
            freeBytes = at - ((p[2] >> 1) & 1);
    std::vector<size_t> starts;
    for (size_t at = 0; at + 4 <= bytes.getSize() && p[at] == 0xff && (p[at + 1] & 0xe6) == 0xe2;)
    {
        const int version = (p[at + 1] >> 3) & 3, bitrateIndex = p[at + 2] >> 4, rateIndex = (p[at + 2] >> 2) & 3, padding = (p[at + 2] >> 1) & 1;
        if (version == 1 || bitrateIndex == 15 || rateIndex == 3 || (bitrateIndex == 0 && freeBytes == 0))
            break;
        const bool mpeg1 = version == 3;
        const int bitrate = (mpeg1 ? mpeg1Kbps : mpeg2Kbps)[bitrateIndex] * 1000;
        starts.push_back (at);
        at += bitrateIndex == 0 ? freeBytes + (size_t) padding : (size_t) ((mpeg1 ? 144 : 72) * bitrate / rates[version][rateIndex] + padding);
    }
    return starts;
}

/** The input with the second byte of its first audio frame (after the encoder's Xing or Info
    frame, when it has one) or of its last frame flipped in its layer bits. */
bool damageMp3Edge (const juce::File& input, bool lastFrame)
{
    juce::MemoryBlock bytes;
    if (! input.loadFileAsData (bytes))
        return false;
    const auto starts = mp3FrameStarts (bytes);
    if (starts.size() < 10 || starts.back() >= bytes.getSize())
        return false;
    const auto* first = static_cast<const char*> (bytes.getData());
    const auto holds = [first, end = first + starts[1]] (const char* id) { return std::search (first, end, id, id + 4) != end; };
    const auto headerFrame = holds ("Xing") || holds ("Info");
    const auto at = lastFrame ? starts.back() : starts[headerFrame ? 1 : 0];
    static_cast<juce::uint8*> (bytes.getData())[at + 1] ^= 0x02;
    return input.replaceWithData (bytes.getData(), bytes.getSize());
}

/** A place in the audio as the failure gives it: "0:08.4" (tenths truncated). */
juce::String clockAt (juce::int64 sample, double rate)
{
    const auto tenths = (juce::int64) ((double) sample * 10.0 / rate);
    return juce::String (tenths / 600) + ":" + juce::String ((tenths / 10) % 60).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);
}

struct DamagedEdgeCase
{
    const char* label;
    std::function<Made (const juce::File&)> make;
    bool lastFrame;
    /** Free format, which ffmpeg does not read: where the last frame starts is where
        libmpg123's gapless decode of the damaged file ends. */
    bool freeFormat = false;
};

std::ostream& operator<< (std::ostream& os, const DamagedEdgeCase& c) { return os << c.label; }

Made vbrMp3 (const juce::File& dir) { return mp3 (dir, loudThenQuiet (dir), "-V2"); }
Made untaggedMp3 (const juce::File& dir)
{
    const auto master = dir.getChildFile ("master.wav");
    return run (sox (master, "synth 8 pinknoise vol 0.5")) ? mp3 (dir, master, "-b 128 -t") : Made();
}
/** 8 s of pink noise at the rate in free format (frames of no bit rate) at 500 kbit/s. */
Made freeFormatMp3 (const juce::File& dir, int rate, const char* options)
{
    const auto master = dir.getChildFile ("master.wav"), input = dir.getChildFile ("in").getChildFile ("take.mp3");
    const bool made = input.getParentDirectory().createDirectory() && run (sox (master, "synth 8 pinknoise vol 0.5", rate))
                   && run (juce::String ("lame --quiet --freeformat -b 500 ") + options + " " + quoted (master) + " " + quoted (input));
    return made ? Made { input, {} } : Made();
}

const DamagedEdgeCase damagedEdgeCases[] = {
    { "CBR MP3 with the encoder's tag, its first audio frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 48000, "128"); }, false },
    { "CBR MP3 with the encoder's tag, its last frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 48000, "128"); }, true },
    { "VBR MP3 with a Xing frame, its first audio frame damaged", vbrMp3, false },
    { "VBR MP3 with a Xing frame, its last frame damaged", vbrMp3, true },
    // Frames of 417 and 418 bytes (padded now and then).
    { "CBR MP3 with the encoder's tag at 44.1 kHz, its first audio frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 44100, "128"); }, false },
    { "CBR MP3 with the encoder's tag at 44.1 kHz, its last frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 44100, "128"); }, true },
    { "MPEG-2 MP3 with the encoder's tag at 24 kHz, its first audio frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 24000, "64"); }, false },
    { "MPEG-2 MP3 with the encoder's tag at 24 kHz, its last frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 24000, "64"); }, true },
    { "MPEG-2.5 MP3 with the encoder's tag at 11.025 kHz, its first audio frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 11025, "32"); }, false },
    { "MPEG-2.5 MP3 with the encoder's tag at 11.025 kHz, its last frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 11025, "32"); }, true },
    { "CBR MP3 without the encoder's tag, its first frame damaged", untaggedMp3, false },
    { "CBR MP3 without the encoder's tag, its last frame damaged", untaggedMp3, true },
    // Frames of 1500 bytes; of 1632 and 1633 bytes at 44.1 kHz.
    { "free-format MP3 with the encoder's tag, its first audio frame damaged", [] (const juce::File& dir) { return freeFormatMp3 (dir, 48000, ""); }, false, true },
    { "free-format MP3 with the encoder's tag, its last frame damaged", [] (const juce::File& dir) { return freeFormatMp3 (dir, 48000, ""); }, true, true },
    { "free-format MP3 at 44.1 kHz with the encoder's tag, its first audio frame damaged", [] (const juce::File& dir) { return freeFormatMp3 (dir, 44100, ""); }, false, true },
    { "free-format MP3 at 44.1 kHz with the encoder's tag, its last frame damaged", [] (const juce::File& dir) { return freeFormatMp3 (dir, 44100, ""); }, true, true },
    { "free-format MP3 without the encoder's tag, its first frame damaged", [] (const juce::File& dir) { return freeFormatMp3 (dir, 48000, "-t"); }, false, true },
    { "free-format MP3 without the encoder's tag, its last frame damaged", [] (const juce::File& dir) { return freeFormatMp3 (dir, 48000, "-t"); }, true, true },
};

struct DamagedEdges : ::testing::TestWithParam<DamagedEdgeCase>, EngineFixture
{
    void SetUp() override { startEngine ("damaged-edges"); }
    void TearDown() override { stopEngine(); }
};

TEST_P (DamagedEdges, FailTheJobSayingWhereAndWriteNothing)
{
    const auto& c = GetParam();
    const auto made = c.make (dir);
    ASSERT_TRUE (made.input.existsAsFile()) << "the encoders failed";
    ASSERT_TRUE (damageMp3Edge (made.input, c.lastFrame));
    juce::int64 peerFrames = 0;
    double peerRate = 0.0;
    if (c.freeFormat)
    {
        const auto peer = peermp3::withLibmpg123 (made.input);
        ASSERT_TRUE (peer.decoded);
        peerFrames = peer.frames();
        peerRate = (double) peer.rate;
    }
    else
    {
        const auto peer = ffmpegReference (dir, made.input);
        ASSERT_TRUE (peer.reference.existsAsFile());
        const auto peerReading = readIndependently (peer.reference);
        ASSERT_TRUE (peerReading.readable);
        peerFrames = peerReading.frames;
        peerRate = peerReading.rate;
    }
    const auto at = c.lastFrame ? clockAt (peerFrames, peerRate) : juce::String ("0:00.0");

    core->getDSPSettings().setCurrentProfileName (profileName);
    const auto imported = core->importFiles (made.input, false, false);
    ASSERT_EQ (imported.getErrorCode(), 0) << imported.detail;
    const auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();
    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000));

    EXPECT_EQ (getJobFailureReason (*job), "The input file " + made.input.getFullPathName() + " cannot be read: the MP3 stream is damaged at " + at);
    EXPECT_TRUE (job->errorsOccured.load());
    EXPECT_EQ (job->jobState.load() & (JobState::scanned | JobState::normalised), 0);
    EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
    juce::Array<juce::File> written;
    dir.getChildFile ("out").findChildFiles (written, juce::File::findFiles, true, "*");
    EXPECT_EQ (written.size(), 0);
}

INSTANTIATE_TEST_SUITE_P (Mp3, DamagedEdges, ::testing::ValuesIn (damagedEdgeCases));

//==============================================================================
/** A frame of the source's FLAC file damaged: the first or the last, in its checksum (the
    frame's last byte), its body (the byte in its middle) or its header (the block size code). */
struct FlacDamageCase
{
    const char* label;
    bool lastFrame;
    enum class Where { checksum, body, header } where;
};

std::ostream& operator<< (std::ostream& os, const FlacDamageCase& c) { return os << c.label; }

const FlacDamageCase flacDamageCases[] = {
    { "the first frame's checksum", false, FlacDamageCase::Where::checksum },
    { "the first frame's body", false, FlacDamageCase::Where::body },
    { "the first frame's header", false, FlacDamageCase::Where::header },
    { "the last frame's checksum", true, FlacDamageCase::Where::checksum },
    { "the last frame's body", true, FlacDamageCase::Where::body },
    { "the last frame's header", true, FlacDamageCase::Where::header },
};

struct DamagedFlacEdges : ::testing::TestWithParam<FlacDamageCase>, EngineFixture
{
    void SetUp() override { startEngine ("damaged-flac-edges"); }
    void TearDown() override { stopEngine(); }
};

TEST_P (DamagedFlacEdges, AreRefusedAtImportAndFailTheirJobSayingWhere)
{
    const auto& c = GetParam();
    const auto master = flacEdgeSource (dir), input = dir.getChildFile ("in").getChildFile ("take.flac");
    const auto damaged = dir.getChildFile ("damaged").getChildFile ("take.flac");
    ASSERT_TRUE (input.getParentDirectory().createDirectory() && damaged.getParentDirectory().createDirectory());
    ASSERT_TRUE (master.existsAsFile() && run ("flac -s -f -o " + quoted (input) + " " + quoted (master))) << "the encoders failed";

    auto bytes = bytesOf (input);
    const auto frames = flacFrameOffsets (bytes);
    ASSERT_EQ (frames.size(), 92u);
    const auto index = c.lastFrame ? frames.size() - 1 : 0;
    const auto start = frames[index], end = c.lastFrame ? bytes.getSize() : frames[index + 1];
    const auto at = (juce::int64) index * 4096;
    const auto offset = c.where == FlacDamageCase::Where::checksum ? end - 1 : c.where == FlacDamageCase::Where::body ? (start + end) / 2 : start + 2;
    static_cast<juce::uint8*> (bytes.getData())[offset] ^= c.where == FlacDamageCase::Where::header ? 0x10 : 0xff;
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));

    // libFLAC's own test passes the file and fails the damaged one; ffmpeg's decode of the
    // file ends in the last frame, after its first sample.
    ASSERT_TRUE (run ("flac -s -t " + quoted (input)));
    ASSERT_FALSE (run ("flac -s -t " + quoted (damaged)));
    const auto reference = ffmpegReference (dir, input);
    const auto clean = readIndependently (reference.reference);
    ASSERT_EQ (clean.frames, 374850);
    ASSERT_TRUE (! c.lastFrame || (at < clean.frames && clean.frames <= at + 4096));
    const auto tenths = at * 10 / 44100;
    const auto expected = "the FLAC stream is damaged at 0:0" + juce::String (tenths / 10) + "." + juce::String (tenths % 10);

    const auto refused = core->importFiles (damaged, false, false);
    EXPECT_EQ (refused.getErrorCode(), 3);
    EXPECT_EQ (refused.detail, damaged.getFullPathName() + ": " + expected);

    // Damaged once it was imported: the job fails saying where, and writes nothing.
    ASSERT_EQ (core->importFiles (input, false, false).getErrorCode(), 0);
    auto* job = damagedrun::jobOver (*core, input);
    ASSERT_NE (job, nullptr);
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));
    core->getDSPSettings().setCurrentProfileName (profileName);
    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000));

    const auto reason = getJobFailureReason (*job);
    EXPECT_TRUE (job->errorsOccured.load());
    EXPECT_TRUE (reason.startsWith ("The input file " + input.getFullPathName() + " cannot be read")) << reason;
    EXPECT_TRUE (reason.endsWith (": " + expected)) << reason;
    EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
    EXPECT_EQ (dir.getChildFile ("out").findChildFiles (juce::File::findFiles, true, "*.wav").size(), 0);
}

INSTANTIATE_TEST_SUITE_P (Decoders, DamagedFlacEdges, ::testing::ValuesIn (flacDamageCases));

//==============================================================================
// The Ogg Vorbis streams of the decoded inputs (one link, two links, a file joined to itself)
// with a page damaged at an edge of a link (one byte flipped: the page's checksum fails): the first audio page, the last page, and where two links join. A decoder
// passes over such a page without a word; the job fails where ffmpeg's decode loses audio
// (where it leaves that of the undamaged file, or ends), and writes no output.
namespace oggedges
{
/** A page of an Ogg file: where it lies, the link it belongs to, and whether it is one of
    the link's header pages (their granule position is 0). */
struct Page
{
    size_t at, size;
    int link;
    bool header;
};

std::vector<Page> pagesOf (const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    const juce::uint8 zero[8] {};
    std::vector<Page> pages;
    int link = -1;
    bool inFirstPages = false;
    for (size_t at = 0; at + 27 < bytes.getSize();)
    {
        const bool first = (p[at + 5] & 2) != 0;
        if (first && ! inFirstPages)
            ++link;
        inFirstPages = first;
        const size_t segments = p[at + 26];
        size_t size = 27 + segments;
        for (size_t s = 0; s < segments; ++s)
            size += p[at + 27 + s];
        pages.push_back ({ at, size, link, std::memcmp (p + at + 6, zero, 8) == 0 });
        at += size;
    }
    return pages;
}

/** Which page of which link: the first page (its identification header), the page after it
    (the other headers), the first audio page, the last page. */
enum class Which
{
    firstPage,
    headerPage,
    firstAudioPage,
    lastPage
};

/** The bytes with one byte flipped in the middle of the chosen page; empty when there is no
    such page. */
juce::MemoryBlock damaged (juce::MemoryBlock bytes, int link, Which which)
{
    const Page* chosen = nullptr;
    const auto pages = pagesOf (bytes);
    for (size_t i = 0; i < pages.size(); ++i)
    {
        if (pages[i].link != link)
            continue;
        const bool linkStarts = i == 0 || pages[i - 1].link != link;
        if ((which == Which::firstPage && linkStarts) || (which == Which::headerPage && i > 0 && pages[i - 1].link == link && (i < 2 || pages[i - 2].link != link))
            || (which == Which::firstAudioPage && ! pages[i].header && chosen == nullptr) || which == Which::lastPage)
            chosen = &pages[i];
    }
    if (chosen == nullptr)
        return {};
    static_cast<juce::uint8*> (bytes.getData())[chosen->at + chosen->size / 2] ^= 0xff;
    return bytes;
}

/** The pages of one link of an Ogg file, as a file of their own. */
juce::File linkAlone (const juce::MemoryBlock& bytes, int link, const juce::File& file)
{
    juce::MemoryOutputStream out;
    for (auto& page : pagesOf (bytes))
        if (page.link == link)
            out.write (static_cast<const char*> (bytes.getData()) + page.at, page.size);
    return file.replaceWithData (out.getData(), out.getDataSize()) ? file : juce::File();
}

/** The frame at which ffmpeg's decode loses audio of the clean file where the damaged one
    has a damaged link: where the decodes of that link alone part, or where the damaged one
    ends, after the links before it as ffmpeg decodes each alone (it decodes a later link of
    a chain with samples that its start position trims); -1 when it loses none. */
juce::int64 whereFfmpegLosesAudio (const juce::MemoryBlock& damagedBytes, const juce::MemoryBlock& cleanBytes, int link, const juce::File& dir, int channels)
{
    juce::int64 before = 0;
    for (int k = 0; k < link; ++k)
        before += (juce::int64) damagedrun::ffmpegDecode (linkAlone (cleanBytes, k, dir.getChildFile ("link" + juce::String (k) + ".ogg"))).size() / channels;
    const auto d = damagedrun::ffmpegDecode (linkAlone (damagedBytes, link, dir.getChildFile ("damaged-link.ogg")));
    const auto c = damagedrun::ffmpegDecode (linkAlone (cleanBytes, link, dir.getChildFile ("clean-link.ogg")));
    const auto parting = damagedrun::firstDifference (d, c, (size_t) channels);
    if (parting >= 0)
        return before + parting;
    return d.size() < c.size() ? before + (juce::int64) (d.size() / (size_t) channels) : -1;
}

/** The stream the damage is made in. */
enum class Stream
{
    single,
    chained, // two files joined
    joinedToItself // one file twice: its links have one serial number
};

struct Case
{
    const char* label;
    Stream stream;
    int link;
    Which which;
};

std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }

const Case cases[] = {
    { "Ogg Vorbis of 16 bits, its first audio page damaged", Stream::single, 0, Which::firstAudioPage },
    { "Ogg Vorbis of 16 bits, its last page damaged", Stream::single, 0, Which::lastPage },
    { "chained Ogg Vorbis, the first audio page of its first link damaged", Stream::chained, 0, Which::firstAudioPage },
    { "chained Ogg Vorbis, the last page of its first link damaged", Stream::chained, 0, Which::lastPage },
    { "chained Ogg Vorbis, the first page of its second link damaged", Stream::chained, 1, Which::firstPage },
    { "chained Ogg Vorbis, the header page of its second link damaged", Stream::chained, 1, Which::headerPage },
    { "chained Ogg Vorbis, the first audio page of its second link damaged", Stream::chained, 1, Which::firstAudioPage },
    { "Ogg Vorbis joined to itself, the last page of its first link damaged", Stream::joinedToItself, 0, Which::lastPage },
    { "Ogg Vorbis joined to itself, the first audio page of its second link damaged", Stream::joinedToItself, 1, Which::firstAudioPage },
    { "Ogg Vorbis joined to itself, its last page damaged", Stream::joinedToItself, 1, Which::lastPage },
};

struct DamagedOggEdges : ::testing::TestWithParam<Case>, EngineFixture
{
    void SetUp() override { startEngine ("damaged-ogg-edges"); }
    void TearDown() override { stopEngine(); }
};

TEST_P (DamagedOggEdges, FailTheJobWhereFfmpegLosesAudio)
{
    constexpr int rate = 48000, channels = 2;
    const auto& c = GetParam();
    const auto input = c.stream == Stream::chained        ? twoSections (dir, "ogg", { rate, channels, oggEncode }, { rate, channels, oggEncode })
                     : c.stream == Stream::joinedToItself ? joinedOgg (dir, "AA", 0, 0).input
                                                          : [this] {
                                                                const auto master = dir.getChildFile ("master.wav"), encoded = dir.getChildFile ("in").getChildFile ("take.ogg");
                                                                encoded.getParentDirectory().createDirectory();
                                                                const bool made = run (sox (master, "synth 4 sine 997 vol 0.1")) && run ("oggenc -Q -o " + quoted (encoded) + " " + quoted (master));
                                                                return made ? encoded : juce::File();
                                                            }();
    ASSERT_TRUE (input.existsAsFile()) << "the encoders failed";
    const auto clean = bytesOf (input);
    const auto damage = damaged (clean, c.link, c.which);
    ASSERT_GT (damage.getSize(), 0u);
    const auto at = whereFfmpegLosesAudio (damage, clean, c.link, dir, channels);
    ASSERT_GE (at, 0) << "ffmpeg loses no audio there";
    const auto tenths = at * 10 / rate; // "0:02.0": a clock's reading, tenths truncated
    const auto expected = ": the Ogg stream is damaged at " + juce::String (tenths / 600) + ":" + juce::String ((tenths / 10) % 60).paddedLeft ('0', 2) + "."
                        + juce::String (tenths % 10);

    // Imported whole, then damaged, and run through Scan & Normalize.
    core->getDSPSettings().setCurrentProfileName (profileName);
    ASSERT_EQ (core->importFiles (input, false, false).getErrorCode(), 0);
    const auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();
    ASSERT_TRUE (input.replaceWithData (damage.getData(), damage.getSize()));
    damagedrun::expectRunFailsReading (*core, *job, input, expected, dir.getChildFile ("out"));
}

INSTANTIATE_TEST_SUITE_P (Decoders, DamagedOggEdges, ::testing::ValuesIn (cases));
} // namespace oggedges
} // namespace
