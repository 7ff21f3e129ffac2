/*
 * Builds the output sink of a normalise job while holding the job's lock. It makes one exclusive
 * temporary file per discriminator, or one when there are none, only if none were made earlier;
 * later calls reuse them. A single file gets an AudioFileSink with the job's stream info
 * unchanged. Several files get a MultiAudioFileSink with one mono target each.
 */
#include "pipeline/NormaliseJobPreparation.h"

#include "core/IOProvider.h"
#include "core/Job.h"
#include "pipeline/AudioFileSink.h"
#include "pipeline/TemporaryFiles.h"

juce::Result prepareNormaliseJob (Job& job)
{
    const juce::ScopedLock sl (job.lock);
    auto& locations = job.fileLocations;

    if (locations.temporaryOutputFiles.isEmpty())
    {
        // Zero discriminators still yield one file.
        const int count = juce::jmax (1, locations.discriminators.size());
        juce::Array<juce::File> made;
        for (int i = 0; i < count; ++i)
        {
            juce::File f;
            if (auto r = TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, f); r.failed())
            {
                // Files made during this call are deleted on failure, and the job's file list is
                // left untouched.
                for (auto& m : made)
                    m.deleteFile();
                return r;
            }
            made.add (f);
        }
        locations.temporaryOutputFiles = made;
    }

    const auto& temps = locations.temporaryOutputFiles;
    std::unique_ptr<AudioFileSink> newSink;
    if (temps.size() == 1)
    {
        std::unique_ptr<AudioFileTarget> target;
        createWavOutputTarget (target, temps.getReference (0), job.streamInfo);
        newSink = std::make_unique<AudioFileSink> (std::move (target));
    }
    else
    {
        auto multi = std::make_unique<MultiAudioFileSink>();
        auto monoInfo = job.streamInfo;
        // Mask 1 makes each per-channel target a mono file.
        monoInfo.wavMultiChannelMask = 1;
        for (auto& f : temps)
        {
            std::unique_ptr<AudioFileTarget> target;
            createWavOutputTarget (target, f, monoInfo);
            multi->addTarget (std::move (target));
        }
        newSink = std::move (multi);
    }

    job.sink = std::move (newSink);
    return juce::Result::ok();
}
