#pragma once
// The end of a job once its worker has computed everything: its outputs put in place, each
// checked, a watch-folder input removed after that, and the job's final state.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

#include "core/files/FileModTime.h"
#include "core/files/InputHold.h"
#include "workers/JobStep.h"

struct Job;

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
        (core/files/FileRemoval.h); the job fails with the reason for any that stays. An input
        whose writer nothing here can see is held instead (core/files/InputHold.h), and the
        job's report says where it waits. An input written to since it was measured, or held
        open for writing, makes the job withdraw its outputs: they do not hold the whole take. */
    void removeWatchfolderInputs();
    /** The job's final state, after the result fields made for it. */
    void settle (int state);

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
    // The outputs once checked, as placed: withdrawn when the take turns out to have changed
    // after it was measured.
    std::vector<InputHold::Placed> placedFiles;
    const char* during = "while placing the outputs"; // what an exception interrupted

    JUCE_DECLARE_NON_COPYABLE (JobCompletion)
};
