#pragma once
// Shared helpers of the worker benchmarks: long WAV files written straight as bytes (a
// repeated second of audio, so that hours take seconds to write), jobs built as the import
// builds them, a synchronous worker run, peak-memory readings and the ffmpeg peer.
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/settings/BuiltInProfiles.h"
#include "core/jobs/Job.h"
#include "chain/formats/AudioFileSource.h"
#include "workers/Worker.h"

namespace kelvane::bench
{
/** A folder of this run, deleted at exit. */
inline const juce::File& benchFolder()
{
    struct Folder
    {
        Folder()
        {
            const char* base = std::getenv ("KELVANE_BENCH_TMP");
            dir = (base != nullptr && *base != 0 ? juce::File (base) : juce::File ("/tmp"))
                      .getChildFile ("kelvane-worker-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            dir.createDirectory();
        }
        ~Folder() { dir.deleteRecursively(); }
        juce::File dir;
    };
    static Folder folder;
    return folder.dir;
}

/** Writes `seconds` of a 24-bit PCM WAV (or 32-bit float with floatSamples) by repeating a
    pattern of whole frames given as channel-interleaved floats (one second in most callers),
    then reads it once so that it sits in the page cache. */
inline juce::File writeLongWav (const juce::String& name, int channels, int rate, int seconds,
                                const std::vector<float>& patternInterleaved, bool floatSamples = false)
{
    const auto file = benchFolder().getChildFile (name);
    if (file.existsAsFile())
        return file;

    const juce::uint32 bytesPerSample = floatSamples ? 4 : 3;
    const juce::uint32 bytesPerFrame = (juce::uint32) channels * bytesPerSample;
    const juce::uint64 dataBytes = (juce::uint64) rate * (juce::uint64) seconds * bytesPerFrame;

    std::vector<char> pattern (patternInterleaved.size() * bytesPerSample);
    for (size_t i = 0; i < patternInterleaved.size(); ++i)
    {
        if (floatSamples)
        {
            std::memcpy (&pattern[i * 4], &patternInterleaved[i], 4);
            continue;
        }
        const auto v = (juce::int32) std::lrint (juce::jlimit (-1.0, 8388607.0 / 8388608.0, (double) patternInterleaved[i]) * 8388608.0);
        pattern[i * 3 + 0] = (char) (v & 0xff);
        pattern[i * 3 + 1] = (char) ((v >> 8) & 0xff);
        pattern[i * 3 + 2] = (char) ((v >> 16) & 0xff);
    }

    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
    auto u32 = [&] (juce::uint32 v) { char b[4] = { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) }; out.write (b, 4); };
    auto u16 = [&] (juce::uint16 v) { char b[2] = { (char) v, (char) (v >> 8) }; out.write (b, 2); };
    out.write ("RIFF", 4);
    u32 ((juce::uint32) (36 + dataBytes));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    u32 (16);
    u16 (floatSamples ? 3 : 1);
    u16 ((juce::uint16) channels);
    u32 ((juce::uint32) rate);
    u32 ((juce::uint32) rate * bytesPerFrame);
    u16 ((juce::uint16) bytesPerFrame);
    u16 ((juce::uint16) (bytesPerSample * 8));
    out.write ("data", 4);
    u32 ((juce::uint32) dataBytes);
    for (juce::uint64 written = 0; written < dataBytes;)
    {
        const auto n = std::min<juce::uint64> (pattern.size(), dataBytes - written);
        out.write (pattern.data(), (std::streamsize) n);
        written += n;
    }
    out.close();

    // Into the page cache.
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    std::vector<char> chunk (1 << 22);
    while (in.read (chunk.data(), (std::streamsize) chunk.size()) || in.gcount() > 0) {}
    return file;
}

/** Programme-like audio, channel-interleaved, `seconds` long: noise shaped into a spectrum
    that falls towards the highs, modulated at syllable rate, with phrases whose level moves
    over about 16 dB, pauses, and a transient near -0.3 dBFS every 7 s (a few overshoots of
    -1 dBTP). For 6 channels the layout is L R C LFE Ls Rs: a low-passed LFE, quieter
    surrounds. Roughly -23 LUFS. */
inline std::vector<float> programmeAudio (int channels, int rate, int seconds, unsigned seed = 7)
{
    const size_t frames = (size_t) rate * (size_t) seconds;
    std::vector<float> v ((size_t) channels * frames);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    const double twoPi = 6.283185307179586;
    for (int c = 0; c < channels; ++c)
    {
        const bool lfe = channels == 6 && c == 3;
        const float channelGain = channels == 6 && c >= 4 ? 0.5f : (channels == 6 && c == 2 ? 0.8f : 1.0f);
        float lp1 = 0.0f, lp2 = 0.0f;
        double phrase = 0.3;
        for (size_t i = 0; i < frames; ++i)
        {
            const double t = (double) i / rate;
            if (i % (size_t) (3 * rate) == 0)
                phrase = std::pow (10.0, (-16.0 * (0.5 + 0.5 * d (rng))) / 20.0);
            const bool pause = std::fmod (t, 11.0) > 10.2;
            const double syllable = 0.35 + 0.65 * std::pow (std::sin (twoPi * (3.7 + 0.3 * c) * t), 2.0);
            const float white = d (rng);
            lp1 += (lfe ? 0.01f : 0.35f) * (white - lp1);
            lp2 += (lfe ? 0.01f : 0.5f) * (lp1 - lp2);
            double x = (lfe ? 2.0 : 1.0) * (0.6 * lp2 + 0.15 * white) * syllable * phrase * channelGain * 0.55;
            x += 0.05 * phrase * std::sin (twoPi * (220.0 + 110.0 * c) * t);
            if (pause)
                x *= 0.003;
            const size_t inBurst = i % (size_t) (7 * rate);
            if (! lfe && inBurst < 48)
                x = 0.97 * std::sin (twoPi * 3000.0 * (double) inBurst / rate + 0.3 * c) * (1.0 - inBurst / 96.0);
            v[i * (size_t) channels + (size_t) c] = (float) x;
        }
    }
    return v;
}

/** One second of band-limited noise at roughly -20 LUFS (true peak well below -1 dBTP). */
inline std::vector<float> noiseSecond (int channels, int rate, float amplitude = 0.12f)
{
    std::vector<float> v ((size_t) channels * (size_t) rate);
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> prev ((size_t) channels, 0.0f);
    for (size_t i = 0; i < v.size(); ++i)
    {
        const float x = d (rng);
        auto& p = prev[i % (size_t) channels];
        v[i] = amplitude * 0.5f * (x + p);
        p = x;
    }
    return v;
}

/** Writes one second of 16-bit stereo noise at `levelDb` (a fixed seed: the same bytes each
    run) to `file`; aborts the benchmark when the file cannot be written. */
inline void writeNoiseSecond (const juce::File& file, int rate, int seed, float levelDb)
{
    juce::AudioBuffer<float> buffer (2, rate);
    juce::Random random (seed);
    const float level = juce::Decibels::decibelsToGain (levelDb);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < rate; ++s)
            buffer.setSample (c, s, level * (random.nextFloat() * 2.0f - 1.0f));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (out != nullptr ? wav.createWriterFor (out.get(), rate, 2, 16, {}, 0) : nullptr);
    if (writer == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::abort();
    }
    out.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, rate);
}

/** Makes `link` another name of `file` (a hard link); aborts the benchmark when it cannot. */
inline void hardLinkOrAbort (const juce::File& file, const juce::File& link)
{
    if (::link (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) != 0)
    {
        std::fprintf (stderr, "cannot link %s\n", link.getFullPathName().toRawUTF8());
        std::abort();
    }
}

inline std::unique_ptr<Job> makeJob (const juce::File& file, int mask)
{
    auto job = std::make_unique<Job>();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    auto& info = job->streamInfo;
    info.sampleRate = reader->sampleRate;
    info.maxBlockSize = 4096;
    info.lengthInSamples = reader->lengthInSamples;
    info.bitsPerSample = (int) reader->bitsPerSample;
    info.wavMultiChannelMask = mask;
    info.formatName = "WAV file";
    job->source = std::make_unique<AudioFileSource> (std::move (reader));
    job->profile = createProfileEbuR128_2011();
    job->fileLocations.inputFile = file.getFullPathName();
    job->suppressCopyOnScan = true;
    return job;
}

/** Records when the worker reported; the second state change of a normalise job marks the
    end of its normalise step (before the outputs are copied into place). */
struct TimingListener : public WorkerListener
{
    void workerStateChanged (Worker*) override { stateTimes.push_back (std::chrono::steady_clock::now()); }
    void workerHasFinished (Worker*) override { done.signal(); }

    std::vector<std::chrono::steady_clock::time_point> stateTimes;
    juce::WaitableEvent done;
};

/** Runs the job on the worker and returns the wall time from start to hand-back (s). */
inline double runJob (Worker& worker, Job& job, TimingListener& listener,
                      std::chrono::steady_clock::time_point* started = nullptr)
{
    worker.waitForThreadToExit (-1);
    listener.done.reset();
    listener.stateTimes.clear();
    worker.listener = &listener;
    worker.job = &job;
    worker.startTime = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (started != nullptr)
        *started = t0;
    worker.startThread();
    listener.done.wait (-1);
    const auto t1 = std::chrono::steady_clock::now();
    worker.waitForThreadToExit (-1);
    worker.listener = nullptr;
    worker.job = nullptr;
    return std::chrono::duration<double> (t1 - t0).count();
}

/** Resets the peak resident size to the current one (Linux: clear_refs 5). */
inline void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

/** A field of /proc/self/status in MB ("VmHWM", "VmRSS"). */
inline double statusMB (const char* key)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (key, 0) == 0)
            return std::atof (line.c_str() + std::strlen (key) + 1) / 1024.0;
    return 0.0;
}

/** ffmpeg's path when it is installed, else empty (the peer is optional). */
inline juce::String ffmpegPath()
{
    for (auto* p : { "/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg" })
        if (juce::File (p).existsAsFile())
            return p;
    return {};
}

/** Wall time of a shell command in seconds; negative when it failed. */
inline double timeCommand (const juce::String& command)
{
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system (command.toRawUTF8());
    const auto t1 = std::chrono::steady_clock::now();
    return rc == 0 ? std::chrono::duration<double> (t1 - t0).count() : -1.0;
}
} // namespace kelvane::bench
