#include "workers/JobCompletion.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "core/files/AudioFileLocationSet.h"
#include "core/ExceptionText.h"
#include "core/import/FileImport.h"
#include "core/files/FileNames.h"
#include "core/files/FileRemoval.h"
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"
#include "chain/formats/AudioFileGuard.h"
#include "workers/TemporaryOutputs.h"

namespace
{
/** Channel count and readable length of an audio file, read as the import reads it:
    through the chunk walk and the guarded opening. Empty when it can be read; otherwise why
    not. */
juce::String readShape (const juce::File& file, juce::AudioFormat& format, int& channels, juce::int64& frames)
{
    const auto opened = AudioFileGuard::openReader (file, format);
    if (opened.reader == nullptr)
        return opened.refusal;
    if (opened.frames <= 0)
        return "it holds no complete sample frame";
    channels = (int) opened.reader->numChannels;
    frames = opened.frames;
    return {};
}

/** Whether a file placed under its final name is complete: as large as its source was (a
    temporary source may have been moved into place), readable as audio, and holding as many
    channels and frames as the input it was made from (the last check before a watch-folder
    input is deleted). A normalised output is read as WAV; a copied input in the format its
    input was imported with, whatever the output's name says. */
juce::Result checkPlacedFile (const juce::File& placed, juce::int64 sourceSize, const juce::File& input, bool isNormalisedOutput)
{
    if (! placed.existsAsFile())
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " is missing");
    if (placed.getSize() != sourceSize)
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " is incomplete");

    juce::AudioFormatManager formats;
    FileImport::registerImportFormats (formats);
    auto* inputFormat = formats.findFormatForFileExtension (FileImport::getExtensionOfPath (input.getFullPathName()));
    auto* placedFormat = isNormalisedOutput ? formats.findFormatForFileExtension ("wav") : inputFormat;
    if (inputFormat == nullptr || placedFormat == nullptr)
        return juce::Result::fail ("The input file " + input.getFullPathName() + " has no readable audio format to check its output");

    int placedChannels = 0, inputChannels = 0;
    juce::int64 placedFrames = 0, inputFrames = 0;
    if (const auto why = readShape (placed, *placedFormat, placedChannels, placedFrames); why.isNotEmpty())
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " cannot be read back: " + why);
    if (const auto why = readShape (input, *inputFormat, inputChannels, inputFrames); why.isNotEmpty())
        return juce::Result::fail ("The input file " + input.getFullPathName() + " cannot be read to check its output: " + why);
    if (placedChannels != inputChannels)
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " has " + juce::String (placedChannels)
                                   + " channel(s) where its input has " + juce::String (inputChannels));
    if (placedFrames != inputFrames)
        return juce::Result::fail ("The output file " + placed.getFullPathName() + " holds " + juce::String (placedFrames)
                                   + " frames where its input holds " + juce::String (inputFrames));
    return juce::Result::ok();
}
} // namespace

JobCompletion::JobCompletion (Job& j, const juce::Array<InputSnapshot>& inputSnapshots,
                              std::function<void (const juce::String&)> onFailure, std::function<bool()> stopCheck)
    : job (j)
    , inputs (inputSnapshots)
    , fail (std::move (onFailure))
    , shouldStop (std::move (stopCheck))
    , normalising (j.normalise.load())
{
}

bool JobCompletion::stopRequested() const
{
    return abandoned.load() || (shouldStop && shouldStop());
}

bool JobCompletion::hasFailed() const
{
    return job.errorsOccured.load();
}

juce::String JobCompletion::whyInputsChanged (const juce::Array<InputSnapshot>& inputs)
{
    for (auto& in : inputs)
    {
        if (! in.file.existsAsFile())
            return "The input file " + in.file.getFullPathName() + " vanished while it was processed";
        if (in.file.getSize() != in.size || FileModTime::getModificationTimeMs (in.file) != in.modTime)
            return "The input file " + in.file.getFullPathName() + " changed while it was processed";
    }
    return {};
}

bool JobCompletion::inputsUnchanged()
{
    const auto why = whyInputsChanged (inputs);
    if (why.isNotEmpty())
        fail (why);
    return why.isEmpty();
}

void JobCompletion::chooseSources()
{
    const bool compliant = getResultFieldAsInt1012 (job) != 0;
    const bool watchfolder = job.isWatchfolderJob.load();

    const juce::ScopedLock sl (job.lock);
    sources.clear();
    sourcesAreTemporary = false;
    if (! normalising)
    {
        // A scan run copies only what needs no normalisation; a watch-folder job's
        // input goes to the "non_compliant" folder otherwise, under its plain name.
        if (watchfolder || (! job.suppressCopyOnScan.load() && compliant))
            sources = getInputFilePaths (job.fileLocations);
    }
    else if (compliant)
    {
        sources = getInputFilePaths (job.fileLocations);
    }
    else if (job.hasSuccessfullyBeenNormalized.load())
    {
        sources = job.fileLocations.temporaryOutputFiles;
        sourcesAreTemporary = true;
    }
}

bool JobCompletion::movesTemporaryOutputs()
{
    if (hasFailed())
        return false;
    chooseSources();
    return sourcesAreTemporary && ! sources.isEmpty();
}

JobCompletion::Outcome JobCompletion::place (juce::StringArray& foldersToSync)
{
    during = "while placing the outputs";
    if (hasFailed())
        return Outcome::failed;

    chooseSources();
    if (sources.isEmpty())
        return Outcome::nothingToPlace;

    if (stopRequested())
        return Outcome::stopped;

    // A watch-folder input that could not be removed afterwards gets no output either:
    // checked now, and again right before the removal.
    if (job.isWatchfolderJob.load())
        if (const auto why = whyInputsMayNotBeRemoved(); why.isNotEmpty())
        {
            fail (why);
            return Outcome::failed;
        }

    if (sourcesAreTemporary)
    {
        // The input must still be what was normalised, and the outputs complete.
        if (! inputsUnchanged())
            return Outcome::failed;
        for (auto& f : sources)
            if (! f.existsAsFile())
            {
                fail ("The normalised file " + f.getFullPathName() + " is missing");
                return Outcome::failed;
            }
    }

    sourceSizes.clearQuick();
    for (auto& f : sources)
        sourceSizes.add (f.getSize());

    // A long copy listens for a stop request too: the thread is never killed, so the
    // owner would otherwise wait for the whole copy.
    if (auto r = placeOutputFiles (
            job, sources, [this] { return stopRequested(); }, sourcesAreTemporary, &foldersToSync);
        r.failed())
    {
        // A stopped copy is no failure: the job ends as stopped, nothing placed.
        if (r.getErrorMessage().endsWith (copyStoppedReason))
            return Outcome::stopped;
        fail (r.getErrorMessage());
        return Outcome::failed;
    }
    {
        const juce::ScopedLock sl (job.lock);
        unchecked = getOutputFilePaths (job.fileLocations);
    }
    if (stepHook)
        stepHook (JobStep::place, job);
    return Outcome::placed;
}

bool JobCompletion::checkPlaced()
{
    juce::Array<juce::File> placed, inputFiles;
    {
        const juce::ScopedLock sl (job.lock);
        placed = getOutputFilePaths (job.fileLocations);
        inputFiles = getInputFilePaths (job.fileLocations);
    }

    bool allGood = placed.size() == sources.size() && placed.size() == inputFiles.size();
    if (! allGood)
        fail ("The outputs do not match the job's files");
    for (int i = 0; allGood && i < placed.size(); ++i)
    {
        if (stepHook)
            stepHook (JobStep::check, job);
        const auto r = checkPlacedFile (placed[i], sourceSizes[i], inputFiles[i], sourcesAreTemporary);
        if (r.failed())
        {
            // Only this job wrote it, so it may go: nothing unchecked stays under a final name.
            placed[i].deleteFile();
            fail (r.getErrorMessage());
            allGood = false;
        }
        unchecked.removeFirstMatchingValue (placed[i]);
    }
    // Members never checked (the check stopped at a failed one) go too.
    for (auto& f : unchecked)
        f.deleteFile();
    unchecked.clearQuick();

    placedFiles.clear();
    if (allGood)
        for (auto& f : placed)
            placedFiles.push_back ({ f.getFullPathName(), FileModTime::getInfo (f.getFullPathName()) });

    if (allGood && sourcesAreTemporary)
        deleteTemporaryOutputs (job);
    return allGood;
}

void JobCompletion::complete (Outcome outcome, const juce::Result& foldersSynced)
{
    during = "while checking the placed outputs";
    if (outcome == Outcome::stopped)
    {
        // Stopped before or during the placement: nothing is under the final names and
        // the input stays, so the job must not read as normalised.
        job.hasSuccessfullyBeenNormalized = false;
        int state = job.jobState.load() & ~(JobState::scanning | JobState::normalised);
        if (normalising)
            state |= JobState::normalising;
        settle (state | JobState::aborted);
        return;
    }

    if (outcome == Outcome::placed)
    {
        if (foldersSynced.failed())
            fail (foldersSynced.getErrorMessage());

        // A watch-folder input goes only once its content safely exists under its final
        // output name (checked, and its folder on disk); otherwise it stays where it is.
        if (checkPlaced() && job.isWatchfolderJob.load() && ! hasFailed())
            removeWatchfolderInputs();
    }

    if (hasFailed())
    {
        // Nothing of a failed job counts as normalised, whatever its passes achieved, and
        // its temporary outputs are of no more use.
        job.hasSuccessfullyBeenNormalized = false;
        dropOutputs();
        // Failed: not scanned (or not normalised), with the aborted/failed bit.
        int state = job.jobState.load() & ~(JobState::scanning | JobState::normalised);
        if (normalising)
            state &= ~JobState::normalising;
        settle (state | JobState::aborted);
    }
    else
    {
        settle (normalising ? (JobState::scanned | JobState::normalised) : JobState::scanned);
    }
}

juce::String JobCompletion::whyAnInputMayNotBeRemoved (const juce::File& input, juce::String& resolved) const
{
    const auto watchFolder = [this] { const juce::ScopedLock sl (job.lock); return job.watchfolderInputDir; }();
    resolved = FileNames::resolvedEntryPath (input.getFullPathName());
    if (watchFolder.isNotEmpty() && resolved.isNotEmpty() && FileNames::entryLiesIn (resolved, watchFolder, true))
        return {};
    return "The input file " + FileNames::pathForDisplay (input.getFullPathName())
         + " was not removed: it does not lie in the watch folder "
         + (watchFolder.isEmpty() ? juce::String ("(none recorded)") : FileNames::pathForDisplay (watchFolder));
}

juce::String JobCompletion::whyInputsMayNotBeRemoved() const
{
    juce::Array<juce::File> inputFiles;
    {
        const juce::ScopedLock sl (job.lock);
        inputFiles = getInputFilePaths (job.fileLocations);
    }
    juce::String resolved;
    for (auto& f : inputFiles)
        if (auto why = whyAnInputMayNotBeRemoved (f, resolved); why.isNotEmpty())
            return why;
    return {};
}

void JobCompletion::removeWatchfolderInputs()
{
    // Only what lies directly in the watch folder it was listed in is removed, and only while
    // its name there still leads to the file that was measured (a file of the same name
    // copied in meanwhile stays), reached from that folder without following any link put in
    // place of a folder since: otherwise the file stays, and the job says why.
    const auto holdMs = IOProvider::getWatchfolderHoldTimeMs();
    juce::StringArray reasons, notes, records;
    bool changedSinceMeasured = false;
    for (auto& in : inputs)
    {
        juce::String entry;
        auto why = whyAnInputMayNotBeRemoved (in.file, entry);
        if (why.isEmpty())
        {
            const auto folder = entry.upToLastOccurrenceOf ("/", false, false);
            bool beingWritten = false;
            FileRemoval::Hold hold;
            hold.holdMs = holdMs;
            hold.placed = placedFiles;
            const auto kept = FileRemoval::removeIfStill (folder.isEmpty() ? juce::String ("/") : folder,
                                                          entry.fromLastOccurrenceOf ("/", false, false), in.opened, &beingWritten, &hold);
            const auto shown = FileNames::pathForDisplay (in.file.getFullPathName());
            if (kept.isNotEmpty())
                why = "The input file " + shown + " was not removed: " + kept;
            // Its writer was not done: the watch folder offers it again once it is.
            if (beingWritten)
            {
                changedSinceMeasured = true;
                const juce::ScopedLock sl (job.lock);
                job.inputsKeptForTheirWriters.add (in.file.getFullPathName());
            }
            if (hold.held.held)
            {
                records.add (hold.held.record);
                const auto until = juce::Time (hold.held.untilMs).formatted ("%Y-%m-%d %H:%M:%S");
                const auto& aside = hold.held.privateName;
                notes.add (aside.empty()
                               ? "The input file " + shown + " stays in the watch folder until " + until
                                     + ": nothing here can tell whether its writer is done, and this folder cannot give a file "
                                       "back once it is moved; if it changes before then, it is processed again"
                               : "The input file " + shown + " waits as " + FileNames::escapedForDisplay (aside.data(), aside.size())
                                     + " in its folder until " + until
                                     + ": nothing here can tell whether its writer is done; if it changes before then, it goes "
                                       "back under its name and is processed again");
            }
        }
        if (why.isNotEmpty())
            reasons.add (why);
    }

    if (notes.size() > 0 || records.size() > 0)
    {
        const juce::ScopedLock sl (job.lock);
        job.inputNote = notes.joinIntoString ("\n");
        job.inputHoldRecords.addArray (records);
    }
    // What was measured is not the whole take: nothing made of it stays under a final name.
    if (changedSinceMeasured && InputHold::withdraw (placedFiles) > 0 && ! reasons.isEmpty())
        reasons.set (0, reasons[0] + "; its outputs were withdrawn, since they do not hold the whole take");
    for (auto& why : reasons)
        fail (why); // (the first is the job's reason)
}

void JobCompletion::runHere()
{
    try
    {
        juce::StringArray folders;
        const auto outcome = place (folders);
        complete (outcome, syncFolders (folders));
    }
    catch (...)
    {
        giveUpOnException();
    }
}

void JobCompletion::giveUpOnException() noexcept
{
    const auto why = describeCurrentException (during);
    try
    {
        fail (why);
    }
    catch (...)
    {
        job.errorsOccured = true;
    }

    // Nothing unchecked stays under a final name: only this job wrote these files.
    for (auto& f : unchecked)
        f.deleteFile();
    unchecked.clearQuick();

    job.hasSuccessfullyBeenNormalized = false;
    const int state = (job.jobState.load() & ~(JobState::scanning | JobState::normalised | JobState::normalising)) | JobState::aborted;
    try
    {
        dropOutputs();
    }
    catch (...)
    {
    }
    try
    {
        settle (state);
    }
    catch (...)
    {
        // The fields could not be made: the state is final all the same.
        job.jobState = state;
    }
}

void JobCompletion::dropOutputs()
{
    deleteTemporaryOutputs (job);

    const juce::ScopedLock sl (job.lock);
    // No output of the job exists: what the meters read of a pass (nothing at all when the
    // output could not even be made) must not stand as an output's measurement.
    if (normalising)
        job.outputResults.clear();
}

void JobCompletion::settle (int state)
{
    // The fields first, made for the state to come, then the state: a reader on another
    // thread that sees the final state sees the fields that go with it.
    collectResultFields (job, state);
    job.jobState = state;
    job.lastUpdateTime = juce::Time::currentTimeMillis();
}
