#include "workers/NormaliseJobPreparation.h"

#include "core/IOProvider.h"
#include "core/Job.h"
#include "chain/AudioFileSink.h"
#include "chain/AudioFileSource.h"
#include "workers/TemporaryFiles.h"

juce::Result prepareNormaliseJob (Job& job)
{
    const juce::ScopedLock sl (job.lock);
    auto& locations = job.fileLocations;

    if (locations.temporaryOutputFiles.isEmpty())
    {
        const int count = juce::jmax (1, locations.discriminators.size());
        juce::Array<juce::File> made;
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
        locations.temporaryOutputFiles = made;
    }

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

    job.sink = std::move (newSink);
    return juce::Result::ok();
}
