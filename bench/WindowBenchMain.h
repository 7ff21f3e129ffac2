#pragma once
// The entry of a benchmark that opens windows.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace kelvane::bench
{
/** Runs the benchmarks as the application runs: with the framework's X error handlers, which
    only a standalone application gets (without them, a window manager's atom missing under
    Xvfb ends the process). */
inline int runWindowBenchmarks (int argc, char** argv)
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    juce::JUCEApplicationBase::createInstance = nullptr;
    return 0;
}
} // namespace kelvane::bench
