#pragma once
// Output names never replace a file that the job did not write itself: a taken name (an
// existing file, or one that another job has claimed) gets " (n)" before the extension, with the
// smallest free n. Claims live in this process-wide registry; the final check is made by
// placeOutputFiles / reserveOutputFilePaths (core/jobs/OutputPlacement.h) right before the
// worker writes.
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct Job;

/** The job a per-file report belongs to: its identifier in the list, the time it was added
    and its serial (an identifier is given again after its job was removed, even in the same
    millisecond; a serial never is). An invalid identifier (a job not in the list) claims
    nothing. */
struct ReportFileOwner
{
    juce::int32 identifier = -1;
    juce::int64 addedTime = 0;
    juce::uint64 serial = 0;

    bool operator== (const ReportFileOwner& o) const noexcept
    {
        return identifier == o.identifier && addedTime == o.addedTime && serial == o.serial;
    }
};

/** Where a job's report goes, by the output files' name-clash rule: `path`, or its first
    " (n)" variant, that no other job of the list has claimed for a report and that is free
    on disk (mayReplace says which existing file may be replaced; with onlyItsOwn, only a
    file this owner claimed before, as an output is replaced only by the job that wrote it).
    The name is claimed for the owner until its job goes, so that two jobs that finish
    together never write one report file; the owner's own earlier report is replaced. None
    when no name is left, and then `whyNot`, when given, says why. */
std::optional<juce::File> claimReportFile (ReportFileOwner owner, const juce::File& path,
                                           const std::function<bool (const juce::File&)>& mayReplace,
                                           juce::String* whyNot = nullptr, bool onlyItsOwn = false);

/** Forgets the job's claims and the record of the files it wrote (the job's destructor calls it). */
void releaseOutputFilePaths (const Job& job);

/** For jobs that have left the list and wait to be deleted: their output claims hold no other
    job off from now on, and their report claims (which name a job by identifier and added
    time, while a new job may take the identifier) are released now. The rest goes with each
    job. */
void retireOutputFilePaths (const std::vector<Job*>& jobs);

/** For tests: holds the registry every output-name claim goes through, as a worker busy
    claiming does, until the lock returned is let go of. */
std::unique_lock<std::mutex> holdOutputNamesForTesting();

/** Which job is going to write which output file, and which files each job has written.
    One lock for the whole process: the choice of a free name and its claim are one step.
    The placement of outputs (core/jobs/OutputPlacement.cpp) works on it directly. */
struct OutputPathRegistry
{
    std::mutex mutex;
    std::map<juce::String, const Job*> claimedBy;
    std::map<const Job*, juce::StringArray> claimsOf;
    std::map<const Job*, std::set<juce::String>> writtenBy;
    // Per-file reports, by path: the job that claimed each (kept until that job goes), and
    // the paths of each owner, so that a job leaving the list costs its own claims only.
    struct OwnerHash
    {
        size_t operator() (const ReportFileOwner& o) const noexcept
        {
            return std::hash<juce::uint64>() (o.serial) ^ (std::hash<juce::int64>() (o.addedTime) * 31u + (size_t) o.identifier);
        }
    };
    std::unordered_map<juce::String, ReportFileOwner> reportClaimedBy;
    std::unordered_map<ReportFileOwner, std::vector<juce::String>, OwnerHash> reportClaimsOf;
    // Jobs that have left the list and wait to be deleted (Job::outputClaimsRetired): their
    // claims hold no other job off. Their report claims are let go of when the job is deleted,
    // a slice at a time; the removal of a long list marks the owners only, which costs no path.
    std::unordered_set<ReportFileOwner, OwnerHash> retiredReportOwners;

    static OutputPathRegistry& get();

    // The helpers below run with `mutex` held.
    bool isClaimedByAnother (const Job* job, const juce::String& path) const;

    bool hasWritten (const Job* job, const juce::String& path) const;

    void releaseClaims (const Job* job);

    void claim (const Job* job, const juce::Array<juce::File>& files);
};
