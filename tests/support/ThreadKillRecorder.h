#pragma once
// Records what the framework logs while it is in place. A thread that overran a timed stop
// is killed by the framework, which logs "!! killing thread by force !!" first: tests that
// stop threads assert that nothing of the kind was logged.
#include <juce_core/juce_core.h>

#include <mutex>

namespace kelvane::test
{
class ThreadKillRecorder : public juce::Logger
{
public:
    ThreadKillRecorder()
        : previous (juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger (this);
    }

    ~ThreadKillRecorder() override { juce::Logger::setCurrentLogger (previous); }

    /** Every line logged that tells of a killed thread. */
    juce::StringArray kills() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return killLines;
    }

protected:
    void logMessage (const juce::String& message) override
    {
        if (message.containsIgnoreCase ("killing thread"))
        {
            const std::lock_guard<std::mutex> l (mutex);
            killLines.add (message);
        }
        juce::Logger::outputDebugString (message);
    }

private:
    juce::Logger* previous;
    mutable std::mutex mutex;
    juce::StringArray killLines;
};
} // namespace kelvane::test
