#include "core/jobs/Job.h"

#include "core/jobs/OutputNameRegistry.h"

Job::Job()
{
    lastUpdateTime.publishesFor (*this);
    lastUpdateTime = juce::Time::currentTimeMillis();
}

Job::~Job()
{
    // The registry holds this job's address; it must be gone before the address can be reused.
    releaseOutputFilePaths (*this);
}

bool isJobDone (const Job& job) noexcept
{
    const int state = job.jobState.load();
    return job.normalise.load() ? (state & JobState::normalised) != 0
                                : (state & JobState::scanned) != 0;
}

void markJobFailed (Job& job, const juce::String& reason)
{
    {
        const juce::ScopedLock sl (job.lock);
        // Before the job fails, the text can only hold notes of reports an earlier run could
        // not write: the failure's reason comes first.
        if (job.failureReason.isEmpty() || ! job.errorsOccured.load())
            job.failureReason = reason;
        job.errorsOccured = true;
    }
    // The reason is read with the flag: it is published at once, not at the next stamp.
    publishJobFields (job);
}

juce::String getJobFailureReason (const Job& job)
{
    const juce::ScopedLock sl (job.lock);
    return job.failureReason;
}

JobSortKey makeJobSortKey (const JobSortOrder& order, const Job& job)
{
    JobSortKey key;
    switch (order.key)
    {
        case 1: key.number = (double) job.addedTime; break;
        case 2:
        {
            const juce::ScopedLock sl (job.lock);
            const auto& info = job.streamInfo;
            // A stream without a sample rate has no duration; dividing would give NaN,
            // which orders inconsistently and breaks the sort.
            key.number = info.sampleRate > 0.0 ? (double) info.lengthInSamples / info.sampleRate : 0.0;
            break;
        }
        case 3: key.name = job.jobName; break;
        case 4: key.number = job.jobState.load(); break;
        case 5: key.number = job.rowIndex.load(); break;
        default: break;
    }
    return key;
}

int compareJobSortKeys (const JobSortOrder& order, const JobSortKey& a, const JobSortKey& b)
{
    int c = 0;
    if (order.key == 3)
        c = a.name.compare (b.name); // code point by code point, with case
    else if (order.key >= 1 && order.key <= 5)
        c = a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);

    if (c == 0)
        return 0;
    const int d = order.ascending ? 1 : -1;
    return c < 0 ? -d : d;
}

int compareJobs (const JobSortOrder& order, const Job& a, const Job& b)
{
    return compareJobSortKeys (order, makeJobSortKey (order, a), makeJobSortKey (order, b));
}
