#pragma once
// The thread that processes one job at a time: the scan pass that measures the input and
// decides the normalisation gain, then (for a normalise run) up to ten passes that write
// the normalised programme into temporary WAV files, and the end sequence that puts the
// outputs in place. The worker owns every chain device and rewires them for each chain;
// the job's source and sink belong to the job.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

#include "chain/AmplifierSource.h"
#include "chain/LatencyCompensatorSource.h"
#include "chain/LoudnessMeterAndNormalizerSource.h"
#include "chain/MixerChannelSource.h"
#include "chain/OutputQuantiserSource.h"
#include "chain/ProducerChainDeviceWrapper.h"
#include "chain/PushToConsumerSource.h"
#include "chain/SplitChannelSource.h"
#include "chain/TruePeakLimiterSource.h"
#include "chain/TruePeakMeterSink.h"
#include "core/FileModTime.h"
#include "core/WorkerPool.h"

struct Job;
class AudioFileSource;
class ResultHolder;

/** Finds the file source behind `chainEnd`; when there is one, sets info.position to 0,
    prepares `chainEnd` and `sink` (when not null) with `info` and copies the first
    `seconds` of the file unprocessed straight to the sink. False when no file source was found. */
bool preroll (AbstractProducerChainDevice* chainEnd, AbstractBlockConsumer* sink, float seconds, StreamInfo& info);

/** The first file source behind a chain (through the wrapper at its head), or null. */
AudioFileSource* findFileSource (AbstractProducerChainDevice* chainEnd);

class OutputPlacement;

/** The steps of a job at which a test may plant a failure (a throw) or a delay. */
enum class JobStep
{
    read,  // a block pulled from the input (scan and normalise passes)
    write, // a block handed to the output (normalise passes)
    place, // the outputs are under their final names, not yet checked
    check, // a placed output is about to be checked
    wait   // a worker is about to wait for room to hand its outputs over to be placed
};

/** Test seam: called on the thread doing the step; empty in the program. */
using JobStepHook = std::function<void (JobStep, Job&)>;

/** What is left of a job once its worker has computed everything: its outputs put in place
    (each file synced, renamed, its folder synced) and checked, a watch-folder input removed
    after that, and the job's final state. Runs on the worker's thread (runHere), or split up
    by the placement thread, which places several jobs' outputs together. */
class JobCompletion
{
public:
    /** Size and time of an input file when the run began: a file that vanishes or changes
        while it is processed makes the job fail instead of producing output from it. And
        which file was opened for the run: a watch-folder input is removed only while its
        name still leads to that file. */
    struct InputSnapshot
    {
        juce::File file;
        juce::int64 size = 0;
        juce::int64 modTime = 0;
        FileModTime::Info opened; // exists false: not known
    };

    enum class Outcome
    {
        nothingToPlace,
        placed,
        stopped,
        failed
    };

    /** Why the job must fail because an input vanished or changed since its run began; empty
        while every input is as it was. */
    static juce::String whyInputsChanged (const juce::Array<InputSnapshot>& inputs);

    JobCompletion (Job& job, const juce::Array<InputSnapshot>& inputs,
                   std::function<void (const juce::String&)> onFailure, std::function<bool()> stopCheck);

    Job& getJob() const noexcept { return job; }

    /** True when the job is to move normalised temporary files into place (the work that
        may go to the placement thread). */
    bool movesTemporaryOutputs();

    /** Puts the outputs under their final names, each file synced before its rename; the
        renamed files' folders are added to foldersToSync, not yet synced. */
    Outcome place (juce::StringArray& foldersToSync);
    /** After the folders were synced (or that failed): checks the placed files, removes a
        watch-folder input, sets the job's final state and result texts. */
    void complete (Outcome outcome, const juce::Result& foldersSynced);
    /** place, the folders' sync and complete, here; an exception gives up as below. */
    void runHere();

    /** For the exception being handled (call inside a catch block): the job fails with its
        reason, outputs put under their final names and not yet checked are removed, the
        temporary outputs go and the job gets its final (failed) state. */
    void giveUpOnException() noexcept;

    /** Gives the placement up at its next step (before a rename): the job ends as stopped. */
    void abandon() noexcept { abandoned = true; }
    void setStopCheck (std::function<bool()> check) { shouldStop = std::move (check); }
    void setFailureHandler (std::function<void (const juce::String&)> handler) { fail = std::move (handler); }
    void setStepHook (JobStepHook hook) { stepHook = std::move (hook); }

private:
    bool stopRequested() const;
    bool hasFailed() const;
    bool inputsUnchanged();
    void chooseSources();
    bool checkPlaced();
    /** Deletes the temporary outputs of a failed job and forgets what was measured of them. */
    void dropOutputs();
    /** Why a watch-folder input may not be removed (empty: it may), and the entry to remove. */
    juce::String whyAnInputMayNotBeRemoved (const juce::File& input, juce::String& resolved) const;
    juce::String whyInputsMayNotBeRemoved() const;
    /** Removes each input that may be removed and is still the file opened for the run
        (core/FileRemoval.h); the job fails with the reason for any that stays. */
    void removeWatchfolderInputs();
    void refreshFields();

    Job& job;
    juce::Array<InputSnapshot> inputs;
    std::function<void (const juce::String&)> fail;
    std::function<bool()> shouldStop;
    JobStepHook stepHook;
    std::atomic<bool> abandoned { false };
    const bool normalising;

    juce::Array<juce::File> sources;
    juce::Array<juce::int64> sourceSizes;
    bool sourcesAreTemporary = false;
    // Outputs under their final names that are not checked yet: they go if the job fails
    // before they are.
    juce::Array<juce::File> unchecked;
    const char* during = "while placing the outputs"; // what an exception interrupted

    JUCE_DECLARE_NON_COPYABLE (JobCompletion)
};

class Worker : public juce::Thread
{
public:
    /** An idle worker: thread "worker", default stack size, not started. */
    Worker();
    /** Asks the thread to stop and waits until it has ended. It is never killed: the worker
        tests its stop flag before every block and between file operations, and a killed
        worker could leave an output half in place. */
    ~Worker() override;

    /** Scans (unless the job is already scanned), normalises (when the job's `normalise` is
        set), puts the outputs in place and hands itself back through
        listener->workerHasFinished as its very last action on the job. Then, when the thread
        is kept (keepsThread), it waits for its next job (handNextJob) until it is asked to
        stop; else the thread function returns. */
    void run() override;

    /** Hands the next job to a kept thread that waits for one (see keepsThread): job and
        listener are set for it and it is woken. A null job wakes it to take its own: it goes
        straight to its hand-back (listener->workerHasFinished without a job), where the owner
        gives it one. False, nothing changed, when no thread waits (none was started, or the
        one there is ending): the owner starts the thread instead, once it has ended. Called
        by the owner after the hand-back, or within it on this thread (the worker then goes on
        to the job once the hand-back returns). */
    bool handNextJob (Job* nextJob, WorkerListener& nextListener);

    /** Whether the thread waits for a next job after its hand-back (handNextJob would take
        one now): it is kept and was not asked to stop. */
    bool waitsForNextJob() const;

    /** Builds the chain for one normalisation pass; true when passes are to run. */
    bool buildNormaliseChain();

    /** Why the last job failed (empty when it did not); set before errorsOccured is set on
        the job, kept until the next run starts. Read it on the worker thread inside
        workerHasFinished, or after the thread has ended. */
    juce::String getLastErrorMessage() const;

    /** Where normalised outputs are placed while the worker takes its next job; none: the
        worker places them itself before it hands itself back. Set by the owner. */
    OutputPlacement* placement = nullptr;

    /** Set by the owner before the first start: after each hand-back the thread waits for
        the next job instead of ending (a new thread per job costs the message thread that
        starts it more than many jobs' scheduling). A stop request ends the waiting thread. */
    bool keepsThread = false;

    // Set by the owner before the thread starts or in handNextJob; cleared by it at hand-back.
    WorkerListener* listener = nullptr;
    Job* job = nullptr;
    juce::int64 startTime = 0; // ms since 1970; 0 when not set
    /** Test seam, set before the thread starts; passed on to the job's completion. */
    JobStepHook stepHook;

    // The chain devices (rewired for each chain).
    std::unique_ptr<ProducerChainDeviceWrapper> sourceWrapper;
    AmplifierSource amplifier;
    // Made anew for each chain: neither can drop the clients or inputs of an earlier chain.
    std::unique_ptr<SplitChannelSource> splitter;
    std::unique_ptr<MixerChannelSource> mixer;
    PushToConsumerSource peakPush;
    TruePeakMeterSink truePeakMeter;
    TruePeakLimiterSource mainLimiter;
    TruePeakLimiterSource lfeLimiter;
    // After the limiters (normalise chain): the meters see the samples as the file holds them.
    OutputQuantiserSource mainQuantiser;
    OutputQuantiserSource lfeQuantiser;
    LoudnessMeterAndNormalizerSource loudnessMeter;
    LatencyCompensatorSource latencyCompensator;
    AbstractBlockConsumer* sink = nullptr;           // the job's sink during a normalise run
    AbstractProducerChainDevice* chainEnd = nullptr; // what run() pulls

protected:
    /** What the thread does with the job set in `job` (never null): validation, the scan and
        normalise passes and the end of the job, up to (not including) the hand-back. */
    virtual void processCurrentJob();

private:
    struct Impl;

    /** The job set in `job` (if any), then the hand-back. */
    void processJob();
    /** After a hand-back: waits until the next job is handed over (true) or a stop is asked
        for (false, the thread function is to return). False at once unless keepsThread. */
    bool waitForNextJob();

    bool validateJob();
    void scanPass();
    void normaliseStep();
    void endOfRun();
    /** Marks the job failed (errorsOccured) and keeps the reason, here and on the job; the
        first reason wins. */
    void fail (const juce::String& reason);
    /** fail() for the exception being handled (call inside a catch block). */
    void failOnException (const char* during) noexcept;
    /** After an exception ended endOfRun before the job was handed over: the job's failed
        state, its temporary outputs removed. */
    void settleAfterException() noexcept;
    bool hasFailed() const;
    /** Rebuilds the result texts: always when forced, else at most every few blocks. */
    void refreshResultFields (bool force);
    void buildScanChain (int mask);
    void dismantleChain();
    void applyGatesAndThreshold();
    /** Per-channel running true peaks and the four loudness values into res (job lock held). */
    void copyPeaksAndLoudness (ResultHolder& res, int numChannels);
    /** Fails the job when an input file vanished or changed since the run began. */
    bool inputsUnchanged();

    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (Worker)
};
