#pragma once
// Removal of a job's temporary (normalised) output files.
struct Job;

/** Takes the job's temporary output files out of its record under its lock, then deletes
    them with the job unlocked: a hung disk must not hold up the job's readers. */
void deleteTemporaryOutputs (Job& job);
