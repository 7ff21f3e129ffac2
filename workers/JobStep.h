#pragma once
// The steps of a job's run at which a test may plant a failure or a delay.
#include <functional>

struct Job;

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
