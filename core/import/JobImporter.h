#pragma once
// Turning files into jobs: the checks of a new file, the job made for it, and multi-mono
// grouping (which listed job a mono file joins, and the joining itself), with the same-file
// questions that grouping asks the disk.
//
// Threads: importFiles on any thread (the import task's, the watch folder's); the disk is
// never asked under the job list's lock, which is taken only to look at and change the list.
// The grouping rules are set once by the owner before any import.
//
// Calls: the job list only (its indexes, holds, addJob). It includes no other part of the core.
#include <juce_core/juce_core.h>

#include "core/files/FileGroupingRule.h"
#include "core/import/FileImport.h"
#include "core/jobs/JobList.h"
#include "core/RunSettings.h"
#include "chain/StreamInfo.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

class JobImporter
{
public:
    /** jobsAdded tells the interface of a job added or joined (type 3, any thread). */
    JobImporter (JobList& jobs, const RunSettings& settings, std::function<void()> jobsAdded);

    /** The two built-in grouping rules. Before the first import. */
    void addStandardGroupingRules();
    const std::vector<FileGroupingRule>& getGroupingRules() const noexcept { return groupingRules; }

    /** Turns one file into a job, or joins it to a multi-mono group; notify triggers type 3.
        A path that is not exact UTF-8 is refused (code 2, "<path shown escaped>: the file
        name is not valid UTF-8"). A watch-folder job records the watch folder its input was
        listed in (resolved): `listedIn`, or when none is given the watch-folder setting.
        `cancelled`, when given, is asked under the list's lock right before the file is
        listed or joins a group: once it answers true the file is left out (no error), so
        that an import cancelled while the disk hung adds nothing it found afterwards. */
    ImportError importFiles (const juce::File& file, bool notify, bool isWatchfolderJob, const juce::File& listedIn = {},
                             const std::function<bool()>& cancelled = {});
    /** Copies the first grouping rule that matches the job's input file into the job. */
    void assignGroupingRule (Job& job) const;

    /** Whether two paths lead to one file, as the disk said, by (member path, new file). */
    using SameFileAnswers = std::map<std::pair<juce::String, juce::String>, bool>;
    using SameFileQuestions = std::vector<std::pair<juce::String, juce::String>>;
    /** The job a new mono file would join, or null. Takes the list's lock. Whether a member
        path of other letter case leads to the file is looked up in `sameFile`; when not
        there, the pair is added to `questions` (for the caller to ask the disk once the lock
        is released, then search again) and that job does not fit for now. Without
        `questions` the disk is asked at once (tests). */
    Job* findGroupCandidate (const juce::File& file, const StreamInfo& info, const SameFileAnswers* sameFile = nullptr,
                             SameFileQuestions* questions = nullptr) const;
    /** Adds the file to the job's multi-mono group (takes the list's lock). The group's
        output names are left to the caller: generateOutputFilePath asks the disk, never
        under the lock. */
    void joinGroup (Job& job, const juce::File& file);

private:
    /** findGroupCandidate; with no stream (a file the check refused), by its name alone. */
    Job* findCandidate (const juce::File& file, const StreamInfo* stream, const SameFileAnswers* sameFile,
                        SameFileQuestions* questions) const;
    /** New output names and result fields for a job whose members changed (core unlocked). */
    void settleGroupChange (Job& job);

    /** A file the check refused whose name makes it a member of a multi-mono group: it joins
        the group that fits it, or waits in refusedMembers for the first file of its group. */
    void keepRefusedMember (const juce::File& file, bool notify, const std::function<bool()>& cancelled);
    /** Joins the waiting members that fit the job, a group or a file just listed (list's lock
        taken); whether any did. */
    bool takeRefusedMembers (Job& job);
    /** The waiting file leaves refusedMembers (list's lock held). */
    void forgetRefusedMember (const juce::File& file);
    /** The keys of refusedMembers for a file: the base under each rule naming it, in capitals. */
    std::vector<juce::String> refusedMemberKeys (const juce::File& file) const;

    JobList& jobList;
    const RunSettings& settings;
    std::function<void()> jobsAdded;
    std::vector<FileGroupingRule> groupingRules;
    // Refused members waiting for their group, by base (under the list's lock).
    std::multimap<juce::String, juce::String> refusedMembers;

    JUCE_DECLARE_NON_COPYABLE (JobImporter)
};
