#pragma once
// The end of a job's run once its passes are over: the time it took, the record of the
// input files it was computed from (what its reports name), the output name of a
// watch-folder job, and its outputs handed to be placed: to the placement thread when they
// are normalised files and there is one, else placed here.
class JobRun;
class OutputPlacement;
class WorkerListener;

class JobFinish
{
public:
    /** placement and listener may be null: the outputs are then placed here. */
    JobFinish (JobRun& run, OutputPlacement* placement, WorkerListener* listener);

    /** A stopped run only gets its aborted state. Otherwise the job ends here with its final
        state, or goes to the placement thread (the run then no longer has it: it is finished
        there and the owner gets none back from the worker). */
    void finish();

    /** After an exception ended finish() before the job was handed over: the job's failed
        state, its temporary outputs removed. */
    void settleAfterException() noexcept;

private:
    /** Records the input files as they are now, the job's bill. */
    void recordInputs();

    JobRun& run;
    OutputPlacement* placement;
    WorkerListener* listener;
};
