#pragma once
// What the core prepares for a job of a normalise run before it starts the worker: the
// temporary output files and the sink that writes them.
#include <juce_core/juce_core.h>

struct Job;

/** Gives the job its temporary output paths when it has none yet (one per multi-mono
    member, at least one; each file created empty and exclusively in the private temporary
    folder) and a new sink writing WAV files there with the input's rate, width, mask and
    metadata (one mono file per member for a multi-mono job). The job owns the sink; a
    previous one is deleted. Fails with the reason (the job is then not to be started). */
juce::Result prepareNormaliseJob (Job& job);
