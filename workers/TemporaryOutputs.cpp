/*
 * Swaps the job's temporary output list into a local set under the job lock, then deletes those
 * files after the lock is released.
 */
#include "workers/TemporaryOutputs.h"

#include "core/files/AudioFileLocationSet.h"
#include "core/jobs/Job.h"

void deleteTemporaryOutputs (Job& job)
{
    AudioFileLocationSet leaving;
    {
        const juce::ScopedLock sl (job.lock);
        leaving.temporaryOutputFiles.swapWith (job.fileLocations.temporaryOutputFiles);
    }
    leaving.deleteTemporaryOutputFiles();
}
