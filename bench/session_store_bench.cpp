// The stored job list written at quit: 1,000 to 100,000 measured jobs (each with its profile
// copy, both result records and its record of analysed files), as the application's last
// store writes them into the settings. "text_ms" is the job list's text alone, "zip_ms" its
// compression as the settings file compresses it, "store_ms" the whole store into the file; "ns_per_job" of the store should
// stay flat from size to size (time linear in the list).
#include "core/ApplicationSettings.h"
#include "core/Core.h"
#include "core/DSPSettings.h"
#include "core/ProcessingProfile.h"
#include "core/ResultFields.h"
#include "core/Session.h"
#include "engine/KelvaneEngine.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>

namespace
{
double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** A job as a scan leaves it: results on two channels, a profile copy shared by all. */
Job* makeScannedJob (int i, const std::shared_ptr<ProcessingProfile>& profile)
{
    auto* job = new Job();
    const auto path = "/media/takes/d" + juce::String (i / 1000) + "/take" + juce::String (i) + ".wav";
    job->fileLocations.inputFile = path;
    job->fileLocations.outputFile = "/media/out/take" + juce::String (i) + ".wav";
    job->jobName = "take" + juce::String (i) + ".wav";
    job->streamInfo.sampleRate = 44100.0;
    job->streamInfo.lengthInSamples = 44100;
    job->streamInfo.bitsPerSample = 16;
    job->streamInfo.wavMultiChannelMask = 3;
    job->streamInfo.formatName = "WAV";
    job->profile = profile;
    for (auto* r : { &job->inputResults, &job->outputResults })
    {
        r->resize (2);
        r->il = -23.0f - 0.001f * (float) i;
        r->msl = -20.0f;
        r->mml = -18.0f;
        r->lr = 4.5f;
    }
    job->analyzeBill = std::make_unique<AnalyzeBill>();
    job->analyzeBill->creationDate = 1700000000000 + i;
    job->analyzeBill->files.add ({ path, 1700000000000 });
    job->jobState = JobState::scanned;
    collectResultFields (*job);
    return job;
}

void BM_StoreJobList (benchmark::State& state)
{
    const int count = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto config = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("kelvane_session_bench_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    double textMs = 0.0, zipMs = 0.0, storeMs = 0.0, bytes = 0.0, zippedBytes = 0.0;
    for (auto _ : state)
    {
        auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { config, {} });
        engine->initialise();
        engine->restore();
        auto& core = engine->getCore();
        std::shared_ptr<ProcessingProfile> profile = ProcessingProfile::createCopy (*core.getDSPSettings().getCurrentProfile(), {});
        for (int i = 0; i < count; ++i)
            core.addJob (makeScannedJob (i, profile));

        {
            const double t0 = nowMs();
            juce::MemoryOutputStream text;
            text.preallocate ((size_t) count * 6000);
            ThreadedSessionStorer::writeJobsText (core.getJobsSnapshot(), text);
            const double t1 = nowMs();
            juce::MemoryOutputStream compressed;
            {
                juce::GZIPCompressorOutputStream zipped (compressed, 9);
                zipped.write (text.getData(), text.getDataSize());
            }
            const double t2 = nowMs();
            textMs = t1 - t0;
            zipMs = t2 - t1;
            bytes = (double) text.getDataSize();
            zippedBytes = (double) compressed.getDataSize();
        }

        const double t0 = nowMs();
        engine->shutdown();
        storeMs = nowMs() - t0;
        state.SetIterationTime (storeMs * 0.001);
        engine.reset();
        config.deleteRecursively();
    }
    state.counters["text_ms"] = textMs;
    state.counters["zip_ms"] = zipMs;
    state.counters["zipped_MB"] = zippedBytes / 1048576.0;
    state.counters["store_ms"] = storeMs;
    state.counters["ns_per_job"] = storeMs * 1e6 / count;
    state.counters["text_MB"] = bytes / 1048576.0;
}
BENCHMARK (BM_StoreJobList)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
} // namespace

BENCHMARK_MAIN();
