#pragma once
// The scan of a job: one pass over its input that measures loudness, true peaks and
// overshoots into the job's input results, and decides the gain a normalisation starts from.
struct ProfileNumbers;
class JobRun;
class WorkerChain;

class ScanPass
{
public:
    ScanPass (JobRun& run, WorkerChain& chain);

    /** Measures the job's input through the scan chain. Ends scanned unless it failed or a
        stop cut it short (the job then keeps its scanning state). */
    void measure();

private:
    /** The gain that brings the measured loudness into the profile's window while the peak
        (when the maximum is active) stays below the maximum. */
    static float decideGain (const ProfileNumbers& p, float measured, float measuredPeak, const WorkerChain& chain);

    JobRun& run;
    WorkerChain& chain;
};
