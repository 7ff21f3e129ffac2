#pragma once
// What the core asks of the user interface: show a dialog and open a file with its default
// application. The core stays headless; the main window supplies an implementation, tests a
// recorder. Both calls are made on the message thread.
#include <juce_core/juce_core.h>

class CoreUserInterface
{
public:
    virtual ~CoreUserInterface() = default;

    /** A dialog with one "OK" button, shown over the main window. The core passes kind 2. */
    virtual void showDialog (int kind, const juce::String& title, const juce::String& message)
    {
        juce::ignoreUnused (kind, title, message);
    }

    /** Which report was written: what the user is told of it when it cannot be opened. */
    enum class Report
    {
        summary,
        inputSide, // a job's per-file report of its input
        outputSide // a job's per-file report of its output
    };

    /** Opens a written report with the application the system associates with it. */
    virtual void openReport (const juce::File& file, Report which) { juce::ignoreUnused (file, which); }
};
