#pragma once
// How a worker reports to its owner (the core). Both calls arrive on the worker's own thread.

class Worker;

class WorkerListener
{
public:
    virtual ~WorkerListener() = default;

    /** The worker changed its job's state or results (after the scan step and after the
        normalise step). The default does nothing. */
    virtual void workerStateChanged (Worker*) {}

    /** The worker's last action in its thread function: after this call the worker touches
        nothing of its own, so the owner may clear its fields and reuse it once the thread
        has ended. */
    virtual void workerHasFinished (Worker*) = 0;
};
