#pragma once
// What a job's start and end do to the job itself: its inputs opened (and its normalised
// output prepared) for its start, and closed again after a start that did not happen or at
// its end, a stopped job reset for its next run, a job failed for an exception.
//
// Threads: the thread that takes or finishes the job (a worker's, never the message thread):
// the disk is asked. Only the job's own lock is taken, never the job list's.
//
// Calls: the job's fields, the audio file check and the worker pool's output preparation.
// Used by the scheduler only.
#include <juce_core/juce_core.h>

#include "core/jobs/Job.h"
#include "core/run/WorkerPool.h"

namespace JobStart
{
/** Builds the job's source (and sink for a normalise job); fails with the reason when an
    input file cannot be read or no output can be prepared. */
juce::Result prepare (Job& job, WorkerPool& workerPool);
/** Closes the inputs and outputs a taken job opened for a start that did not happen. */
void closeAfterFailedStart (Job& job);
/** A finished job's inputs and outputs closed, a stopped one reset for its next run. */
void settleFinished (Job& job);
/** Fails the job for the exception being handled (call inside a catch block). */
void failOnException (Job& job, const char* during) noexcept;
} // namespace JobStart
