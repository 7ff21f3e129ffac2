/*
 * Carries one job's run through the worker's steps. validate checks that the job can run and
 * records each input's size, modification time and opened file; inputsUnchanged later compares
 * them through JobCompletion. Every failure goes through fail, which keeps the first reason under
 * errorLock and also marks the job; hasFailed also counts a failure whose text could not be
 * stored. Result texts are rebuilt at most every 40 ms unless forced, and settleState stores a
 * state only after its fields.
 */
#include "workers/JobRun.h"

#include "core/ExceptionText.h"
#include "core/files/FileModTime.h"
#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"
#include "chain/formats/AudioFileSource.h"
#include "workers/ProfileNumbers.h"

namespace
{
// Result texts are rebuilt at most this often during a pass (and always at its end): they
// only feed the display, and rebuilding them for every 4096-frame block costs more than
// the measurement itself on fast inputs.
constexpr juce::int64 fieldRefreshIntervalMs = 40;
} // namespace

// Holds references, not copies: jobSlot aliases the worker's own job pointer, so handOver clears
// the worker's pointer too and later calls see null.
JobRun::JobRun (juce::Thread& t, Job*& job, juce::int64& start, const JobStepHook& hook)
    : startTime (start)
    , thread (t)
    , jobSlot (job)
    , stepHook (hook)
{
}

StreamInfo JobRun::streamInfo() const
{
    const juce::ScopedLock sl (jobSlot->lock);
    return jobSlot->streamInfo;
}

void JobRun::reach (JobStep step) const
{
    if (stepHook)
        stepHook (step, *jobSlot);
}

bool JobRun::validate()
{
    auto& j = job();
    if (j.source == nullptr)
    {
        fail ("The input file could not be opened");
        return false;
    }

    ProfileNumbers p;
    if (auto r = readProfileNumbers (j, j.normalise.load(), p); r.failed())
    {
        fail (r.getErrorMessage());
        return false;
    }

    StreamInfo info = streamInfo();
    // Only the low 16 bits of the mask are tested: a mask with none of them set counts as no
    // layout.
    if ((info.wavMultiChannelMask & 0xffff) == 0)
    {
        fail ("The input has no channel layout (speaker mask 0)");
        return false;
    }
    if (! (info.sampleRate > 0.0) || info.maxBlockSize <= 0)
    {
        fail ("The input has no valid sample rate or block size");
        return false;
    }

    // What the run reads from: every input file must exist now and stay as it is.
    juce::Array<juce::File> files;
    juce::Array<Job::OpenedInput> opened;
    {
        const juce::ScopedLock sl (j.lock);
        files = getInputFilePaths (j.fileLocations);
        opened = j.openedInputs;
    }
    inputs.clearQuick();
    for (auto& f : files)
    {
        if (! f.existsAsFile())
        {
            fail ("The input file " + f.getFullPathName() + " is missing");
            return false;
        }
        // The opened identity starts as not known and takes the job's opened entry with the same
        // full path; when several match, the last one wins.
        JobCompletion::InputSnapshot snapshot { f, f.getSize(), FileModTime::getModificationTimeMs (f), {} };
        for (auto& o : opened)
            if (o.path == f.getFullPathName())
                snapshot.opened = o.file;
        inputs.add (snapshot);
    }
    return true;
}

bool JobRun::inputsUnchanged()
{
    const auto why = JobCompletion::whyInputsChanged (inputs);
    if (why.isNotEmpty())
        fail (why);
    return why.isEmpty();
}

void JobRun::fail (const juce::String& reason)
{
    {
        const juce::ScopedLock sl (errorLock);
        // Later reasons are dropped here but still reach the job through markJobFailed.
        if (lastError.isEmpty())
            lastError = reason;
    }
    if (jobSlot != nullptr)
        markJobFailed (*jobSlot, reason);
    DBG ("Worker: job failed: " << reason);
}

bool JobRun::failIfInputEndedEarly (const AudioFileSource* source)
{
    if (source == nullptr || source->getReadFailure().isEmpty())
        return false;

    juce::Array<juce::File> files;
    {
        const juce::ScopedLock sl (jobSlot->lock);
        files = getInputFilePaths (jobSlot->fileLocations);
    }
    // A negative reader index becomes 0; an index past the file list leaves the name out, giving
    // "The input file cannot be read: ...".
    const auto index = juce::jmax (0, source->getFailedReaderIndex());
    const auto name = juce::isPositiveAndBelow (index, files.size()) ? " " + files[index].getFullPathName() : juce::String();
    fail ("The input file" + name + " cannot be read: " + source->getReadFailure());
    return true;
}

void JobRun::failOnException (const char* during) noexcept
{
    const auto why = describeCurrentException (during);
    try
    {
        fail (why);
    }
    catch (...)
    {
        // If fail itself throws, errorsOccured alone still makes hasFailed true.
        if (jobSlot != nullptr)
            jobSlot->errorsOccured = true;
    }
}

bool JobRun::hasFailed() const
{
    {
        const juce::ScopedLock sl (errorLock);
        if (lastError.isNotEmpty())
            return true;
    }
    // A failure with no words (they could not be allocated) still counts.
    return jobSlot != nullptr && jobSlot->errorsOccured.load();
}

juce::String JobRun::getLastError() const
{
    const juce::ScopedLock sl (errorLock);
    return lastError;
}

void JobRun::clearLastError()
{
    const juce::ScopedLock sl (errorLock);
    lastError.clear();
}

void JobRun::refreshResultFields (bool force)
{
    const auto t = juce::Time::currentTimeMillis();
    // Example: after begin sets lastFieldRefresh to 0, the first call at t rebuilds; a call at
    // t+30 skips, one at t+40 rebuilds. The progress stamp below moves on every call.
    if (force || t - lastFieldRefresh >= fieldRefreshIntervalMs)
    {
        collectResultFields (*jobSlot); // publishes the job's locked fields with the new set
        lastFieldRefresh = t;
    }
    jobSlot->lastUpdateTime.stampProgress (t);
}

void JobRun::settleState (int state)
{
    const auto t = juce::Time::currentTimeMillis();
    collectResultFields (*jobSlot, state);
    // Resetting the refresh time makes the next unforced refresh wait a full interval.
    lastFieldRefresh = t;
    jobSlot->jobState = state;
    jobSlot->lastUpdateTime.stampProgress (t);
}
