#pragma once
// The summary report of a list of jobs: how many comply, the profile, and each job's files
// and processing time, compliant jobs first. Written as UTF-16 little-endian with a
// byte-order mark, single line feeds, no terminator.
#include <juce_core/juce_core.h>

#include "core/ReportResult.h"

#include <functional>
#include <memory>
#include <vector>

struct JobSnapshot;
struct JobView;
struct ProcessingProfile;

class SummaryReport
{
public:
    static constexpr const char* scanPrefix = "Kelvane_Scan_Summary_";
    static constexpr const char* normalizePrefix = "Kelvane_Normalize_Summary_";
    static constexpr const char* fileExistsMessage = "File already exist!";
    static constexpr const char* writeFailureMessage = "Failure on writing summary file.";
    static constexpr const char* noFolderMessage = "No folder for summary reports is set.";

    /** Whether the job counts as compliant in a summary of this run kind: it was measured
        for the run kind (scanned, or normalised), it did not fail, and its compliance
        field ("1012" or "1025") is not false. */
    static bool isCompliant (const JobView& job, bool scanRun);

    /** The lines of one job's entry, the last one empty. */
    static juce::String writeSummaryEntry (const JobView& job, bool scanRun);

    /** "Kelvane_Scan_Summary_11122026_153947.txt" (or the normalise prefix) in the folder. */
    static juce::File getSummaryFile (const juce::File& folder, bool scanRun, juce::Time now);

    /** Writes the summary of the jobs into the folder. The profile shown is that of the
        first job that has one, else the one `currentProfile` gives (it may give null).
        An existing file is never replaced; the file appears complete or not at all. */
    static ReportResult write (const juce::File& folder, const std::vector<JobSnapshot>& jobs, bool scanRun,
                               const std::function<std::unique_ptr<ProcessingProfile>()>& currentProfile,
                               juce::Time now);
};
