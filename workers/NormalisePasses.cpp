#include "workers/NormalisePasses.h"

#include <algorithm>
#include <cmath>

#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "chain/formats/AudioFileSink.h"
#include "chain/formats/AudioFileSource.h"
#include "workers/JobRun.h"
#include "workers/ProfileNumbers.h"
#include "workers/WorkerChain.h"

namespace
{
constexpr int maxPasses = 10;
constexpr int passBlockSize = 4096;
// The passes predict a limiter's input peak from the 4x reading of the scan, which can lie
// below the peak between samples (about 0.5 dB for content near the top of the band, 0.7 dB
// for broadband clipped material). A limiter stays in unless the prediction clears the
// maximum by this margin; where nothing reaches its threshold it changes no sample.
constexpr float limiterBypassMarginDb = 1.5f;

/** "-23.0 LUFS": a level as the reasons give it. */
juce::String decibels (float value, const char* unit)
{
    return juce::String (value, 1) + " " + unit;
}

/** Why an input's loudest moment lies below the quantisation floor of its samples. */
juce::String whyBelowTheFloor (const StreamInfo& info, float maxMomentary, float floorDb)
{
    constexpr double blockSeconds = 0.4; // the momentary loudness's window
    if ((double) info.lengthInSamples < blockSeconds * info.sampleRate)
        return "it lasts less than the 400 ms its loudness is measured over";
    return "its loudest moment (" + decibels (maxMomentary, "LUFS") + ") lies below the quantisation floor of its samples ("
         + decibels (floorDb, "dB") + ")";
}
} // namespace

NormalisePasses::NormalisePasses (JobRun& r, WorkerChain& c)
    : run (r)
    , chain (c)
{
}

bool NormalisePasses::buildChain()
{
    auto& job = run.job();
    if (getResultFieldAsInt1012 (job) != 0)
    {
        {
            const juce::ScopedLock sl (job.lock);
            juce::XmlElement xml ("ResultHolder");
            job.inputResults.writeToXml (xml);
            job.outputResults.clear();
            job.outputResults.readFromXml (xml);
        }
        job.outputProgress = 1.0f;
        run.refreshResultFields (true);
        return false;
    }

    if (run.startTime == 0)
        run.startTime = juce::Time::currentTimeMillis();

    job.hasSuccessfullyBeenNormalized = false;
    job.jobState = JobState::scanned | JobState::normalising;
    job.lastUpdateTime = juce::Time::currentTimeMillis();

    StreamInfo info = run.streamInfo();
    const int mask = info.wavMultiChannelMask;

    chain.buildNormalise (job.source.get(), mask);

    ProfileNumbers p;
    readProfileNumbers (job, true, p);
    chain.setLimiters (p);
    chain.applyGatesAndThreshold (job);

    chain.sink = job.sink.get();
    if (chain.sink == nullptr)
    {
        run.fail ("No output could be prepared for the job");
        return false;
    }

    chain.setWrittenWidths (*chain.sink, mask, info.bitsPerSample);

    if (! preroll (chain.chainEnd, chain.sink, 0.0f, info))
    {
        run.fail ("The normalise pass found no input file to read");
        return false;
    }

    const juce::ScopedLock sl (job.lock);
    job.outputResults.resize (info.getNumChannels());
    return true;
}

void NormalisePasses::normalise()
{
    auto& job = run.job();
    auto finish = [this] {
        if (! run.stopRequested() && ! run.hasFailed())
            run.settleState (JobState::scanned | JobState::normalised);
        else
            run.refreshResultFields (true);
    };

    if (! buildChain())
        return finish();

    StreamInfo info = run.streamInfo();
    info.position = 0;
    const int numChannels = info.getNumChannels();
    const int bufferFrames = juce::jmax (info.maxBlockSize, passBlockSize);
    auto& buffer = chain.blockBuffer;
    buffer.setSize (numChannels, bufferFrames, false, false, true);
    buffer.clear();

    // Quantisation floor of the input's sample width.
    const float floorDb = -20.0f * std::log10 (std::pow (2.0f, (float) juce::jmin (info.bitsPerSample, 24)));
    float maxMomentary;
    {
        const juce::ScopedLock sl (job.lock);
        maxMomentary = job.inputResults.mml;
    }
    if (floorDb > maxMomentary)
    {
        job.hasSuccessfullyBeenNormalized = false;
        run.fail ("The input cannot be normalised: " + whyBelowTheFloor (info, maxMomentary, floorDb));
        return finish();
    }

    ProfileNumbers p;
    readProfileNumbers (job, true, p);
    const auto window = p.window();
    // A maximum that is not active asks for loudness only: no limiting, and no test of the
    // output's peak (which the results still show).
    const bool limiterInUse = p.useLimiter != 0.0f && p.truePeakActiveOnNormalising;
    const float roundedTarget = Levels::roundToTenth (p.maxTruePeak);
    const int lfe = WorkerChain::lfeOrdinal (info.wavMultiChannelMask);
    auto* sinkWithResult = dynamic_cast<AudioFileSink*> (chain.sink);

    // Input peaks: all channels but the LFE, and the LFE alone (every channel when the
    // stream is nothing but an LFE channel). The passes only scale them by their gain.
    float mainPeak = 0.0f, lfePeak = 0.0f;
    {
        const bool onlyLfe = channelIndicesWithoutLfe (info.wavMultiChannelMask).isEmpty();
        const juce::ScopedLock sl (job.lock);
        const auto& peaks = job.inputResults.maxTruePeakPerChannel;
        for (int c = 0; c < peaks.size(); ++c)
        {
            const float v = peaks.getReference (c).val;
            if (c != lfe)
                mainPeak = std::max (mainPeak, v);
            if (c == lfe || onlyLfe)
                lfePeak = std::max (lfePeak, v);
        }
    }

    // What the last pass's output read: a refusal after the last pass names it (the next
    // pass's preparation empties the job's output results).
    float lastLoudness = 0.0f, lastPeak = 0.0f;

    for (int pass = 0;;)
    {
        job.passIndex = pass;
        const float g = job.normalizeGain.load();

        // Predicted peaks after the gain.
        const float predictedMain = Levels::toDb (g * mainPeak);
        const float predictedLfe = Levels::toDb (g * lfePeak);

        if (limiterInUse && predictedLfe >= p.maxTruePeak)
        {
            job.hasSuccessfullyBeenNormalized = false;
            run.fail ("The input cannot be normalised: the gain the target asks for (" + decibels (Levels::toDb (g), "dB")
                      + ") takes the LFE channel's true peak to " + decibels (predictedLfe, "dBTP") + ", above the maximum of "
                      + decibels (p.maxTruePeak, "dBTP"));
            break;
        }

        chain.amplifier.gain = g;
        chain.mainLimiter.bypass = ! limiterInUse || predictedMain <= p.maxTruePeak - limiterBypassMarginDb;
        chain.lfeLimiter.bypass = ! limiterInUse || predictedLfe <= p.maxTruePeak - limiterBypassMarginDb;

        auto* chainEnd = chain.chainEnd;
        auto* sink = chain.sink;
        chainEnd->prepare (info);
        sink->prepare (info);

        auto* fileSource = findFileSource (chainEnd);
        juce::int64 position = fileSource != nullptr ? fileSource->getReadPosition() : 0;

        auto collectOutput = [this, &job, numChannels] {
            const juce::ScopedLock sl (job.lock);
            chain.copyPeaksAndLoudness (job.outputResults, numChannels);
        };

        int emptyPulls = 0;
        while (chainEnd->hasMoreData() && ! run.stopRequested())
        {
            juce::AudioSourceChannelInfo block (&buffer, 0, passBlockSize);
            block.clearActiveBufferRegion();
            run.reach (JobStep::read);
            chainEnd->process (block);
            run.reach (JobStep::write);
            sink->consume (block);

            const int frames = juce::jmax (0, block.numSamples);
            const juce::int64 length = info.lengthInSamples;
            position += frames;
            job.outputProgress = length > 0 ? (float) ((double) position / (double) length) : 0.0f;
            collectOutput();
            run.refreshResultFields (false);

            // The limiter's latency may hold back the first blocks; only a long run of
            // empty blocks means the source is stuck.
            emptyPulls = frames > 0 ? 0 : emptyPulls + 1;
            if (emptyPulls > WorkerChain::maxEmptyPulls + 64)
            {
                run.fail ("Reading the input file stalled");
                break;
            }
            if (sinkWithResult != nullptr && sinkWithResult->hasFailed())
                break; // a full disk: nothing more to gain from this pass
        }

        // Damage in the input's stream: the output would not be the file's audio.
        run.failIfInputEndedEarly (fileSource);

        chainEnd->release();
        sink->release();
        // The release flushed the meters: the output peaks and loudness are now complete.
        collectOutput();
        run.refreshResultFields (true);

        if (sinkWithResult != nullptr && sinkWithResult->hasFailed())
            run.fail (sinkWithResult->getResult().getErrorMessage());
        if (run.hasFailed() || run.stopRequested() || ! run.inputsUnchanged())
            break;

        float outputPeak = 0.0f, outputLoudness;
        {
            const juce::ScopedLock sl (job.lock);
            for (auto& pk : job.outputResults.maxTruePeakPerChannel)
                outputPeak = std::max (outputPeak, pk.val);
            outputLoudness = job.outputResults.il;
        }
        lastLoudness = outputLoudness;
        lastPeak = outputPeak;

        const bool peakHolds = ! p.truePeakActiveOnNormalising || Levels::roundToTenth (Levels::toDb (outputPeak)) <= roundedTarget;
        if (peakHolds && window.contains (outputLoudness))
        {
            job.hasSuccessfullyBeenNormalized = true;
        }
        else
        {
            auto* normalizer = chain.loudnessMeter.getNormalizer();
            job.normalizeGain = g * (normalizer != nullptr ? normalizer->getGainForTargetLoudness (p.targetLoudness) : 1.0f);
            const bool again = buildChain();
            ++pass;
            if (! again)
                break;
        }

        // Limited: the main limiter was in and lowered the gain somewhere.
        job.limiterHasBeenUsed = ! chain.mainLimiter.bypass && chain.mainLimiter.getLimiter().hasReducedGain();

        if (job.hasSuccessfullyBeenNormalized.load())
            break;
        if (pass > maxPasses - 1)
        {
            // The target cannot be met within the maximum (a target above what the limiter
            // lets through, say): no output, and the job says so.
            run.fail ("The input cannot be normalised to " + decibels (p.targetLoudness, "LUFS") + " (within "
                      + decibels (p.loudnessTolerance, "LU") + ")" + (p.truePeakActiveOnNormalising ? " with its true peak at most " + decibels (p.maxTruePeak, "dBTP") : juce::String())
                      + ": after " + juce::String (maxPasses) + " passes the output reads " + decibels (lastLoudness, "LUFS")
                      + " with its true peak at " + decibels (Levels::toDb (lastPeak), "dBTP"));
            break;
        }
    }

    finish();
}
