// The stored job list written at quit: 1,000 to 100,000 measured jobs (each with its profile
// copy, both result records and its record of analysed files), as the application's last
// store writes them into the settings. "text_ms" is the job list's text alone, "zip_ms" its
// compression as the settings file compresses it, "store_ms" the whole store into the file; "ns_per_job" of the store should
// stay flat from size to size (time linear in the list).
//
// BM_QuitAndStartAgain: the quit as Ctrl+Q runs it with 100,000 and 1,000,000 listed jobs,
// then the next start. "quit_ms" is the engine's shutdown (the store included), "teardown_ms"
// the engine's deletion after it (the core and its jobs), "text_bytes_per_job" what the list
// takes per stored job, "stored_jobs" how many the file holds, "start_ms" the next start's
// restore, and "settings_intact" 1 when that start found the administrator lock, the profile
// and the folder again and set nothing aside as damaged.
#include "core/settings/ApplicationSettings.h"
#include "core/Core.h"
#include "core/settings/DSPSettings.h"
#include "core/settings/ProcessingProfile.h"
#include "core/jobs/ResultFields.h"
#include "core/jobs/Session.h"
#include "engine/KelvaneEngine.h"
#include "tests/support/StoredJobList.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>

namespace
{
using namespace kelvane::test;

double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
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
            core.getJobList().addJob (makeScannedJob (i, profile));

        {
            const double t0 = nowMs();
            juce::MemoryOutputStream text;
            text.preallocate ((size_t) count * 1200);
            ThreadedSessionStorer::writeJobsText (core.getJobList().getJobsSnapshot(), text);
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

/** The stored job list's size in the settings file: its jobs and its bytes. */
std::pair<int, double> storedList (const juce::File& settingsFile)
{
    juce::FileInputStream raw (settingsFile);
    char magic[4] {};
    if (raw.failedToOpen() || raw.read (magic, 4) != 4)
        return { -1, 0.0 };
    juce::GZIPDecompressorInputStream in (&raw, false, juce::GZIPDecompressorInputStream::zlibFormat);
    std::vector<char> buffer (1 << 20);
    const std::string from = "<Session>", to = "</Session>", jobEnd = "</job";
    std::string carry;
    bool inside = false;
    int jobs = 0;
    double bytes = 0.0;
    for (;;)
    {
        const int n = in.read (buffer.data(), (int) buffer.size());
        if (n <= 0)
            break;
        carry.append (buffer.data(), (size_t) n);
        size_t at = 0;
        if (! inside)
        {
            at = carry.find (from);
            if (at == std::string::npos)
            {
                carry.erase (0, carry.size() > 16 ? carry.size() - 16 : 0);
                continue;
            }
            inside = true;
            at += from.size();
        }
        const auto end = carry.find (to, at);
        const auto upTo = end == std::string::npos ? carry.size() - std::min (carry.size(), (size_t) 16) : end;
        for (auto j = carry.find (jobEnd, at); j != std::string::npos && j < upTo; j = carry.find (jobEnd, j + 1))
            ++jobs;
        bytes += (double) (upTo - at);
        carry.erase (0, upTo);
        if (end != std::string::npos)
            break;
    }
    return { jobs, bytes };
}

void BM_QuitAndStartAgain (benchmark::State& state)
{
    const int count = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("kelvane_quit_bench_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto config = base.getChildFile ("config"), out = base.getChildFile ("out");
    double quitMs = 0.0, teardownMs = 0.0, startMs = 0.0, intact = 0.0;
    std::pair<int, double> stored;
    for (auto _ : state)
    {
        IOProvider::resetToDefaults();
        juce::File settingsFile;
        {
            PeerModule peer;
            auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { config, {} });
            engine->initialise();
            engine->addInterfaceModule (peer);
            engine->restore();
            settingsFile = engine->getSettings().getSettingsFile();
            auto& core = engine->getCore();
            auto& dsp = core.getDSPSettings();
            std::unique_ptr<ProcessingProfile> own = ProcessingProfile::createCopy (*dsp.getProfileAt (0), "Night programme");
            dsp.addProfile (own, false, false);
            engine->getIOProvider().setOutputDir (out);
            peer.lock.enabled = "1";
            engine->store();
            std::shared_ptr<ProcessingProfile> profile = ProcessingProfile::createCopy (*dsp.getCurrentProfile(), {});
            for (int i = 0; i < count; ++i)
                core.getJobList().addJob (makeScannedJob (i, profile));

            const double t0 = nowMs();
            engine->shutdown();
            const double t1 = nowMs();
            engine.reset();
            const double t2 = nowMs();
            quitMs = t1 - t0;
            teardownMs = t2 - t1;
            state.SetIterationTime ((t2 - t0) * 0.001);
        }
        stored = storedList (settingsFile);

        IOProvider::resetToDefaults();
        {
            PeerModule peer;
            KelvaneEngine next ({ config, {} });
            next.initialise();
            next.addInterfaceModule (peer);
            const double t0 = nowMs();
            const bool restored = next.restore();
            startMs = nowMs() - t0;
            const auto damaged = settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.damaged-*");
            intact = restored && damaged.isEmpty() && peer.lock.enabled == "1" && IOProvider::getOutputDir() == out
                             && next.getCore().getDSPSettings().getProfile ("Night programme") != nullptr
                         ? 1.0
                         : 0.0;
            next.shutdown();
        }
        IOProvider::resetToDefaults();
        base.deleteRecursively();
    }
    state.counters["quit_ms"] = quitMs;
    state.counters["teardown_ms"] = teardownMs;
    state.counters["stored_jobs"] = stored.first;
    state.counters["text_bytes_per_job"] = stored.first > 0 ? stored.second / stored.first : 0.0;
    state.counters["start_ms"] = startMs;
    state.counters["settings_intact"] = intact;
}
BENCHMARK (BM_QuitAndStartAgain)->Arg (100000)->Arg (1000000)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
} // namespace

BENCHMARK_MAIN();
