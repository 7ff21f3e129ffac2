#include "core/jobs/OutputPlacement.h"

#include "core/files/AudioFileLocationSet.h"
#include "core/files/CopyNames.h"
#include "core/files/FileGroupingRule.h"
#include "core/files/FileModTime.h"
#include "core/files/FileNames.h"
#include "core/jobs/Job.h"
#include "core/jobs/OutputNameRegistry.h"
#include "core/jobs/ResultFields.h"
#include "core/settings/IOProvider.h"
#include "chain/formats/AudioFileSink.h"

#include <mutex>

namespace
{
juce::String childPath (const juce::File& folder, const juce::String& leaf)
{
    auto path = folder.getFullPathName();
    if (! path.endsWithChar ('/'))
        path << '/';
    return path + leaf;
}

juce::File nonCompliantFolder()
{
    return juce::File (childPath (IOProvider::getEffectiveWatchfolderOutputDir(), "non_compliant"));
}

/** The output path the job's rule gives, before any " (n)", and in `folderOut` (when given)
    the folder the rule means it to be in. Looks at no disk. */
juce::String rulePath (const Job& job, juce::String* folderOut = nullptr)
{
    const auto inputPath = [&job] { const juce::ScopedLock sl (job.lock); return job.fileLocations.inputFile; }();

    const auto parts = FilePathParts::split (getGroupBaseFile (inputPath, false).getFullPathName());
    const auto& name = parts.name;
    const auto inputFolder = parts.parent.isEmpty() ? juce::String ("/") : parts.parent;
    // The addition is a name part: a "/" in it must not lead out of the output folder.
    const auto addition = IOProvider::getNormalizedFileNameAddition().replaceCharacter ('/', '_');

    juce::String path, folder;
    if (! job.isWatchfolderJob.load())
    {
        switch (IOProvider::getEffectiveOutputPathGenerationType())
        {
            case OutputPathGenerationType::normalizedFolderNextToInputFile:
                folder = childPath (juce::File (inputFolder), "Compliant");
                path = childPath (juce::File (inputFolder), "Compliant/" + name);
                break;
            case OutputPathGenerationType::customNormalizedFolderMirroringFileHierachy:
                folder = IOProvider::getEffectiveOutputDir().getFullPathName();
                path = childPath (IOProvider::getEffectiveOutputDir(),
                                  name + " (" + inputFolder.replaceCharacter ('/', '_') + ")");
                break;
            default:
                folder = IOProvider::getEffectiveOutputDir().getFullPathName();
                path = childPath (IOProvider::getEffectiveOutputDir(), name + addition);
                break;
        }
    }
    else
    {
        const auto nonCompliant = nonCompliantFolder();
        const bool compliant = job.normalise.load() ? ! job.errorsOccured.load()
                                                    : getResultFieldAsInt1012 (job) != 0;
        folder = compliant ? IOProvider::getEffectiveWatchfolderOutputDir().getFullPathName() : nonCompliant.getFullPathName();
        path = compliant ? childPath (IOProvider::getEffectiveWatchfolderOutputDir(), name + addition)
                         : childPath (nonCompliant, name);
    }
    if (folderOut != nullptr)
        *folderOut = folder;

    // A copied input keeps its own format, so it keeps its own extension (a compliant FLAC
    // file stays ".flac"); what the worker writes itself is WAV.
    const bool copiesInput = ! job.normalise.load() || getResultFieldAsInt1012 (job) != 0;
    const auto extension = copiesInput && parts.extension.length() > 1 ? parts.extension : juce::String (".wav");
    return juce::File (path + extension).getFullPathName();
}

//==============================================================================

/** Holds a job's lock and the registry's together, but never the job's while waiting for the
    registry: every worker claims through the one registry, and a reader of the job (the
    window's table) must not queue behind all of them. */
class JobAndRegistryLock
{
public:
    JobAndRegistryLock (const Job& j, std::mutex& r)
        : job (j)
        , registry (r)
    {
        for (;;)
        {
            job.lock.enter();
            if (registry.try_lock())
                return;
            job.lock.exit();
            // The registry is awaited with the job free; then both are tried again.
            const std::lock_guard<std::mutex> wait (registry);
        }
    }
    ~JobAndRegistryLock()
    {
        registry.unlock();
        job.lock.exit();
    }

private:
    const Job& job;
    std::mutex& registry;
};

/** A look at the job through a gate, when there is one; open tells whether it may be made. */
class GateScope
{
public:
    explicit GateScope (OutputNameGate* g)
        : gate (g)
        , open (g == nullptr || g->enter())
    {}
    ~GateScope()
    {
        if (gate != nullptr && open)
            gate->exit();
    }
    GateScope (const GateScope&) = delete;
    GateScope& operator= (const GateScope&) = delete;

    OutputNameGate* const gate;
    const bool open;
};

const char* const gateRefusedReason = "The job was left as it was";

/** Chooses and claims the first free variant of the rule path; writes it into the job. The
    disk is asked with neither the job's lock nor the registry's held, so that a hung mount
    holds up no reader of the job: the name is chosen first, and claimed only if what it was
    chosen from is still so (else chosen again). Through a gate, each look at the job is made
    only when the gate allows it (else the job is left as it was: gateRefusedReason). */
juce::Result chooseAndClaim (Job& job, bool createFolders, juce::Array<juce::File>* filesOut,
                             juce::String* folderOut = nullptr, OutputNameGate* gate = nullptr)
{
    if (createFolders && job.isWatchfolderJob.load())
    {
        const auto nonCompliant = nonCompliantFolder();
        if (! FileModTime::getInfo (nonCompliant.getFullPathName()).isDirectory)
            createFolderWithParents (nonCompliant); // failure shows when the file is written
    }

    auto& registry = OutputPathRegistry::get();
    constexpr int maxRetries = 8; // then the last choice is claimed: the job keeps changing
    for (int attempt = 0;; ++attempt)
    {
        juce::String base, folder;
        juce::StringArray discriminators;
        {
            const GateScope look (gate);
            if (! look.open)
                return juce::Result::fail (gateRefusedReason);
            const juce::ScopedLock jobLock (job.lock);
            base = rulePath (job, &folder);
            discriminators = job.fileLocations.discriminators;
        }

        juce::Array<juce::File> files;
        juce::String tooLong;
        int n = 0;
        for (; n <= maxCopyNumber; ++n)
        {
            AudioFileLocationSet probe;
            probe.outputFile = withCopyNumber (base, n);
            probe.discriminators = discriminators;
            files = getOutputFilePaths (probe);

            // A name too long only looks free, since it cannot exist; the names only get
            // longer, so the search ends there.
            for (auto& f : files)
                if (tooLong.isEmpty() && ! fileNameFits (f.getFullPathName()))
                    tooLong = f.getFullPathName();
            if (tooLong.isNotEmpty())
                break;

            // Another job's claim rules a name out; the disk is asked only for the rest, and
            // a file this job wrote itself does not count as taken.
            bool claimed = false;
            juce::StringArray toAsk;
            {
                std::lock_guard<std::mutex> lock (registry.mutex);
                for (auto& f : files)
                {
                    const auto path = f.getFullPathName();
                    claimed = claimed || registry.isClaimedByAnother (&job, path);
                    if (! registry.hasWritten (&job, path))
                        toAsk.add (path);
                }
            }
            bool free = ! claimed;
            for (int i = 0; free && i < toAsk.size(); ++i)
                free = ! FileModTime::exists (toAsk[i]);
            if (free)
                break;
        }

        const GateScope look (gate);
        if (! look.open)
            return juce::Result::fail (gateRefusedReason);
        const JobAndRegistryLock both (job, registry.mutex);
        const bool lastTry = attempt >= maxRetries;
        if (! lastTry && (rulePath (job) != base || job.fileLocations.discriminators != discriminators))
            continue;

        if (tooLong.isNotEmpty())
        {
            job.fileLocations.outputFile = base;
            return juce::Result::fail (fileNameTooLongMessage ("The output file", tooLong)
                                       + (n > 0 ? " (with a number added; the shorter names are taken)" : ""));
        }
        if (n > maxCopyNumber)
        {
            job.fileLocations.outputFile = base;
            return juce::Result::fail ("No free output file name for " + base);
        }

        bool claimedMeanwhile = false;
        for (auto& f : files)
            claimedMeanwhile = claimedMeanwhile || registry.isClaimedByAnother (&job, f.getFullPathName());
        if (claimedMeanwhile && ! lastTry)
            continue;

        registry.claim (&job, files);
        job.fileLocations.outputFile = withCopyNumber (base, n);
        if (folderOut != nullptr)
            *folderOut = folder;
        if (filesOut != nullptr)
            *filesOut = files;
        return juce::Result::ok();
    }
}

/** Whether the job's outputs lie under its output name: processed (not reset since) and every
    file of the name written by the job. Such a job names them until it is reset or run again,
    whatever the settings say meanwhile. With the job's lock and the registry's held. */
bool outputsArePlaced (const Job& job, const OutputPathRegistry& registry)
{
    if ((job.jobState.load() & (JobState::scanned | JobState::normalised)) == 0)
        return false;
    const auto files = getOutputFilePaths (job.fileLocations);
    if (files.isEmpty())
        return false;
    for (auto& f : files)
        if (! registry.hasWritten (&job, f.getFullPathName()))
            return false;
    return true;
}

/** The output file as it will be written: its folder (created with its parents) resolved
    and its name as it stands, which must lie directly in the folder the output rule means
    (resolved too); nothing is written anywhere else. */
juce::Result resolveTargetInFolder (const juce::File& target, const juce::String& intendedFolder, juce::File& resolved)
{
    const auto refuse = [&] {
        return juce::Result::fail ("Cannot write " + FileNames::pathForDisplay (target.getFullPathName())
                                   + ": it does not lie in the output folder " + FileNames::pathForDisplay (intendedFolder));
    };
    // Checked by name first, so that no folder is made for a path that leads elsewhere.
    if (intendedFolder.isEmpty() || target.getParentDirectory() != juce::File (intendedFolder))
        return refuse();
    if (auto made = createFolderWithParents (target.getParentDirectory()); made.failed())
        return made;
    const auto entry = FileNames::resolvedEntryPath (target.getFullPathName());
    if (entry.isEmpty() || ! FileNames::entryLiesIn (entry, intendedFolder, true))
        return refuse();
    resolved = juce::File::createFileWithoutCheckingPath (entry);
    return juce::Result::ok();
}
} // namespace

juce::String computeOutputFilePath (const Job& job)
{
    return rulePath (job);
}

void generateOutputFilePath (Job& job)
{
    chooseAndClaim (job, true, nullptr);
}

bool generateOutputFilePath (Job& job, OutputNameGate& gate)
{
    {
        const GateScope look (&gate);
        if (! look.open)
            return false;
        auto& registry = OutputPathRegistry::get();
        const JobAndRegistryLock both (job, registry.mutex);
        if (outputsArePlaced (job, registry))
            return false;
    }
    const auto r = chooseAndClaim (job, false, nullptr, nullptr, &gate);
    return ! (r.failed() && r.getErrorMessage() == gateRefusedReason);
}

juce::Result reserveOutputFilePaths (Job& job, juce::Array<juce::File>& filesToWrite)
{
    filesToWrite.clear();
    return chooseAndClaim (job, true, &filesToWrite);
}

juce::Result placeOutputFiles (Job& job, const juce::Array<juce::File>& sources, std::function<bool()> shouldStop,
                               bool sourcesAreTemporary, juce::StringArray* foldersToSync)
{
    juce::Array<juce::File> targets;
    juce::String intendedFolder;
    if (auto r = chooseAndClaim (job, true, &targets, &intendedFolder); r.failed())
        return r;
    const auto reservedBase = [&job] { const juce::ScopedLock sl (job.lock); return job.fileLocations.outputFile; }();

    auto& registry = OutputPathRegistry::get();
    int placed = 0; // targets[0 .. placed) are under their final names
    try
    {
        for (int i = 0; i < targets.size(); ++i)
        {
            if (i >= sources.size() || sources[i] == juce::File())
                return juce::Result::fail ("No file to write to " + targets[i].getFullPathName());
            bool ownEarlierOutput = false;
            {
                std::lock_guard<std::mutex> lock (registry.mutex);
                auto w = registry.writtenBy.find (&job);
                ownEarlierOutput = w != registry.writtenBy.end() && w->second.count (targets[i].getFullPathName()) > 0;
            }
            juce::File target;
            if (auto r = resolveTargetInFolder (targets[i], intendedFolder, target); r.failed())
                return r;
            const auto r = sourcesAreTemporary ? moveFileSafely (sources[i], target, shouldStop, ownEarlierOutput, foldersToSync)
                                               : copyFileSafely (sources[i], target, shouldStop, ownEarlierOutput);
            if (r.failed())
            {
                // A stopped job has no outputs: the members already placed by this call go too,
                // so that no incomplete group stays under the final names.
                if (r.getErrorMessage().endsWith (copyStoppedReason))
                {
                    for (int j = 0; j < i; ++j)
                        targets[j].deleteFile();
                    std::lock_guard<std::mutex> lock (registry.mutex);
                    for (int j = 0; j < i; ++j)
                        registry.writtenBy[&job].erase (targets[j].getFullPathName());
                }
                return r;
            }
            placed = i + 1;

            std::lock_guard<std::mutex> lock (registry.mutex);
            registry.writtenBy[&job].insert (targets[i].getFullPathName());
        }
    }
    catch (...)
    {
        // Nothing this call placed stays under a final name unchecked.
        for (int j = 0; j < placed; ++j)
            targets[j].deleteFile();
        throw;
    }

    // The paths may have been recomputed meanwhile (a settings change during the run):
    // the job shows, and keeps claiming, the files it has really written.
    const JobAndRegistryLock both (job, registry.mutex);
    job.fileLocations.outputFile = reservedBase;
    registry.claim (&job, targets);
    return juce::Result::ok();
}

void createWavOutputTarget (std::unique_ptr<AudioFileTarget>& result, const juce::File& file, const StreamInfo& info)
{
    result = std::make_unique<AudioFileTarget> (file, std::make_unique<juce::WavAudioFormat>(), info);
}
