#pragma once
// Fixtures for the worker tests: WAV files written from generated audio, jobs built the way
// the import builds them, a recording listener, and a reference measurement made with the
// metering library directly.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/settings/BuiltInProfiles.h"
#include "core/jobs/Job.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "dsp/TruePeakDetector.h"
#include "chain/formats/AudioFileSink.h"
#include "chain/formats/AudioFileSource.h"
#include "chain/devices/LoudnessMeterAndNormalizerSource.h"
#include "workers/Worker.h"
#include "tests/support/TestSupport.h"

namespace kelvane::test
{
/** Rounds every sample to the grid of a `bits`-wide integer file. (The framework's writer
    may still move a value by one step: exact references read the written file back.) */
inline void quantise (juce::AudioBuffer<float>& audio, int bits)
{
    const double scale = std::ldexp (1.0, bits - 1);
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto* d = audio.getWritePointer (c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            d[i] = (float) (juce::jlimit (-scale, scale - 1.0, std::nearbyint (d[i] * scale)) / scale);
    }
}

/** Writes the audio as a WAV file with this speaker mask (WAVE_FORMAT_EXTENSIBLE where
    the layout needs it). */
inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits, int mask)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    ASSERT_NE (out, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), rate, channelSetForMask (mask), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    out.release(); // the writer owns it now
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

inline juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr, int* bits = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    if (rate != nullptr) *rate = reader->sampleRate;
    if (bits != nullptr) *bits = (int) reader->bitsPerSample;
    return audio;
}

/** The speaker mask stored in a WAV file's extensible format chunk; 0 without one. */
inline int readWavChannelMask (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 12)
        return 0;
    auto* bytes = static_cast<const juce::uint8*> (data.getData());
    size_t pos = 12;
    while (pos + 8 <= data.getSize())
    {
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (bytes + pos + 4);
        if (std::memcmp (bytes + pos, "fmt ", 4) == 0)
            return size >= 24 && juce::ByteOrder::littleEndianShort (bytes + pos + 8) == 0xfffe
                ? (int) juce::ByteOrder::littleEndianInt (bytes + pos + 8 + 20)
                : 0;
        pos += 8 + size + (size & 1);
    }
    return 0;
}

/** Deterministic noise, band-limited a little so that its true peak is near its sample peak. */
inline juce::AudioBuffer<float> makeNoise (int channels, int frames, float amplitude, unsigned seed = 1)
{
    juce::AudioBuffer<float> audio (channels, frames);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
    {
        float prev = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            const float x = dist (rng);
            audio.setSample (c, i, amplitude * 0.5f * (x + prev));
            prev = x;
        }
    }
    return audio;
}

inline juce::AudioBuffer<float> makeSine (int channels, int frames, double rate, double freq, float amplitude, double phase = 0.0)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * freq * i / rate + phase));
    return audio;
}

/** What the library gives for the audio when fed directly, block by block as the worker does. */
struct Reference
{
    float il = 0, msl = 0, mml = 0, lr = 0;
    std::vector<float> peaks;
    std::vector<std::vector<std::pair<float, double>>> overshoots;
    std::vector<float> gains; // getGainForTargetLoudness of each asked target
};

inline Reference measureWithLibrary (const juce::AudioBuffer<float>& audio, double rate, int mask, float thresholdDb,
                                     float absGate, float relGate, float lraGate,
                                     const std::vector<float>& targets = {})
{
    Reference ref;
    const int numChannels = audio.getNumChannels();
    const int block = 4096;
    const auto loudChannels = channelIndicesWithoutLfe (mask);

    CLoudnessNormalizeIf* norm = nullptr;
    CLoudnessNormalizeIf::CreateInstance (&norm, (int) rate, juce::jmax (1, loudChannels.size()),
                                          LoudnessMeterAndNormalizerSource::maxNumSamplesFor (rate), block,
                                          absGate, relGate, lraGate);
    EXPECT_NE (norm, nullptr);
    const auto types = loudnessChannelTypesForMask (mask & ~8);
    norm->setChannelTypes (types.data());
    norm->enable();

    CTruePeakDetector tp;
    EXPECT_EQ (tp.init ((float) rate, 192000.0f, numChannels, block), 0);
    const float threshold = (float) std::pow (10.0, thresholdDb / 20.0);
    std::vector<float> vals (block), poss (block);
    ref.overshoots.resize ((size_t) numChannels);

    auto examine = [&] (const float* const* ch, int n, double base) {
        tp.process (ch, n, nullptr);
        for (int c = 0; c < numChannels; ++c)
        {
            const int found = tp.getPeaksAboveThreshold (c, { vals.data(), poss.data() }, block, threshold);
            for (int i = 0; i < found; ++i)
                ref.overshoots[(size_t) c].push_back ({ vals[(size_t) i], base + poss[(size_t) i] });
        }
    };

    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const int n = std::min (block, audio.getNumSamples() - start);
        std::vector<const float*> all, loud;
        for (int c = 0; c < numChannels; ++c)
            all.push_back (audio.getReadPointer (c, start));
        for (int c : loudChannels)
            loud.push_back (audio.getReadPointer (c, start));
        norm->process (loud.data(), n);
        examine (all.data(), n, start);
    }

    // The detector's latency of silence, so that the last samples are examined too.
    const int latency = (int) tp.getLatencyInSamples();
    std::vector<float> zeros ((size_t) latency, 0.0f);
    std::vector<const float*> zp ((size_t) numChannels, zeros.data());
    examine (zp.data(), latency, audio.getNumSamples());

    norm->disable();
    ref.il = norm->getIntegratedLoudness();
    ref.msl = norm->getMaxShortTermLoudness();
    ref.mml = norm->getMaxMomentaryLoudness();
    ref.lr = norm->getLoudnessRange();
    for (float t : targets)
        ref.gains.push_back (norm->getGainForTargetLoudness (t));
    for (int c = 0; c < numChannels; ++c)
        ref.peaks.push_back (tp.getPeak (c));
    CLoudnessNormalizeIf::DestroyInstance (&norm);
    return ref;
}

/** Integrated loudness and maximum true peak (dBTP, all channels) of a written file. */
inline std::pair<float, float> measureFile (const juce::File& file, int mask)
{
    double rate = 0;
    auto audio = readWav (file, &rate);
    auto ref = measureWithLibrary (audio, rate, mask, 100.0f, -70.0f, -10.0f, -20.0f);
    float peak = 0;
    for (auto p : ref.peaks)
        peak = std::max (peak, p);
    return { ref.il, 20.0f * std::log10 (peak) };
}

/** A job for one WAV file (or a multi-mono group), as the import would build it. */
inline std::unique_ptr<Job> makeJob (const juce::File& file, int mask, std::unique_ptr<ProcessingProfile> profile = {})
{
    auto job = std::make_unique<Job>();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    EXPECT_NE (reader, nullptr);
    if (reader == nullptr)
        return job;

    auto& info = job->streamInfo;
    info.sampleRate = reader->sampleRate;
    info.maxBlockSize = 4096;
    info.lengthInSamples = reader->lengthInSamples;
    info.bitsPerSample = (int) reader->bitsPerSample;
    info.wavMultiChannelMask = mask;
    info.formatName = "WAV file";
    job->source = std::make_unique<AudioFileSource> (std::move (reader));
    // As the core's start records it with the source: which file was opened.
    job->openedInputs.add ({ file.getFullPathName(), FileModTime::getInfo (file.getFullPathName()) });
    job->profile = profile != nullptr ? std::move (profile) : createProfileEbuR128_2011();
    job->fileLocations.inputFile = file.getFullPathName();
    job->jobName = file.getFileNameWithoutExtension();
    return job;
}

inline ProcessingValue* value (Job& job, const char* name) { return job.profile->findValue (name); }

/** Records what a worker reports; workerHasFinished releases the waiting test. */
struct RecordingListener : public WorkerListener
{
    void workerStateChanged (Worker*) override { ++stateChanges; }
    void workerHasFinished (Worker* w) override
    {
        ++finished;
        error = w->getLastErrorMessage();
        done.signal();
    }

    std::atomic<int> stateChanges { 0 }, finished { 0 };
    juce::String error;
    juce::WaitableEvent done;
};

/** Runs one job on the worker's thread and waits for the hand-back (as the core would). */
inline void runJob (Worker& worker, Job& job, RecordingListener& listener, int timeoutMs = 120000)
{
    ASSERT_TRUE (worker.waitForThreadToExit (10000));
    listener.done.reset();
    worker.listener = &listener;
    worker.job = &job;
    worker.startTime = 0;
    worker.startThread();
    ASSERT_TRUE (listener.done.wait (timeoutMs));
    ASSERT_TRUE (worker.waitForThreadToExit (10000));
    worker.listener = nullptr;
    worker.job = nullptr;
}

/** A file source that calls a hook after every block it delivers (to stop the worker, or
    to pull the input away, at a chosen moment). */
class HookedFileSource : public AudioFileSource
{
public:
    using AudioFileSource::AudioFileSource;

    void process (juce::AudioSourceChannelInfo& block) override
    {
        AudioFileSource::process (block);
        if (hook)
            hook();
    }

    std::function<void()> hook;
};

/** Replaces the job's source by a hooked one over the same file. */
inline HookedFileSource* hookSource (Job& job)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (juce::File (job.fileLocations.inputFile).createInputStream().release(), true));
    auto hooked = std::make_unique<HookedFileSource> (std::move (reader));
    auto* raw = hooked.get();
    job.source = std::move (hooked);
    return raw;
}
} // namespace kelvane::test
