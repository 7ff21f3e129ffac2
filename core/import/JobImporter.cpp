// Turning files into jobs, and joining mono files into multi-mono groups.
#include "core/import/JobImporter.h"

#include "core/import/AudioFileCheck.h"
#include "core/import/FileImport.h"
#include "core/files/FileModTime.h"
#include "core/files/FileNames.h"
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/ResultFields.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <cstring>
#include <sys/stat.h>

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

int countMaskBits (int mask) noexcept
{
    return juce::countNumberOfBits ((juce::uint32) (mask & 0xffff));
}

/** False only when `text` certainly does not start with `prefix` ignoring case: decided on
    ASCII alone; any other byte leaves it to the full comparison. */
bool mayStartWithIgnoringCase (const char* text, const char* prefix)
{
    for (; *prefix != 0; ++text, ++prefix)
    {
        const auto a = (unsigned char) *text, b = (unsigned char) *prefix;
        if (a >= 0x80 || b >= 0x80)
            return true;
        if (a == 0 || std::tolower (a) != std::tolower (b))
            return false;
    }
    return true;
}

/** The path by which a group of this base names the member with this ending. */
juce::String memberPathFor (const juce::String& basePath, const FileGroupingDiscriminator& d)
{
    const auto parts = FilePathParts::split (basePath);
    return parts.withName (parts.name + d.pattern.removeCharacters ("*"));
}

/** Whether both paths lead to the same file on disk (the same path, or a disk that ignores
    letter case, or links). Asks the disk: never under the core lock. */
bool namesSameFile (const juce::String& a, const juce::String& b)
{
    if (a == b)
        return true;
    const auto ia = FileModTime::getInfo (a);
    if (! ia.exists)
        return false;
    const auto ib = FileModTime::getInfo (b);
    return ib.exists && ia.device == ib.device && ia.inode == ib.inode;
}

// The reasons beside a refused path in the "Import Error" list.
constexpr const char* noSuchFileReason = "no file by this name exists";
constexpr const char* folderReason = "a folder where an audio file was expected";
constexpr const char* alreadyListedReason = "already in the list";

juce::String unsupportedExtensionReason()
{
    return "not an audio file Kelvane reads (." + FileImport::getSupportedExtensions().joinIntoString (", .") + ")";
}

ImportError refusal (int code, const juce::File& file, const juce::String& reason)
{
    ImportError error (code, file);
    error.detail = file.getFullPathName() + ": " + reason;
    return error;
}

bool isBeingProcessed (const Job& job, const juce::Array<JobIdentifier>& inProcess)
{
    return job.inProcess.load() || inProcess.contains (job.identifier)
        || (job.jobState.load() & (JobState::scanning | JobState::normalising | JobState::writingReport)) != 0;
}
} // namespace

//==============================================================================
JobImporter::JobImporter (JobList& jobs, const RunSettings& runSettings, std::function<void()> added)
    : jobList (jobs)
    , settings (runSettings)
    , jobsAdded (std::move (added))
{
}

void JobImporter::addStandardGroupingRules()
{
    addFileGroupingRuleIfNew (groupingRules, makeStandardLetterEndingsRule());
    addFileGroupingRuleIfNew (groupingRules, makeProToolsEndingsRule());
}

ImportError JobImporter::importFiles (const juce::File& file, bool notify, bool isWatchfolderJob, const juce::File& listedIn,
                                      const std::function<bool()>& cancelled)
{
    const auto path = file.getFullPathName();

    // A path that is not exact UTF-8 (an overlong "/" among its bytes, say) names another
    // file once decoded, and cannot be shown, stored or turned into output names
    // faithfully: refused before anything looks at the disk through it.
    if (! FileNames::isExactUtf8 (path))
    {
        ImportError error (2, file);
        error.detail = FileNames::pathForDisplay (path) + ": " + FileNames::notValidUtf8Reason;
        return error;
    }

    if (! FileModTime::exists (path))
        return refusal (7, file, noSuchFileReason);

    if (FileModTime::getInfo (path).isDirectory)
        return refusal (2, file, folderReason);

    if (! FileImport::hasSupportedExtension (path))
        return refusal (2, file, unsupportedExtensionReason());

    // The folder a watch-folder job's input was listed in, resolved now: its input is
    // removed later only when it still lies directly in there.
    juce::String inputFolder;
    if (isWatchfolderJob)
    {
        const auto folder = listedIn != juce::File() ? listedIn : IOProvider::getWatchfolderInputDir();
        inputFolder = FileModTime::resolvePath (folder.getFullPathName());
    }

    // Call with the core lock held.
    const auto isAlreadyAJob = [this, &path] { return jobList.isListedInput (path); };

    // A file that is already a job needs no second look at its audio: the watch folder offers
    // every waiting file again on each pass. Checked once more below, under the same lock as
    // the insertion.
    {
        const juce::ScopedLock sl (jobList.getLock());
        if (isAlreadyAJob())
            return refusal (9, file, alreadyListedReason);
    }

    auto check = checkInputAudioFile (file);
    if (check.error.getErrorCode() != 0 || check.error.file != juce::File())
    {
        // Out of descriptors is no fault of the file: said as such, not as its format.
        const auto shortage = describeDescriptorShortage (file);
        ImportError error (shortage.isNotEmpty() ? 8 : 3, file);
        if (shortage.isNotEmpty())
            error.detail = path + ": " + shortage;
        // The audio check's own code stays inside (the list groups by the import's codes);
        // its reason goes with the file.
        else if (check.error.detail.isNotEmpty())
            error.detail = path + ": " + check.error.detail;

        // A member of a multi-mono group is still its group's: without it the rest would
        // be measured as if they were the whole.
        keepRefusedMember (file, notify, cancelled);
        return error;
    }

    FileImport::callAfterCheckHook (file);

    const bool isMono = StreamInfo::numChannelsForMask (check.streamInfo.wavMultiChannelMask) == 1;

    // The disk is never asked under the core lock: a hung mount would hold up every reader of
    // the job list, the message thread among them. What is learnt with the lock released is
    // used under it only if the list still calls for it; otherwise the import decides anew.

    // The file was readable a moment ago; one that has gone since is not made a job.
    if (! FileModTime::exists (path))
        return refusal (7, file, noSuchFileReason);

    std::unique_ptr<Job> newJob; // made, output name and all, with the core unlocked
    SameFileAnswers sameFile;
    Job* held = nullptr; // the job the file joined or became, held until its group is whole
    bool joined = false;
    for (;;)
    {
        SameFileQuestions questions;
        {
            const juce::ScopedLock sl (jobList.getLock());

            if (cancelled && cancelled())
                return {};

            // Duplicates first: a file that is already a job (or a member of a group) must not
            // also join a group and be measured twice.
            if (isAlreadyAJob())
                return refusal (9, file, alreadyListedReason);

            Job* candidate = isMono ? findCandidate (file, &check.streamInfo, &sameFile, &questions) : nullptr;
            if (questions.empty())
            {
                if (candidate != nullptr)
                {
                    joinGroup (*candidate, file);
                    joined = true;
                    held = candidate;
                }
                else if (newJob != nullptr)
                {
                    held = newJob.get();
                    jobList.addJob (newJob.release());
                }
                if (held != nullptr)
                {
                    forgetRefusedMember (file);
                    // Held while its output names are chosen with the core unlocked.
                    jobList.addHold (*held);
                    break;
                }
            }
        }

        for (auto& q : questions)
            sameFile[q] = namesSameFile (q.first, q.second);

        if (questions.empty() && newJob == nullptr)
        {
            newJob = std::make_unique<Job>();
            {
                const juce::ScopedLock jl (newJob->lock);
                newJob->fileLocations.inputFile = path;
            }
            assignGroupingRule (*newJob);
            newJob->jobName = file.getFileName();
            newJob->lastUpdateTime = nowMs();
            collectResultFields (*newJob);
            newJob->isWatchfolderJob = isWatchfolderJob;
            {
                const juce::ScopedLock jl (newJob->lock);
                newJob->watchfolderInputDir = inputFolder;
            }
            // Named for what the current mode will write.
            newJob->normalise = settings.normalising.load();
            generateOutputFilePath (*newJob);
            {
                const juce::ScopedLock jl (newJob->lock);
                newJob->streamInfo = check.streamInfo;
            }
            collectResultFields (*newJob);
        }
    }

    {
        const JobList::ScopedHoldRelease release { jobList, held };
        // Members of its group refused before it came take their places in it.
        if (takeRefusedMembers (*held) || joined)
            settleGroupChange (*held);
    }

    if (notify)
        jobsAdded();

    return {};
}

void JobImporter::settleGroupChange (Job& job)
{
    generateOutputFilePath (job);
    collectResultFields (job);
    job.lastUpdateTime = nowMs();
}

//==============================================================================
std::vector<juce::String> JobImporter::refusedMemberKeys (const juce::File& file) const
{
    std::vector<juce::String> keys;
    for (auto& rule : groupingRules)
        if (rule.findMatch (file) != nullptr)
            keys.push_back (removeGroupingEnding (rule, file).getFullPathName().toUpperCase());
    return keys;
}

void JobImporter::forgetRefusedMember (const juce::File& file)
{
    if (refusedMembers.empty())
        return;
    const auto path = file.getFullPathName();
    for (auto& key : refusedMemberKeys (file))
    {
        const auto range = refusedMembers.equal_range (key);
        for (auto it = range.first; it != range.second;)
            it = it->second == path ? refusedMembers.erase (it) : std::next (it);
    }
}

void JobImporter::keepRefusedMember (const juce::File& file, bool notify, const std::function<bool()>& cancelled)
{
    if (! settings.detectMultiMonoFiles.load())
        return;
    const auto keys = refusedMemberKeys (file);
    if (keys.empty())
        return;

    // It joins the group it names, as a file whose damage only the run sees does: the run
    // then reads it, and fails the group naming it (or measures it whole once it reads).
    // With no group yet, it waits for the first of its group to come.
    const auto path = file.getFullPathName();
    SameFileAnswers sameFile;
    for (;;)
    {
        SameFileQuestions questions;
        Job* candidate = nullptr;
        {
            const juce::ScopedLock sl (jobList.getLock());
            if ((cancelled && cancelled()) || jobList.isListedInput (path))
                return;
            candidate = findCandidate (file, nullptr, &sameFile, &questions);
            if (questions.empty())
            {
                if (candidate == nullptr)
                {
                    forgetRefusedMember (file);
                    for (auto& key : keys)
                        refusedMembers.emplace (key, path);
                    return;
                }
                joinGroup (*candidate, file);
                jobList.addHold (*candidate);
            }
        }

        if (candidate != nullptr && questions.empty())
        {
            {
                const JobList::ScopedHoldRelease release { jobList, candidate };
                settleGroupChange (*candidate);
            }
            if (notify)
                jobsAdded();
            return;
        }
        for (auto& q : questions)
            sameFile[q] = namesSameFile (q.first, q.second);
    }
}

bool JobImporter::takeRefusedMembers (Job& job)
{
    const juce::ScopedLock sl (jobList.getLock());
    if (refusedMembers.empty())
        return false;

    const auto key = [&job] {
        const juce::ScopedLock jl (job.lock);
        const auto& input = job.fileLocations.inputFile;
        const auto base = job.fileLocations.discriminators.isEmpty() ? removeGroupingEnding (job.groupingRule, juce::File (input))
                                                                     : getGroupBaseFile (input, false);
        return base.getFullPathName().toUpperCase();
    }();
    std::vector<juce::String> waiting;
    const auto range = refusedMembers.equal_range (key);
    for (auto it = range.first; it != range.second; ++it)
        waiting.push_back (it->second);

    bool joined = false;
    for (auto& path : waiting)
    {
        const juce::File member (path);
        // A base that differs in letter case would need the disk asked: such a member waits
        // for the next file of its group.
        SameFileQuestions questions;
        if (jobList.isListedInput (path) || findCandidate (member, nullptr, nullptr, &questions) != &job)
            continue;
        joinGroup (job, member);
        forgetRefusedMember (member);
        joined = true;
    }
    return joined;
}

void JobImporter::assignGroupingRule (Job& job) const
{
    const juce::File input = [&job] {
        const juce::ScopedLock jl (job.lock);
        return juce::File (job.fileLocations.inputFile);
    }();

    for (auto& rule : groupingRules)
    {
        if (rule.findMatch (input) != nullptr)
        {
            job.groupingRule = rule;
            return;
        }
    }
    job.groupingRule = FileGroupingRule();
}

Job* JobImporter::findGroupCandidate (const juce::File& file, const StreamInfo& info, const SameFileAnswers* sameFile,
                                      SameFileQuestions* questions) const
{
    return findCandidate (file, &info, sameFile, questions);
}

Job* JobImporter::findCandidate (const juce::File& file, const StreamInfo* stream, const SameFileAnswers* sameFile,
                                 SameFileQuestions* questions) const
{
    const juce::ScopedLock sl (jobList.getLock());

    if (! settings.detectMultiMonoFiles.load() || jobList.getJobs().isEmpty())
        return nullptr;

    const auto path = file.getFullPathName();
    // A refused file has no stream to compare: its format is its name's.
    StreamInfo named;
    named.formatName = FileImport::getExtensionOfPath (path).toUpperCase();
    const auto& info = stream != nullptr ? *stream : named;
    const double duration = stream != nullptr ? (double) info.lengthInSamples / info.sampleRate : 0.0;

    // Whether the job (of the rule under which the new file matched with `match` and has
    // this base) can take the new file as a member.
    const auto canTake = [&] (Job& job, const FileGroupingDiscriminator& match, const juce::String& newBase,
                              const std::string& basePrefix) {
        // A group that a worker is measuring is left alone; the file becomes a job of its own.
        if (isBeingProcessed (job, jobList.inProcess()))
            return false;

        const juce::ScopedLock jl (job.lock);
        const auto& s = job.streamInfo;

        // A quick look at C8 before the dearer tests: a job of the same base has a path
        // that starts with the new file's base (folder and name without ending).
        if (! mayStartWithIgnoringCase (job.fileLocations.inputFile.toRawUTF8(), basePrefix.c_str()))
            return false;

        if (! (s.multiMonoStream || countMaskBits (s.wavMultiChannelMask) <= 1)) // C1
            return false;
        // C2 to C4 (rate, length, width) where the file's stream is known; a refused file's
        // are judged by the run.
        if (stream != nullptr && s.sampleRate != info.sampleRate) // C2
            return false;
        if (stream != nullptr && (double) s.lengthInSamples / s.sampleRate != duration) // C3
            return false;
        if (stream != nullptr && s.bitsPerSample != info.bitsPerSample) // C4
            return false;
        if (s.formatName != info.formatName) // C5, with case
            return false;
        if (containsInputFile (job.fileLocations, file)) // C6
            return false;

        const auto& rule = job.groupingRule;
        const auto& inputFile = job.fileLocations.inputFile;
        const auto base = job.fileLocations.discriminators.isEmpty()
            ? removeGroupingEnding (rule, getGroupBaseFile (inputFile, false))
            : getGroupBaseFile (inputFile, false);
        const auto basePath = base.getFullPathName();
        if (! newBase.equalsIgnoreCase (basePath)) // C8
            return false;

        // The group names its members by its own folder, name and extension plus an ending.
        // Where the disk tells letter case apart, a file whose base differs in case would be
        // named by a path that does not lead to it: the group could not be read.
        if (newBase != basePath)
        {
            auto pair = std::make_pair (memberPathFor (basePath, match), path);
            if (questions == nullptr)
                return namesSameFile (pair.first, pair.second);
            if (sameFile != nullptr)
                if (const auto answer = sameFile->find (pair); answer != sameFile->end())
                    return answer->second;
            // The disk is asked once the core lock is released, and the search repeated.
            questions->push_back (std::move (pair));
            return false;
        }

        const int speaker = match.speakerIndex; // C9
        for (auto& member : getInputFilePaths (job.fileLocations))
            if (getGroupingSpeakerIndex (rule, member) == speaker)
                return false;
        return true;
    };

    // Only a job of the rule that names the new file (C7), with the stem that rule gives the
    // new file (C8), can take it: per distinct rule of the listed jobs, one look-up.
    std::vector<Job*> fitting;
    for (auto& counted : jobList.getGroupStemRules())
    {
        if (counted.jobs == 0)
            continue;
        const auto& rule = counted.rule;
        const auto* match = rule.findMatch (file);
        if (match == nullptr)
            continue;

        const auto newBase = removeGroupingEnding (rule, file).getFullPathName();
        const auto* bucket = jobList.findGroupStem (newBase.toUpperCase());
        if (bucket == nullptr)
            continue;

        const auto parts = FilePathParts::split (newBase);
        const auto basePrefix = (parts.parent + "/" + parts.name).toStdString();
        for (auto* job : *bucket)
            if (jobList.isListed (*job) && isSameGroupingRule (job->groupingRule, rule) && canTake (*job, *match, newBase, basePrefix))
                fitting.push_back (job);
    }

    if (fitting.size() <= 1)
        return fitting.empty() ? nullptr : fitting.front();

    // Several could take it (a member became a job of its own while its group was being
    // measured): the first in list order.
    for (auto* job : jobList.getJobs())
        if (std::find (fitting.begin(), fitting.end(), job) != fitting.end())
            return job;
    return nullptr;
}

void JobImporter::joinGroup (Job& job, const juce::File& file)
{
    const juce::ScopedLock sl (jobList.getLock());
    // The group's member paths change: out of the index now, back in once joined.
    const bool listed = jobList.isListed (job);
    if (listed)
        jobList.unindexForGroupChange (job);
    const juce::ScopedLock jl (job.lock);

    auto& locations = job.fileLocations;
    const auto& rule = job.groupingRule;
    auto info = job.streamInfo;

    if (locations.discriminators.isEmpty())
    {
        locations.discriminators.add (findGroupingEnding (rule, juce::File (locations.inputFile)));
        toGroupPath (locations, locations.inputFile);
        toGroupPath (locations, locations.outputFile);
        info.multiMonoStream = true;
    }

    locations.discriminators.add (findGroupingEnding (rule, file));
    toGroupPath (locations, locations.inputFile);
    toGroupPath (locations, locations.outputFile);

    juce::StringArray members;
    for (auto& f : getInputFilePaths (locations))
        members.add (f.getFullPathName());
    if (members.size() >= 2)
        std::stable_sort (members.begin(), members.end(),
                          [&rule] (const juce::String& a, const juce::String& b) { return compareBySpeakerIndex (rule, a, b); });

    info.wavMultiChannelMask = 0;
    locations.discriminators.clear();
    for (auto& member : members)
    {
        const juce::File memberFile (member);
        locations.discriminators.add (findGroupingEnding (rule, memberFile));
        toGroupPath (locations, locations.inputFile);
        toGroupPath (locations, locations.outputFile);
        info.wavMultiChannelMask |= 1 << getGroupingSpeakerIndex (rule, memberFile);
    }

    job.streamInfo = info;

    // The output names follow the group: the caller recomputes (and claims) them from the
    // group path once the core lock is released, as a name with an addition
    // ("Mix_R_Compliant") would otherwise keep the first member's ending.

    collectResultFields (job);
    job.jobState = JobState::notProcessed;
    resetJobResults (job, false);
    job.analyzeBill.reset();

    if (listed)
    {
        // Measured anew from the start: wanted by a run again, with another length; and
        // another file to follow.
        jobList.reindexAfterGroupChange (job);
    }
}
