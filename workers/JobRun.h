#pragma once
// One job's run as the worker's steps share it (the check at its start, the scan, the
// normalise passes and the end): the job, the worker's stop flag, the run's failure (the
// first reason wins), the test hook, the inputs as the run found them and how often the
// result texts are rebuilt.
#include <juce_core/juce_core.h>

#include "chain/StreamInfo.h"
#include "workers/JobCompletion.h"
#include "workers/JobStep.h"

struct Job;

class AudioFileSource;

class JobRun
{
public:
    /** Over the worker's own fields: its thread, the job it runs (null once handed over),
        the run's start time and the test hook. */
    JobRun (juce::Thread& thread, Job*& job, juce::int64& startTime, const JobStepHook& stepHook);

    /** The job being run (not handed over). */
    Job& job() const { return *jobSlot; }
    bool hasJob() const noexcept { return jobSlot != nullptr; }
    /** The job went to be finished elsewhere: the worker no longer has it. */
    void handOver() noexcept { jobSlot = nullptr; }

    /** A copy of the job's stream description, taken under its lock. */
    StreamInfo streamInfo() const;

    bool stopRequested() const { return thread.threadShouldExit(); }
    const JobStepHook& getStepHook() const noexcept { return stepHook; }
    /** Calls the test hook, when there is one, for this step of the job. */
    void reach (JobStep step) const;

    /** Starts a run: the result texts are rebuilt at the next refresh. */
    void begin() noexcept { lastFieldRefresh = 0; }
    /** Checks that the job can run (a source, the profile's values, a channel layout, a
        rate) and records each input file as it is now: it must stay so. */
    bool validate();
    /** Fails the job when an input file vanished or changed since the run began. */
    bool inputsUnchanged();
    const juce::Array<JobCompletion::InputSnapshot>& getInputs() const noexcept { return inputs; }

    /** Marks the job failed (errorsOccured) and keeps the reason, here and on the job; the
        first reason wins. */
    void fail (const juce::String& reason);
    /** Fails the job when its file source ended before its stream did, naming the input
        file and what its reader found ("the FLAC stream is damaged at 0:10.2"); true when it
        did. A null source fails nothing. */
    bool failIfInputEndedEarly (const AudioFileSource* source);
    /** fail() for the exception being handled (call inside a catch block). */
    void failOnException (const char* during) noexcept;
    bool hasFailed() const;
    /** Why the last run failed (empty when it did not). */
    juce::String getLastError() const;
    void clearLastError();

    /** Rebuilds the result texts: always when forced, else at most every few blocks. */
    void refreshResultFields (bool force);
    /** Stores the job's new state after its fields made for it (forced): a reader on another
        thread that sees the state sees those fields. */
    void settleState (int state);

    juce::int64& startTime; // ms since 1970; 0 when not set

private:
    juce::Thread& thread;
    Job*& jobSlot;
    const JobStepHook& stepHook;
    juce::Array<JobCompletion::InputSnapshot> inputs;
    juce::int64 lastFieldRefresh = 0;

    mutable juce::CriticalSection errorLock;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE (JobRun)
};
