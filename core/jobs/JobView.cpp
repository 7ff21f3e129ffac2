/*
 * Copies a Job into plain values for code outside the core. fillView reads the atomic fields in a
 * fixed order, change count first and state before the locked fields. It takes the locked fields
 * through a callback: either fillLockedFields under the job's lock, or copyLockedFields from the
 * job's published copy. makeJobView uses the published copy once the job has a valid identifier,
 * so a listed job is read without its lock. makeJobSnapshot always takes the lock, and adds a
 * profile copy and deep copies of both result records. Views of a listed job see a change to its
 * locked fields only after a publish, such as publishJobFields, has run.
 */
#include "core/jobs/JobView.h"

#include "core/files/AudioFileLocationSet.h"
#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"

// Reads the fields a worker writes under the job's lock, so the caller holds that lock or is the
// only thread that sees the job. The true peaks are appended, not replaced: peaks already in v
// stay in front of them.
void fillLockedJobFields (const Job& job, JobView& v)
{
    const auto& locations = job.fileLocations;
    v.failureReason = job.failureReason;
    v.inputNote = job.inputNote;
    v.jobName = job.jobName;
    v.inputFile = locations.inputFile;
    v.outputFile = locations.outputFile;
    v.discriminators = locations.discriminators;
    v.inputFiles = getInputFilePaths (locations);
    v.outputFiles = getOutputFilePaths (locations);
    v.inputReportFile = job.reportFiles.inputFile;
    v.outputReportFile = job.reportFiles.outputFile;

    const auto& info = job.streamInfo;
    v.sampleRate = info.sampleRate;
    v.lengthInSamples = info.lengthInSamples;
    v.bitsPerSample = info.bitsPerSample;
    v.channelMask = info.wavMultiChannelMask;
    v.multiMonoStream = info.multiMonoStream;
    v.formatName = info.formatName;

    // A job without a profile copy, as before its first start, gets an empty name.
    v.profileName = job.profile != nullptr ? job.profile->name : juce::String();
    v.resultFields = job.resultFields;
    v.inputResultChannels = job.inputResults.numChannels;
    v.outputResultChannels = job.outputResults.numChannels;
    for (auto& p : job.inputResults.maxTruePeakPerChannel)
        v.inputTruePeaks.add (p.val);
    for (auto& p : job.outputResults.maxTruePeakPerChannel)
        v.outputTruePeaks.add (p.val);
}

namespace
{
void fillLockedFields (const Job& job, JobView& v)
{
    fillLockedJobFields (job, v);
}

/** The locked fields of the view, from the job's published copy. */
void copyLockedFields (const JobView& published, JobView& v)
{
    // Field by field rather than assigning the whole view, so the atomic fields fillView has
    // already read, the change count and state among them, are not overwritten by older published
    // values.
    v.failureReason = published.failureReason;
    v.inputNote = published.inputNote;
    v.jobName = published.jobName;
    v.inputFile = published.inputFile;
    v.outputFile = published.outputFile;
    v.discriminators = published.discriminators;
    v.inputFiles = published.inputFiles;
    v.outputFiles = published.outputFiles;
    v.inputReportFile = published.inputReportFile;
    v.outputReportFile = published.outputReportFile;
    v.sampleRate = published.sampleRate;
    v.lengthInSamples = published.lengthInSamples;
    v.bitsPerSample = published.bitsPerSample;
    v.channelMask = published.channelMask;
    v.multiMonoStream = published.multiMonoStream;
    v.formatName = published.formatName;
    v.profileName = published.profileName;
    v.resultFields = published.resultFields;
    v.inputResultChannels = published.inputResultChannels;
    v.outputResultChannels = published.outputResultChannels;
    v.inputTruePeaks = published.inputTruePeaks;
    v.outputTruePeaks = published.outputTruePeaks;
}

/** The view's fields, the locked ones from `fillLocked` (the job's lock, or its published copy). */
template <typename FillLocked>
void fillView (const Job& job, JobView& v, FillLocked&& fillLocked)
{
    // The change count first: writers stamp after their change, so a change this view
    // misses moves the count past the one kept here, and the holder of the view reads again.
    v.changeCount = job.lastUpdateTime.getChangeCount();
    v.lastUpdateTime = job.lastUpdateTime.load();
    v.identifier = job.identifier;
    v.addedTime = job.addedTime;
    v.serial = job.serial;
    v.processingOrder = job.rowIndex.load();
    v.normalise = job.normalise.load();
    v.inProcess = job.inProcess.load();
    v.inputAvailable = job.inputAvailable.load();
    v.isWatchfolderJob = job.isWatchfolderJob.load();
    v.inputProgress = job.inputProgress.load();
    v.outputProgress = job.outputProgress.load();
    v.passIndex = job.passIndex.load();
    v.processingDurationInSec = job.processingDurationInSec.load();
    v.normalizeGain = job.normalizeGain.load();

    // The state before the fields it describes: a worker publishes the fields first and then
    // stores the state, so a view that shows the new state shows the fields made for it (or
    // newer ones), never the ones before.
    v.jobState = job.jobState.load();
    fillLocked();
    v.errorsOccured = job.errorsOccured.load();
    v.hasSuccessfullyBeenNormalized = job.hasSuccessfullyBeenNormalized.load();
    v.limiterHasBeenUsed = job.limiterHasBeenUsed.load();
}
} // namespace

JobSortKey makeViewSortKey (const JobSortOrder& order, const JobView& v)
{
    // Only one member is set: the name for key 3, the number for keys 1, 2, 4 and 5. For any other
    // key both stay at their defaults, so every job compares equal. Example: key 2 with 96000
    // samples at 48000 Hz gives a number of 2.0.
    JobSortKey key;
    switch (order.key)
    {
        case 1: key.number = (double) v.addedTime; break;
        case 2: key.number = v.getDurationInSeconds(); break;
        case 3: key.name = v.jobName; break;
        // The state bits sort as a number: scanned and normalised together (24) sort after scanned
        // alone (8).
        case 4: key.number = v.jobState; break;
        case 5: key.number = v.processingOrder; break;
        default: break;
    }
    return key;
}

//==============================================================================
int JobView::getNumChannels() const noexcept
{
    return StreamInfo::numChannelsForMask (channelMask);
}

double JobView::getDurationInSeconds() const noexcept
{
    // Without a positive rate the duration is 0 and no division happens. For example, 441000
    // samples at 44100 Hz give 10 s.
    return sampleRate > 0.0 ? (double) lengthInSamples / sampleRate : 0.0;
}

juce::var JobView::getResultField (int key) const
{
    // Looks the field up by the id of its key; a missing field gives a void var.
    if (auto* v = resultFields.getVarPointer (ResultField::id (key)))
        return *v;
    return {};
}

bool JobView::isDone() const noexcept
{
    // The run kind picks the bit: a normalise job that has only the scanned bit (8) is not done,
    // while one with the normalised bit (16) is.
    return normalise ? (jobState & JobState::normalised) != 0 : (jobState & JobState::scanned) != 0;
}

//==============================================================================
void publishJobFields (Job& job)
{
    // Declared before the lock, so the replaced published copy is destroyed after the lock is
    // released rather than inside it.
    PublishedJobFields previous; // let go of after the lock
    JobView fresh;
    const juce::ScopedLock sl (job.lock);
    fillLockedFields (job, fresh);
    previous = job.publishedFields.publish (std::move (fresh));
}

PublishedJobFields getPublishedJobFields (const Job& job)
{
    return job.publishedFields.load();
}

JobView makeJobView (const Job& job)
{
    JobView v;
    if (! job.identifier.isValid())
    {
        // Not listed yet: only the thread that makes it sees it, and reads it as it is.
        const juce::ScopedLock sl (job.lock);
        fillView (job, v, [&] { fillLockedFields (job, v); });
        return v;
    }
    // No lock: the locked fields come from what the job's last stamp published.
    fillView (job, v, [&] {
        // A job that has never published anything leaves the locked fields at their defaults,
        // including -1 result channels.
        if (const auto published = getPublishedJobFields (job))
            copyLockedFields (*published, v);
    });
    return v;
}

JobSnapshot makeJobSnapshot (const Job& job)
{
    JobSnapshot s;
    // Allocated before the lock, so that only the copying happens while it is held.
    auto input = std::make_shared<ResultHolder>();
    auto output = std::make_shared<ResultHolder>();
    {
        const juce::ScopedLock sl (job.lock);
        fillView (job, s.view, [&] { fillLockedFields (job, s.view); });
        if (job.profile != nullptr)
            s.profile = std::shared_ptr<const ProcessingProfile> (ProcessingProfile::createCopy (*job.profile, {}));
        copyResultHolder (job.inputResults, *input);
        copyResultHolder (job.outputResults, *output);
    }
    s.inputResults = std::move (input);
    s.outputResults = std::move (output);
    return s;
}

int compareJobViews (const JobSortOrder& order, const JobView& a, const JobView& b)
{
    // Both keys are rebuilt on each call; a long sort can build them once with makeViewSortKey and
    // then use compareJobSortKeys.
    return compareJobSortKeys (order, makeViewSortKey (order, a), makeViewSortKey (order, b));
}

void copyResultHolder (const ResultHolder& source, ResultHolder& target)
{
    // Cleared first, so none of target's earlier content survives the copy.
    target.clear();
    target.numChannels = source.numChannels;
    target.maxTruePeakPerChannel = source.maxTruePeakPerChannel;
    for (auto* list : source.overShotsPerChannel)
    {
        // Every source channel gets a list, even a null one, so channel indices stay aligned; null
        // overshoot entries become default Overshoot records.
        auto* copy = target.overShotsPerChannel.add (new juce::OwnedArray<ResultHolder::Overshoot>());
        if (list == nullptr)
            continue;
        copy->ensureStorageAllocated (list->size());
        for (auto* o : *list)
            copy->add (new ResultHolder::Overshoot (o != nullptr ? *o : ResultHolder::Overshoot {}));
    }
    target.overShotCountPerChannel = source.overShotCountPerChannel;
    target.il = source.il;
    target.msl = source.msl;
    target.mml = source.mml;
    target.lr = source.lr;
}
