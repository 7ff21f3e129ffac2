// Reading a 1-hour stereo 24-bit 48 kHz WAV through AudioFileSource into a null consumer,
// and ten minutes of FLAC and of Ogg Vorbis through the framework's readers and ours.
// The files (about 1 GB) are generated once into a temporary folder and deleted at exit.
// Throughput is reported as "x_realtime" (seconds of audio per second of wall time).
#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "chain/formats/AudioFileSource.h"
#include "chain/formats/FlacReader.h"
#include "chain/formats/VorbisReader.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 4096;

struct NullConsumer : AbstractBlockConsumer
{
    void consume (juce::AudioSourceChannelInfo& block) override
    {
        benchmark::DoNotOptimize (block.buffer->getReadPointer (0)[block.numSamples - 1]);
    }
};

// The one-hour file, written on first use.
class HourFile
{
public:
    static const juce::File& get()
    {
        static HourFile instance;
        return instance.file;
    }

private:
    HourFile()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kelvane_bench_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        file = folder.getChildFile ("hour.wav");

        auto stream = std::make_unique<juce::FileOutputStream> (file, 1 << 20);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
        stream.release();

        // one second of a two-tone signal, repeated
        juce::AudioBuffer<float> second (2, (int) sampleRate);
        for (int i = 0; i < second.getNumSamples(); ++i)
        {
            second.setSample (0, i, 0.5f * std::sin ((float) i * 0.0575f));
            second.setSample (1, i, 0.3f * std::sin ((float) i * 0.1309f));
        }
        for (int s = 0; s < 3600; ++s)
            writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples());
    }

    ~HourFile() { folder.deleteRecursively(); }

    juce::File folder, file;
};

StreamInfo streamInfoOf (const juce::AudioFormatReader& r)
{
    StreamInfo info;
    info.sampleRate = r.sampleRate;
    info.maxBlockSize = blockSize;
    info.lengthInSamples = r.lengthInSamples;
    info.bitsPerSample = (int) r.bitsPerSample;
    info.wavMultiChannelMask = 0x3;
    return info;
}

void runHour (benchmark::State& state, const std::function<std::unique_ptr<juce::AudioFormatReader>()>& makeReader)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    NullConsumer sink;
    double audioSeconds = 0.0;
    juce::int64 decodedBytes = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto reader = makeReader();
        const auto info = streamInfoOf (*reader);
        AudioFileSource source (std::move (reader));
        source.prepare (info);
        sink.prepare (info);
        state.ResumeTiming();

        while (source.hasMoreData())
        {
            juce::AudioSourceChannelInfo block (&buffer, 0, blockSize);
            source.process (block);
            sink.consume (block);
        }

        audioSeconds += (double) info.lengthInSamples / info.sampleRate;
        decodedBytes += info.lengthInSamples * 2 * (info.bitsPerSample / 8);
    }

    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.SetBytesProcessed ((int64_t) decodedBytes);
}

// The reader the import makes: a file stream behind the framework's WAV reader.
void BM_FileSource_Wav24_Stereo48k_1h_StreamReader (benchmark::State& state)
{
    const auto& file = HourFile::get();
    runHour (state, [&] {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    });
}

// A memory-mapped WAV reader over the same file: the framework's own conversion path.
void BM_FileSource_Wav24_Stereo48k_1h_MappedReader (benchmark::State& state)
{
    const auto& file = HourFile::get();
    runHour (state, [&] {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::MemoryMappedAudioFormatReader> r (wav.createMemoryMappedReader (file));
        r->mapEntireFile();
        return std::unique_ptr<juce::AudioFormatReader> (std::move (r));
    });
}

// Ten minutes of the same signal as FLAC and as Ogg Vorbis, written on first use, each read
// by the framework's reader and by ours (which also watch for damage): the same work but for
// that watching, so the pairs should run alike.
class CompressedFiles
{
public:
    static const CompressedFiles& get()
    {
        static CompressedFiles instance;
        return instance;
    }

    juce::File flac, ogg;

private:
    CompressedFiles()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kelvane_bench_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
        flac = write (folder.getChildFile ("ten.flac"), std::make_unique<juce::FlacAudioFormat>(), 24, 5);
        ogg = write (folder.getChildFile ("ten.ogg"), std::make_unique<juce::OggVorbisAudioFormat>(), 16, 5);
    }

    ~CompressedFiles() { folder.deleteRecursively(); }

    static juce::File write (const juce::File& f, std::unique_ptr<juce::AudioFormat> format, int bits, int quality)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (f, 1 << 20);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, 2, bits, {}, quality));
        stream.release();
        juce::Random random (1);
        juce::AudioBuffer<float> second (2, (int) sampleRate);
        for (int s = 0; s < 600; ++s)
        {
            for (int i = 0; i < second.getNumSamples(); ++i)
            {
                second.setSample (0, i, 0.4f * std::sin ((float) i * 0.0575f) + 0.05f * (random.nextFloat() - 0.5f));
                second.setSample (1, i, 0.3f * std::sin ((float) i * 0.1309f) + 0.05f * (random.nextFloat() - 0.5f));
            }
            writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples());
        }
        return f;
    }

    juce::File folder;
};

template <typename Format>
void readTen (benchmark::State& state, const juce::File& file)
{
    runHour (state, [&] {
        Format format;
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (file.createInputStream().release(), true));
    });
}

void BM_FileSource_Flac24_Stereo48k_10min_FrameworkReader (benchmark::State& state)
{
    readTen<juce::FlacAudioFormat> (state, CompressedFiles::get().flac);
}

void BM_FileSource_Flac24_Stereo48k_10min_OwnReader (benchmark::State& state)
{
    readTen<FlacInputFormat> (state, CompressedFiles::get().flac);
}

void BM_FileSource_OggVorbis_Stereo48k_10min_FrameworkReader (benchmark::State& state)
{
    readTen<juce::OggVorbisAudioFormat> (state, CompressedFiles::get().ogg);
}

void BM_FileSource_OggVorbis_Stereo48k_10min_OwnReader (benchmark::State& state)
{
    readTen<OggVorbisInputFormat> (state, CompressedFiles::get().ogg);
}

// The conversion alone (24-bit left-aligned integers to float) on a cached block, for scale.
void BM_FileSource_IntToFloat_Block4096 (benchmark::State& state)
{
    std::vector<int> ints (blockSize * 2, 1 << 20);
    std::vector<float> out (ints.size());
    for (auto _ : state)
    {
        juce::FloatVectorOperations::convertFixedToFloat (out.data(), ints.data(), 1.0f / 2147483648.0f, (int) ints.size());
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * (int64_t) ints.size());
}
} // namespace

BENCHMARK (BM_FileSource_Wav24_Stereo48k_1h_StreamReader)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_FileSource_Wav24_Stereo48k_1h_MappedReader)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_FileSource_Flac24_Stereo48k_10min_FrameworkReader)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_FileSource_Flac24_Stereo48k_10min_OwnReader)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_FileSource_OggVorbis_Stereo48k_10min_FrameworkReader)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_FileSource_OggVorbis_Stereo48k_10min_OwnReader)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_FileSource_IntToFloat_Block4096);

BENCHMARK_MAIN();
