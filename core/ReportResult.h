#pragma once
// The outcome of writing one report: the written file, or a message saying why nothing
// was written. Exactly one of the two; an empty message still means "not written".
#include <juce_core/juce_core.h>

#include <optional>

class ReportResult
{
public:
    static ReportResult written (const juce::File& file) { return ReportResult (true, file, {}); }
    static ReportResult failed (const juce::String& message) { return ReportResult (false, {}, message); }

    bool wasWritten() const noexcept { return isFile; }
    /** The written file; an empty path when nothing was written. */
    const juce::File& getFile() const noexcept { return file; }
    /** Why nothing was written; empty when a file was written (and for the summary of no jobs). */
    const juce::String& getMessage() const noexcept { return message; }

private:
    ReportResult (bool w, const juce::File& f, const juce::String& m)
        : isFile (w)
        , file (f)
        , message (m)
    {}

    bool isFile = false;
    juce::File file;
    juce::String message;
};

/** The per-file reports of one job: the input side, and the output side for a job of a
    normalise run. */
struct JobReportResults
{
    ReportResult scanReport = ReportResult::failed ({});
    std::optional<ReportResult> outputReport;
};
