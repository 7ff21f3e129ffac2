// Inputs laid out as real writers leave them but unlike the textbook, run through the real
// engine: imported, scanned with compliant files saved to the output folder, and the saved
// copy read back by the check that also guards a watch-folder input's removal. Each is read
// whole on both sides (the loudness of its known signal, every frame), the copy is accepted,
// and all of it in bounded memory and time.
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/CoreTestSupport.h"

#include <functional>
#include <map>

using namespace coretest;

namespace
{
constexpr int rate = 48000;
constexpr int frames = 48000;

// A 997 Hz sine whose peak is P dBFS in every channel of a stereo file reads P LUFS (BS.1770,
// as EBU Tech 3341 case 1 uses it): -23 is compliant with the default profile (-23 +- 1).
constexpr double peakDb = -23.0;

juce::MemoryBlock stereoSine16 (int numFrames)
{
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    juce::MemoryOutputStream out;
    for (int i = 0; i < numFrames; ++i)
    {
        const auto v = (short) std::lround (32767.0 * amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate));
        out.writeShort (v);
        out.writeShort (v);
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock chunk (const char* id, juce::uint32 claimed, const juce::MemoryBlock& body, bool pad = true)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt ((int) claimed);
    out << body;
    if (pad && (body.getSize() & 1) != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

/** A PCM format chunk; stereo 16-bit unless told otherwise. */
juce::MemoryBlock formatChunk (int channels = 2, int bits = 16)
{
    juce::MemoryOutputStream f;
    f.writeShort (1);
    f.writeShort ((short) channels);
    f.writeInt (rate);
    f.writeInt (rate * channels * bits / 8);
    f.writeShort ((short) (channels * bits / 8));
    f.writeShort ((short) bits);
    return chunk ("fmt ", 16, f.getMemoryBlock());
}

/** A RIFF WAVE file: the chunks in order, and the header's size (-1: the true one). */
juce::MemoryBlock riff (const std::vector<juce::MemoryBlock>& chunks, juce::int64 headerSize = -1)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    for (auto& c : chunks)
        body << c;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (juce::uint32) (headerSize >= 0 ? headerSize : (juce::int64) body.getDataSize()));
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

/** An RF64 file with its ds64 sizes as given (-1: the true ones). */
juce::MemoryBlock rf64 (juce::int64 riffSize, juce::int64 dataSize)
{
    const auto samples = stereoSine16 (frames);
    const auto fmt = formatChunk();
    const juce::int64 trueRiffSize = 4 + (8 + 28) + (juce::int64) fmt.getSize() + 8 + (juce::int64) samples.getSize();

    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVE", 4);
    out.write ("ds64", 4);
    out.writeInt (28);
    out.writeInt64 (riffSize >= 0 ? riffSize : trueRiffSize);
    out.writeInt64 (dataSize >= 0 ? dataSize : (juce::int64) samples.getSize());
    out.writeInt64 (frames);
    out.writeInt (0);
    out << fmt;
    out.write ("data", 4);
    out.writeInt (-1);
    out << samples;
    return out.getMemoryBlock();
}

/** The stream-info block of a FLAC file written by the framework (4096-frame blocks), with
    its minimum and maximum block sizes set to 16. */
juce::MemoryBlock flacClaimingBlocksOf16()
{
    juce::MemoryBlock mem;
    {
        juce::FlacAudioFormat format;
        auto* out = new juce::MemoryOutputStream (mem, false);
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out, rate, 2, 16, {}, 0));
        juce::AudioBuffer<float> b (2, 2 * frames);
        const auto amplitude = (float) std::pow (10.0, peakDb / 20.0);
        for (int i = 0; i < b.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate));
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
    auto* p = static_cast<juce::uint8*> (mem.getData());
    const int minBlock = (p[8] << 8) | p[9], maxBlock = (p[10] << 8) | p[11];
    EXPECT_EQ (minBlock, 4096);
    EXPECT_EQ (maxBlock, 4096);
    p[8] = p[10] = 0;
    p[9] = p[11] = 16;
    return mem;
}

struct Planted
{
    const char* fileName;
    std::function<juce::MemoryBlock()> bytes;
    juce::int64 frames;
};

const std::map<std::string, Planted>& plantedFiles()
{
    static const std::map<std::string, Planted> files {
        // A chunk after the audio claiming about 2 GiB: the framework's reader would allocate
        // what it claims (the sampler and cue readers then walk it).
        { "bext after the audio claiming 2 GiB", { "bext-after.wav", [] {
                                                      return riff ({ formatChunk(), chunk ("data", frames * 4, stereoSine16 (frames)), chunk ("bext", 0x7ffffff0u, juce::MemoryBlock (602, true)) });
                                                  },
                                                   frames } },
        { "cue after the audio claiming 2 GiB", { "cue-after.wav", [] {
                                                     return riff ({ formatChunk(), chunk ("data", frames * 4, stereoSine16 (frames)), chunk ("cue ", 0x7ffffff0u, juce::MemoryBlock (28, true)) });
                                                 },
                                                  frames } },
        { "smpl after the audio claiming 2 GiB", { "smpl-after.wav", [] {
                                                      return riff ({ formatChunk(), chunk ("data", frames * 4, stereoSine16 (frames)), chunk ("smpl", 0x7ffffff0u, juce::MemoryBlock (60, true)) });
                                                  },
                                                   frames } },
        // An odd-sized chunk written without its pad byte.
        { "odd chunk without its pad byte", { "odd-no-pad.wav", [] {
                                                 return riff ({ formatChunk(), chunk ("LIST", 13, juce::MemoryBlock ("INFOISFT\1\0\0\0x", 13), false), chunk ("data", frames * 4, stereoSine16 (frames)) });
                                             },
                                              frames } },
        // RF64 whose ds64 sizes disagree with the file.
        { "RF64 with a RIFF size far too small", { "rf64-small.wav", [] { return rf64 (64, -1); }, frames } },
        { "RF64 with a data size beyond the file", { "rf64-data.wav", [] { return rf64 (-1, 1LL << 40); }, frames } },
        // A recorder stopped before it wrote the sizes.
        { "data size 0, RIFF size 0", { "unfinished-0.wav", [] {
                                           return riff ({ formatChunk(), chunk ("data", 0, stereoSine16 (frames)) }, 0);
                                       },
                                        frames } },
        { "data size 0, RIFF size 0xFFFFFFFF", { "unfinished-ff.wav", [] {
                                                    return riff ({ formatChunk(), chunk ("data", 0, stereoSine16 (frames)) }, 0xffffffffLL);
                                                },
                                                 frames } },
        { "data size 0 followed by half a frame", { "unfinished-half.wav", [] {
                                                       auto samples = stereoSine16 (frames);
                                                       samples.append ("\1\2", 2);
                                                       return riff ({ formatChunk(), chunk ("data", 0, samples, false) }, 0);
                                                   },
                                                    frames } },
        // A second format chunk, describing other samples: read with the first, as the peer
        // readers read it.
        { "a second format chunk for 6 channels of 32 bits", { "two-formats.wav", [] {
                                                                  return riff ({ formatChunk(), formatChunk (6, 32), chunk ("data", frames * 4, stereoSine16 (frames)) });
                                                              },
                                                               frames } },
        // A stream-info block whose block sizes lie: the frames' own headers count.
        { "FLAC claiming blocks of 16 frames", { "blocks-of-16.flac", flacClaimingBlocksOf16, 2 * frames } },
    };
    return files;
}

/** Imports the planted file into a fresh engine, scans it with compliant files saved, and
    checks the outcome. */
void scanPlanted (const Planted& planted)
{
    IOProvider::resetToDefaults();
    const juce::File dir (juce::String (kelvane::test::makeFreshTempDir ("planted")));
    const auto input = dir.getChildFile ("in").getChildFile (planted.fileName);
    input.getParentDirectory().createDirectory();
    const auto bytes = planted.bytes();
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

    KelvaneEngine engine ({ dir.getChildFile ("config"), {} });
    engine.startUp();
    auto& core = engine.getCore();
    engine.getIOProvider().setOutputDir (dir.getChildFile ("out"));
    ASSERT_FALSE (core.getDisableSavingCompliantsOnScan()); // a plain scan saves compliant files

    const auto imported = core.importFiles (input, true, false);
    ASSERT_EQ (imported.getErrorCode(), 0) << imported.detail;
    const auto jobs = core.getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();
    EXPECT_EQ (job->streamInfo.lengthInSamples, planted.frames);

    core.startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return (core.getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 110000));

    EXPECT_EQ (getJobFailureReason (*job), juce::String());
    EXPECT_FALSE (job->errorsOccured.load());
    EXPECT_EQ (job->jobState.load(), JobState::scanned);
    EXPECT_NEAR (job->inputResults.il, peakDb, 0.1);

    // The copy under its final name: the input's bytes, accepted by the check.
    const auto outputs = getOutputFilePaths (job->fileLocations);
    ASSERT_EQ (outputs.size(), 1);
    juce::MemoryBlock copied;
    ASSERT_TRUE (outputs[0].loadFileAsData (copied)) << outputs[0].getFullPathName();
    EXPECT_TRUE (copied == bytes);

    engine.shutdown();
}
} // namespace

TEST (PlantedInputsChild, Run)
{
    const auto name = childtest::currentCase();
    if (name.empty())
        GTEST_SKIP() << "runs only as a child of the planted-input tests";

    childtest::limitMemory (childtest::memoryBound);
    scanPlanted (plantedFiles().at (name));
    EXPECT_TRUE (childtest::memoryStayedWithin (childtest::memoryBound)) << name << ": " << childtest::memoryBound;
}

TEST (PlantedInputs, AreReadWholeAndTheirCompliantCopiesAcceptedInBoundedMemoryAndTime)
{
    for (auto& planted : plantedFiles())
    {
        SCOPED_TRACE (planted.first);
        const auto outcome = childtest::runChild ("PlantedInputsChild.Run", planted.first, 120.0);
        EXPECT_TRUE (outcome.finishedInTime) << "still running after " << outcome.seconds << " s";
        EXPECT_TRUE (outcome.exitedNormally) << "crashed";
        EXPECT_EQ (outcome.exitCode, 0);
    }
}
