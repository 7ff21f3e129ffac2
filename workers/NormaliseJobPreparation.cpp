#include "workers/NormaliseJobPreparation.h"

#include "core/jobs/OutputPlacement.h"
#include "core/jobs/Job.h"
#include "chain/formats/AudioFileSink.h"
#include "chain/formats/AudioFileSource.h"
#include "workers/TemporaryFiles.h"

namespace
{
/** Builds the job's sink over its temporary files (job lock held); the old one goes to `previous`. */
juce::Result installSink (Job& job, std::unique_ptr<AbstractBlockConsumer>& previous)
{
    auto& locations = job.fileLocations;
    // Output i keeps the metadata of input file i and the kind of its samples.
    const auto inputs = getInputFilePaths (locations);
    auto keepInputTraits = [&job, &inputs] (AudioFileTarget& target, int i) {
        target.metadataSource = inputs[i];
        const juce::AudioFormatReader* reader = nullptr;
        if (auto* multi = dynamic_cast<MultiAudioFileSource*> (job.source.get()))
            reader = multi->getReaderAt (i);
        else if (auto* single = dynamic_cast<AudioFileSource*> (job.source.get()))
            reader = single->getReader();
        // Float samples are kept only at their 32-bit width: a decoder that delivers floats
        // for a stream of another width (Ogg Vorbis gives 16 bits) is written as integers
        // of that width, as WAV holds no float samples of it.
        if (reader != nullptr)
            target.floatingPoint = reader->usesFloatingPointData && reader->bitsPerSample == 32;
    };

    const auto& temps = locations.temporaryOutputFiles;
    std::unique_ptr<AudioFileSink> newSink;
    if (temps.size() == 1)
    {
        std::unique_ptr<AudioFileTarget> target;
        createWavOutputTarget (target, temps.getReference (0), job.streamInfo);
        keepInputTraits (*target, 0);
        newSink = std::make_unique<AudioFileSink> (std::move (target));
    }
    else
    {
        auto multi = std::make_unique<MultiAudioFileSink>();
        auto monoInfo = job.streamInfo;
        monoInfo.wavMultiChannelMask = 1;
        for (int i = 0; i < temps.size(); ++i)
        {
            std::unique_ptr<AudioFileTarget> target;
            createWavOutputTarget (target, temps.getReference (i), monoInfo);
            keepInputTraits (*target, i);
            multi->addTarget (std::move (target));
        }
        newSink = std::move (multi);
    }

    previous = std::move (job.sink);
    job.sink = std::move (newSink);
    return juce::Result::ok();
}
} // namespace

juce::Result prepareNormaliseJob (Job& job)
{
    // The temporary files are made with the job unlocked, so that a hung disk holds up none
    // of its readers; they are given to the job only if it has none by then.
    int count = 1;
    bool needsFiles = false;
    {
        const juce::ScopedLock sl (job.lock);
        needsFiles = job.fileLocations.temporaryOutputFiles.isEmpty();
        count = juce::jmax (1, job.fileLocations.discriminators.size());
    }
    juce::Array<juce::File> made;
    if (needsFiles)
    {
        for (int i = 0; i < count; ++i)
        {
            juce::File f;
            if (auto r = TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, f); r.failed())
            {
                for (auto& m : made)
                    m.deleteFile();
                return r;
            }
            made.add (f);
        }
    }

    // The job's earlier sink, if any, is closed after the lock is given up.
    std::unique_ptr<AbstractBlockConsumer> previousSink;
    const auto result = [&] {
        const juce::ScopedLock sl (job.lock);
        auto& locations = job.fileLocations;
        if (! made.isEmpty() && locations.temporaryOutputFiles.isEmpty())
        {
            locations.temporaryOutputFiles = made;
            made.clear();
        }
        return installSink (job, previousSink);
    }();

    previousSink.reset();
    for (auto& unused : made)
        unused.deleteFile();
    return result;
}

