#include "workers/ScanPass.h"

#include <algorithm>

#include "core/jobs/Job.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "chain/formats/AudioFileSource.h"
#include "workers/JobRun.h"
#include "workers/ProfileNumbers.h"
#include "workers/WorkerChain.h"

ScanPass::ScanPass (JobRun& r, WorkerChain& c)
    : run (r)
    , chain (c)
{
}

void ScanPass::measure()
{
    auto& job = run.job();
    run.startTime = juce::Time::currentTimeMillis();

    StreamInfo info = run.streamInfo();
    const int mask = info.wavMultiChannelMask;
    const int numChannels = StreamInfo::numChannelsForMask (mask);

    ProfileNumbers p;
    readProfileNumbers (job, false, p);

    chain.buildScan (job.source.get(), mask);
    chain.applyGatesAndThreshold (job);

    info.position = 0;
    chain.chainEnd->prepare (info);

    {
        const juce::ScopedLock sl (job.lock);
        job.inputResults.resize (numChannels);
    }
    job.jobState = JobState::scanning;
    run.refreshResultFields (true);

    auto& buffer = chain.blockBuffer;
    buffer.setSize (numChannels, info.maxBlockSize, false, false, true);
    buffer.clear();

    auto* fileSource = findFileSource (chain.chainEnd);
    juce::int64 position = fileSource != nullptr ? fileSource->getReadPosition() : 0;
    const juce::int64 length = info.lengthInSamples;

    // Moves the meter's results of the block it examined last into the job's input side.
    auto collectPeaks = [this, &job, numChannels] {
        const juce::ScopedLock sl (job.lock);
        auto& res = job.inputResults;
        chain.truePeakMeter.forEachOvershoot ([&res] (int c, float value, double pos) {
            res.addOverShot (c, { value, pos });
        });
        chain.copyPeaksAndLoudness (res, numChannels);
    };

    int emptyPulls = 0;
    while (chain.chainEnd->hasMoreData() && ! run.stopRequested())
    {
        // The mixer adds into the block, so every block starts from silence.
        buffer.clear();
        juce::AudioSourceChannelInfo block (&buffer, 0, info.maxBlockSize);
        run.reach (JobStep::read);
        chain.chainEnd->process (block);

        collectPeaks();

        const int frames = juce::jmax (0, block.numSamples);
        emptyPulls = frames > 0 ? 0 : emptyPulls + 1;
        if (emptyPulls > WorkerChain::maxEmptyPulls)
        {
            run.fail ("Reading the input file stalled");
            break;
        }

        position += frames;
        job.inputProgress = length > 0 ? (float) ((double) position / (double) length) : 0.0f;
        run.refreshResultFields (false);
    }

    // Damage in the input's stream: it was read up to the damage, and what was measured is
    // not the file.
    run.failIfInputEndedEarly (fileSource);

    chain.chainEnd->release();
    // The release examined the detector's last samples (held back by its latency) and
    // refreshed the loudness values: only now are peaks, overshoots and loudness complete.
    collectPeaks();

    // Maximum true peak without the LFE channel.
    const int lfe = WorkerChain::lfeOrdinal (mask);
    float largest = 0.0f;
    {
        const juce::ScopedLock sl (job.lock);
        const auto& peaks = job.inputResults.maxTruePeakPerChannel;
        for (int c = 0; c < numChannels; ++c)
            if (c != lfe && c < peaks.size())
                largest = std::max (largest, peaks.getReference (c).val);
    }
    const float measuredPeak = Levels::toDb (largest); // -inf without any channel

    job.normalizeGain = decideGain (p, chain.loudnessMeter.integratedLoudness, measuredPeak, chain);

    if (! run.hasFailed() && ! run.stopRequested())
        run.inputsUnchanged();

    if (! run.stopRequested() && ! run.hasFailed())
        run.settleState (JobState::scanned);
    else
        run.refreshResultFields (true);
}

float ScanPass::decideGain (const ProfileNumbers& p, float measured, float measuredPeak, const WorkerChain& chain)
{
    auto* normalizer = chain.loudnessMeter.getNormalizer();
    auto gainFor = [normalizer] (float target) { return normalizer != nullptr ? normalizer->getGainForTargetLoudness (target) : 1.0f; };
    const auto window = p.window();

    if (! p.truePeakActiveOnNormalising)
        return window.contains (measured) ? 1.0f : gainFor (p.targetLoudness);

    if (window.contains (measured) && p.maxTruePeak >= measuredPeak)
        return 1.0f;

    const float headroom = p.maxTruePeak - measuredPeak;
    const float allowed = measured + headroom;
    if (allowed >= window.lo() && p.targetLoudness - measured > headroom && allowed < window.hi())
        return gainFor (allowed);
    return gainFor (p.targetLoudness);
}
