#include "core/run/JobStart.h"

#include "core/import/AudioFileCheck.h"
#include "core/ExceptionText.h"
#include "core/jobs/ResultFields.h"
#include "chain/formats/AudioFileSource.h"

#include <vector>

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

/** Opens one input file for processing; null, with the reason, when it cannot be read as
    audio. `opened` tells which file it opened. */
std::unique_ptr<juce::AudioFormatReader> openInputForProcessing (const juce::File& file, juce::String& reason,
                                                                 Job::OpenedInput& opened)
{
    auto check = checkInputAudioFile (file);
    opened = { file.getFullPathName(), check.opened };
    if (check.error.getErrorCode() != 0 || check.error.file != juce::File())
    {
        // A file that could not be opened for want of descriptors is not a bad file: the
        // reader's refusal would otherwise read as an unsupported format.
        auto why = file.existsAsFile() ? describeDescriptorShortage (file) : juce::String();
        // What the check found, where it says ("the FLAC stream is damaged at 0:10.2").
        if (why.isEmpty() && file.existsAsFile())
            why = check.error.detail;
        if (why.isEmpty())
            why = ! file.existsAsFile() ? ImportError (7, file).getErrorMessage()
                                        : ImportError (check.error.getErrorCode() != 0 ? check.error.getErrorCode() : 3, file).getErrorMessage();
        reason = "The input file " + file.getFullPathName() + " cannot be read when its job starts: " + why;
        return {};
    }
    return std::move (check.reader);
}

/** Why a member's stream cannot be a channel of its group (one channel, the group's rate
    and length), or empty when it can. */
juce::String describeMisfit (const juce::AudioFormatReader& member, const Job& job)
{
    StreamInfo group;
    {
        const juce::ScopedLock jl (job.lock);
        group = job.streamInfo;
    }
    if (member.numChannels != 1)
        return juce::String (member.numChannels) + " channels, where each member holds one";
    if (member.sampleRate != group.sampleRate)
        return "a sample rate of " + juce::String (member.sampleRate) + " Hz, where the group's is " + juce::String (group.sampleRate) + " Hz";
    if (member.lengthInSamples != group.lengthInSamples)
        return juce::String (member.lengthInSamples) + " sample frames, where the group's members hold " + juce::String (group.lengthInSamples);
    return {};
}
} // namespace
juce::Result JobStart::prepare (Job& job, WorkerPool& workerPool)
{
    juce::Array<juce::File> inputs;
    bool grouped;
    {
        const juce::ScopedLock jl (job.lock);
        inputs = getInputFilePaths (job.fileLocations);
        grouped = ! job.fileLocations.discriminators.isEmpty();
    }

    std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
    juce::Array<Job::OpenedInput> opened;
    juce::String reason = inputs.isEmpty() ? juce::String ("The job has no input file") : juce::String();
    for (auto& f : inputs)
    {
        Job::OpenedInput input;
        auto reader = openInputForProcessing (f, reason, input);
        opened.add (input);
        if (reader == nullptr)
            break;
        // A member that joined its group refused at import is judged here, once it reads.
        if (grouped)
            if (const auto misfit = describeMisfit (*reader, job); misfit.isNotEmpty())
            {
                reason = "The input file " + f.getFullPathName() + " cannot be read when its job starts: it does not fit its group: " + misfit;
                break;
            }
        readers.push_back (std::move (reader));
    }
    const bool allRead = reason.isEmpty();

    std::unique_ptr<AbstractBlockProducer> source;
    if (allRead)
    {
        if (grouped)
        {
            auto multi = std::make_unique<MultiAudioFileSource>();
            for (size_t i = 0; i < readers.size(); ++i)
                multi->addReader ((int) i, std::move (readers[i]));
            source = std::move (multi);
        }
        else
        {
            source = std::make_unique<AudioFileSource> (std::move (readers.front()));
        }
    }

    {
        std::unique_ptr<AbstractBlockProducer> previous; // closed after the lock: a hung disk holds up no reader
        const juce::ScopedLock jl (job.lock);
        previous = std::move (job.source);
        job.source = std::move (source);
        job.openedInputs = std::move (opened);
    }
    collectResultFields (job);

    if (! allRead)
        return juce::Result::fail (reason);

    if (job.normalise.load())
        if (auto r = workerPool.prepareNormaliseJob (job); r.failed())
            return juce::Result::fail ("No output can be prepared for the job: " + r.getErrorMessage());

    return juce::Result::ok();
}

void JobStart::closeAfterFailedStart (Job& job)
{
    job.sink.reset();
    {
        // Closed with the job unlocked: a hung disk must not hold up its readers.
        std::unique_ptr<AbstractBlockProducer> closing;
        {
            const juce::ScopedLock jl (job.lock);
            closing = std::move (job.source);
        }
    }
}

void JobStart::settleFinished (Job& jobRef)
{
    auto* job = &jobRef;
    job->sink.reset(); // closes the temporary output files
    {
        // The input files are closed too: a finished job keeps no descriptor or reader
        // buffer. A job that runs again opens them anew when it starts.
        std::unique_ptr<AbstractBlockProducer> closing; // closed after the lock: a hung disk holds up no reader
        const juce::ScopedLock jl (job->lock);
        closing = std::move (job->source);
        // The overshoot lists reserve room for measuring; what was found is all a
        // finished job keeps (a few kilobytes per job in a list of 100,000).
        for (auto* results : { &job->inputResults, &job->outputResults })
            for (auto& list : results->overShotsPerChannel)
                list->minimiseStorageOverheads();
    }

    // A stopped job is reset for the next run, by the rule of the run it was started in
    // (the mode may have been switched since). A failed one keeps what it measured and
    // why it failed.
    const int state = job->jobState.load();
    if ((state & JobState::aborted) != 0 && ! job->errorsOccured.load())
    {
        if (job->normalise.load())
        {
            if ((state & JobState::scanning) != 0)
                job->jobState = JobState::notProcessed;
            else if ((state & JobState::scanned) != 0)
                job->jobState = JobState::scanned;

            resetJobResults (*job, true);

            if ((state & (JobState::scanning | JobState::scanned)) != 0)
                job->lastUpdateTime = nowMs();
        }
        else
        {
            job->jobState = JobState::notProcessed;
            resetJobResults (*job, false);
            {
                const juce::ScopedLock jl (job->lock);
                job->analyzeBill.reset();
            }
            job->lastUpdateTime = nowMs();
        }
    }
}

void JobStart::failOnException (Job& job, const char* during) noexcept
{
    try
    {
        markJobFailed (job, describeCurrentException (during));
    }
    catch (...)
    {
        job.errorsOccured = true; // no words could be had for it: it fails all the same
    }
    job.hasSuccessfullyBeenNormalized = false;
    job.jobState = (job.jobState.load() & ~(JobState::scanning | JobState::normalised | JobState::normalising | JobState::writingReport))
        | JobState::aborted;
    job.lastUpdateTime = nowMs();
}
