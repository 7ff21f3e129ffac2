/*
 * Keeps the process-wide record of output path claims, the paths each job wrote and per-file
 * report claims keyed by owner, all under one mutex. claim replaces a job's whole claim set.
 * releaseOutputFilePaths drops everything of a job, while retireOutputFilePaths only marks
 * departing jobs so that their claims stop blocking others. claimReportFile asks the disk outside
 * the lock and checks the chosen name again under it before claiming.
 */
#include "core/jobs/OutputNameRegistry.h"

#include "core/files/CopyNames.h"
#include "core/files/FileModTime.h"
#include "core/jobs/Job.h"

#include <utility>

OutputPathRegistry& OutputPathRegistry::get()
{
    // A function-local static is built on the first call, and its construction is thread-safe
    // under C++11.
    static OutputPathRegistry registry;
    return registry;
}

bool OutputPathRegistry::isClaimedByAnother (const Job* job, const juce::String& path) const
{
    auto it = claimedBy.find (path);
    // A claim held by a retired job is ignored, and a path claimed by this same job does not count
    // as another's.
    return it != claimedBy.end() && it->second != job && ! it->second->outputClaimsRetired;
}

bool OutputPathRegistry::hasWritten (const Job* job, const juce::String& path) const
{
    auto w = writtenBy.find (job);
    return w != writtenBy.end() && w->second.count (path) > 0;
}

void OutputPathRegistry::releaseClaims (const Job* job)
{
    if (auto it = claimsOf.find (job); it != claimsOf.end())
    {
        for (auto& p : it->second)
            if (auto c = claimedBy.find (p); c != claimedBy.end() && c->second == job)
                claimedBy.erase (c);
        claimsOf.erase (it);
    }
}

void OutputPathRegistry::claim (const Job* job, const juce::Array<juce::File>& files)
{
    // Dropping the old set first makes a path the job no longer names unclaimed, while paths in
    // both sets are claimed again below.
    releaseClaims (job);
    auto& list = claimsOf[job];
    for (auto& f : files)
    {
        claimedBy[f.getFullPathName()] = job;
        list.add (f.getFullPathName());
    }
}

namespace
{
ReportFileOwner reportOwnerOf (const Job& job)
{
    return { job.identifier.get(), job.addedTime, job.serial };
}

/** Its reports become plain reports of ours: a later job may replace them (registry locked). */
void releaseReportClaims (OutputPathRegistry& registry, const ReportFileOwner& owner)
{
    if (auto claims = registry.reportClaimsOf.find (owner); claims != registry.reportClaimsOf.end())
    {
        for (auto& path : claims->second)
            if (auto it = registry.reportClaimedBy.find (path); it != registry.reportClaimedBy.end() && it->second == owner)
                registry.reportClaimedBy.erase (it);
        registry.reportClaimsOf.erase (claims);
    }
    // Erased even when the owner had no claims, so no retired marker outlives its job.
    registry.retiredReportOwners.erase (owner);
}
} // namespace

void releaseOutputFilePaths (const Job& job)
{
    auto& registry = OutputPathRegistry::get();
    std::lock_guard<std::mutex> lock (registry.mutex);
    registry.releaseClaims (&job);
    registry.writtenBy.erase (&job);
    if (job.identifier.isValid() && ! registry.reportClaimsOf.empty())
        releaseReportClaims (registry, reportOwnerOf (job));
}

std::unique_lock<std::mutex> holdOutputNamesForTesting()
{
    return std::unique_lock<std::mutex> (OutputPathRegistry::get().mutex);
}

void retireOutputFilePaths (const std::vector<Job*>& jobs)
{
    auto& registry = OutputPathRegistry::get();
    std::lock_guard<std::mutex> lock (registry.mutex);
    for (auto* job : jobs)
        if (! std::exchange (job->outputClaimsRetired, true) && job->identifier.isValid() && ! registry.reportClaimsOf.empty())
            if (const auto owner = reportOwnerOf (*job); registry.reportClaimsOf.count (owner) != 0)
                registry.retiredReportOwners.insert (owner);
}

std::optional<juce::File> claimReportFile (ReportFileOwner owner, const juce::File& path,
                                           const std::function<bool (const juce::File&)>& mayReplace,
                                           juce::String* whyNot, bool onlyItsOwn)
{
    auto& registry = OutputPathRegistry::get();
    const auto claimedByAnother = [&registry, &owner] (const juce::String& candidate) {
        auto it = registry.reportClaimedBy.find (candidate);
        return it != registry.reportClaimedBy.end() && ! (it->second == owner)
            && registry.retiredReportOwners.count (it->second) == 0;
    };

    // The disk is asked with the registry unlocked (a hung mount must not hold up the jobs
    // choosing their output names); a name another owner claimed meanwhile is passed over.
    for (int n = 0;; ++n)
    {
        n = firstFreeCopyNumber (path.getFullPathName(), n, [&] (const juce::String& candidate) {
            bool itsOwn = false;
            {
                std::lock_guard<std::mutex> lock (registry.mutex);
                if (claimedByAnother (candidate))
                    return false;
                const auto it = registry.reportClaimedBy.find (candidate);
                itsOwn = it != registry.reportClaimedBy.end() && it->second == owner;
            }
            const juce::File f (candidate);
            // An existing file is usable only if mayReplace accepts it. With onlyItsOwn, it must
            // also have been claimed by this owner before.
            return ! FileModTime::exists (candidate) || ((itsOwn || ! onlyItsOwn) && mayReplace && mayReplace (f));
        });
        // A negative result is a failure, and copyNumberNameTooLong selects the too-long message.
        if (n < 0)
        {
            if (whyNot != nullptr)
                *whyNot = n != copyNumberNameTooLong ? "No free report file name for " + path.getFullPathName()
                        : fileNameTooLongMessage ("The report file", path.getFullPathName())
                              + (fileNameFits (path.getFullPathName()) ? " (with a number added; the shorter names are taken)" : "");
            return std::nullopt;
        }

        std::lock_guard<std::mutex> lock (registry.mutex);
        const auto chosen = withCopyNumber (path.getFullPathName(), n);
        // Another owner may have claimed the name between the disk question and this lock, so the
        // search resumes from the next copy number.
        if (claimedByAnother (chosen))
            continue;
        // An invalid identifier still gets a name but records no claim.
        if (owner.identifier >= 0)
        {
            auto& claimant = registry.reportClaimedBy[chosen];
            // The path joins the owner's list only when newly claimed, so taking back its own
            // earlier report adds no duplicate.
            if (! (claimant == owner))
                registry.reportClaimsOf[owner].push_back (chosen);
            claimant = owner;
        }
        return juce::File (chosen);
    }
}
