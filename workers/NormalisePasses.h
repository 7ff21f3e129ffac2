#pragma once
// The normalisation of a scanned job: up to ten passes that write the programme through the
// gain, the limiters and the output's quantisation into the job's sink (its temporary
// files), each measured as written and the gain corrected until loudness and peak hold.
class JobRun;
class WorkerChain;

class NormalisePasses
{
public:
    NormalisePasses (JobRun& run, WorkerChain& chain);

    /** Runs the passes (none when the input needs no normalisation or is too quiet to be
        normalised) and leaves the job scanned and normalised unless it failed or a stop cut
        the passes short. */
    void normalise();

private:
    /** Builds the chain for one normalisation pass; true when passes are to run. */
    bool buildChain();

    JobRun& run;
    WorkerChain& chain;
};
