#include "core/IOProvider.h"

#include "core/files/FileModTime.h"
#include "core/files/FileNames.h"
#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"
#include "chain/formats/AudioFileSink.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

//==============================================================================
// Process-wide folder settings.
namespace
{
struct FolderSettings
{
    juce::File rootDir;
    juce::File outputDir;
    juce::File scanResultDir;
    juce::File normalizeResultDir;
    juce::String normalizedFileNameAddition;
    int outputPathGenerationType = OutputPathGenerationType::customNormalizedFolderWithModifiedFileName;
    juce::File watchfolderInputDir;
    juce::File watchfolderOutputDir;

    static FolderSettings defaults()
    {
        FolderSettings s;
        s.outputDir = s.scanResultDir = s.normalizeResultDir = IOProvider::getDefaultOutputDir();
        s.normalizedFileNameAddition = "_Compliant";
        return s;
    }
};

std::mutex settingsMutex;
std::optional<FolderSettings> settingsValues; // made on first use: the defaults depend on HOME

FolderSettings& settingsLocked() // call with settingsMutex held
{
    if (! settingsValues)
        settingsValues = FolderSettings::defaults();
    return *settingsValues;
}

template <typename Fn>
auto readSettings (Fn&& fn)
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    return fn (settingsLocked());
}

template <typename Fn>
void writeSettings (Fn&& fn)
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    fn (settingsLocked());
}

bool isAbsolutePathText (const juce::String& text)
{
    return text.startsWithChar ('/') || text.startsWithChar ('~');
}

/** A stored folder: absolute (or "~") paths as the framework reads them; anything else,
    relative text included, counts as unset rather than as a path in the current folder. */
juce::File folderFromText (const juce::String& text)
{
    return isAbsolutePathText (text) ? juce::File (text) : juce::File();
}

bool isUsableFolder (const juce::File& f)
{
    return f != juce::File() && f.getFullPathName().startsWithChar ('/');
}

} // namespace

//==============================================================================
IOProvider::IOProvider()
    : InternalStateModul (modulName)
{}

IOProvider::~IOProvider()
{
    listeners.clear();
}

void IOProvider::addListener (Listener* l) { listeners.add (l); }
void IOProvider::removeListener (Listener* l) { listeners.remove (l); }

void IOProvider::callListeners()
{
    // GCC 12 misreads juce::ListenerList's iterator bookkeeping (it unlinks the iterator
    // before returning) as a dangling pointer.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    listeners.call ([] (Listener& l) { l.outputSettingsChanged(); }); // last registered first
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

void IOProvider::restoreState (const juce::XmlElement& e)
{
    auto folder = [&e] (const char* key, juce::File& target) {
        if (e.hasAttribute (key))
            target = folderFromText (e.getStringAttribute (key));
    };

    writeSettings ([&] (FolderSettings& s) {
        folder (IOProviderKeys::rootDir, s.rootDir);
        folder (IOProviderKeys::outputDir, s.outputDir);
        folder (IOProviderKeys::scanResultDir, s.scanResultDir);
        folder (IOProviderKeys::normalizeResultDir, s.normalizeResultDir);
        if (e.hasAttribute (IOProviderKeys::normalizedFileNameAddition))
            s.normalizedFileNameAddition = e.getStringAttribute (IOProviderKeys::normalizedFileNameAddition);
        if (e.hasAttribute (IOProviderKeys::outputPathGenerationType))
            s.outputPathGenerationType = std::atoi (e.getStringAttribute (IOProviderKeys::outputPathGenerationType).toRawUTF8());
        folder (IOProviderKeys::watchfolderInputDir, s.watchfolderInputDir);
        folder (IOProviderKeys::watchfolderOutputDir, s.watchfolderOutputDir);
    });
    callListeners();
}

void IOProvider::saveState (juce::XmlElement& e)
{
    const auto s = readSettings ([] (FolderSettings& v) { return v; });
    e.setAttribute (IOProviderKeys::rootDir, s.rootDir.getFullPathName());
    e.setAttribute (IOProviderKeys::outputDir, s.outputDir.getFullPathName());
    e.setAttribute (IOProviderKeys::scanResultDir, s.scanResultDir.getFullPathName());
    e.setAttribute (IOProviderKeys::normalizeResultDir, s.normalizeResultDir.getFullPathName());
    e.setAttribute (IOProviderKeys::normalizedFileNameAddition, s.normalizedFileNameAddition);
    e.setAttribute (IOProviderKeys::outputPathGenerationType, juce::String (s.outputPathGenerationType));
    e.setAttribute (IOProviderKeys::watchfolderInputDir, s.watchfolderInputDir.getFullPathName());
    e.setAttribute (IOProviderKeys::watchfolderOutputDir, s.watchfolderOutputDir.getFullPathName());
}

juce::File IOProvider::getDefaultOutputDir()
{
    // The documents folder is ~/Documents here.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Documents")
        .getChildFile ("kelvane")
        .getChildFile ("_Compliant");
}

juce::File IOProvider::getRootDir()
{
    return readSettings ([] (FolderSettings& s) { return s.rootDir; });
}

void IOProvider::updateRootDir (const juce::File& checkedPath)
{
    // Paths are made absolute where they enter; one that is not names no place to share.
    if (! checkedPath.getFullPathName().startsWithChar ('/'))
        return;
    const auto folder = checkedPath.isDirectory() ? checkedPath : checkedPath.getParentDirectory();
    writeSettings ([&] (FolderSettings& s) {
        if (s.rootDir == juce::File() || ! s.rootDir.exists())
        {
            s.rootDir = folder;
            return;
        }
        // Each step is one folder up; a path with no folder above it (the root, or a relative
        // name whose parent is itself) ends the walk.
        auto common = s.rootDir;
        while (! FileModTime::isSameOrInside (folder.getFullPathName(), common.getFullPathName()))
        {
            const auto parent = common.getParentDirectory();
            if (parent == common)
                break;
            common = parent;
        }
        s.rootDir = common;
    });
}

juce::File IOProvider::getOutputDir()
{
    return readSettings ([] (FolderSettings& s) { return s.outputDir; });
}

void IOProvider::setOutputDir (const juce::File& dir)
{
    writeSettings ([&] (FolderSettings& s) { s.outputDir = dir; });
    stateChanged ({});
}

juce::File IOProvider::getScanResultDir()
{
    return readSettings ([] (FolderSettings& s) { return s.scanResultDir; });
}
juce::File IOProvider::getNormalizeResultDir()
{
    return readSettings ([] (FolderSettings& s) { return s.normalizeResultDir; });
}
juce::String IOProvider::getNormalizedFileNameAddition()
{
    return readSettings ([] (FolderSettings& s) { return s.normalizedFileNameAddition; });
}
int IOProvider::getOutputPathGenerationType()
{
    return readSettings ([] (FolderSettings& s) { return s.outputPathGenerationType; });
}

bool IOProvider::isCustomFolderWithModifiedFileName() const
{
    // What the rules really apply: an out-of-range stored type works as type 1.
    return getEffectiveOutputPathGenerationType() == OutputPathGenerationType::customNormalizedFolderWithModifiedFileName;
}

void IOProvider::setCustomFolderWithModifiedFileName (bool on)
{
    writeSettings ([&] (FolderSettings& s) { s.outputPathGenerationType = on ? 1 : 0; });
    stateChanged ({});
}

juce::File IOProvider::getWatchfolderInputDir()
{
    return readSettings ([] (FolderSettings& s) { return s.watchfolderInputDir; });
}
juce::File IOProvider::getWatchfolderOutputDir()
{
    return readSettings ([] (FolderSettings& s) { return s.watchfolderOutputDir; });
}

namespace
{
/** Stores the folder unless it names the stored one (ignoring case); true when it changed. */
bool replaceFolderSetting (juce::File FolderSettings::*folder, const juce::File& dir)
{
    bool changed = false;
    writeSettings ([&] (FolderSettings& s) {
        changed = ! dir.getFullPathName().equalsIgnoreCase ((s.*folder).getFullPathName());
        if (changed)
            s.*folder = dir;
    });
    return changed;
}
} // namespace

void IOProvider::setWatchfolderInputDir (const juce::File& dir)
{
    if (replaceFolderSetting (&FolderSettings::watchfolderInputDir, dir))
    {
        stateChanged ({});
        callListeners();
    }
}

void IOProvider::setWatchfolderOutputDir (const juce::File& dir)
{
    if (replaceFolderSetting (&FolderSettings::watchfolderOutputDir, dir))
    {
        stateChanged ({});
        callListeners();
    }
}

int IOProvider::getEffectiveOutputPathGenerationType()
{
    const int type = getOutputPathGenerationType();
    return type >= 0 && type <= 2 ? type : OutputPathGenerationType::customNormalizedFolderWithModifiedFileName;
}

juce::File IOProvider::getEffectiveOutputDir()
{
    const auto dir = getOutputDir();
    return isUsableFolder (dir) ? dir : getDefaultOutputDir();
}

juce::File IOProvider::getEffectiveWatchfolderOutputDir()
{
    const auto dir = getWatchfolderOutputDir();
    return isUsableFolder (dir) ? dir : getEffectiveOutputDir();
}

void IOProvider::resetToDefaults()
{
    writeSettings ([] (FolderSettings& s) { s = FolderSettings::defaults(); });
}

//==============================================================================
// Output paths.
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
/** Which job is going to write which output file, and which files each job has written.
    One lock for the whole process: the choice of a free name and its claim are one step. */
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

    static OutputPathRegistry& get()
    {
        static OutputPathRegistry registry;
        return registry;
    }

    // The helpers below run with `mutex` held.
    bool isClaimedByAnother (const Job* job, const juce::String& path) const
    {
        auto it = claimedBy.find (path);
        return it != claimedBy.end() && it->second != job && ! it->second->outputClaimsRetired;
    }

    bool hasWritten (const Job* job, const juce::String& path) const
    {
        auto w = writtenBy.find (job);
        return w != writtenBy.end() && w->second.count (path) > 0;
    }

    void releaseClaims (const Job* job)
    {
        if (auto it = claimsOf.find (job); it != claimsOf.end())
        {
            for (auto& p : it->second)
                if (auto c = claimedBy.find (p); c != claimedBy.end() && c->second == job)
                    claimedBy.erase (c);
            claimsOf.erase (it);
        }
    }

    void claim (const Job* job, const juce::Array<juce::File>& files)
    {
        releaseClaims (job);
        auto& list = claimsOf[job];
        for (auto& f : files)
        {
            claimedBy[f.getFullPathName()] = job;
            list.add (f.getFullPathName());
        }
    }
};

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

int firstFreeCopyNumber (const juce::String& base, const std::function<bool (const juce::String&)>& isFree,
                         const std::function<bool (const juce::String&)>& fits)
{
    return firstFreeCopyNumber (base, 0, isFree, fits);
}

int firstFreeCopyNumber (const juce::String& base, int from, const std::function<bool (const juce::String&)>& isFree,
                         const std::function<bool (const juce::String&)>& fits)
{
    for (int n = juce::jmax (0, from); n <= maxCopyNumber; ++n)
    {
        const auto candidate = withCopyNumber (base, n);
        if (! (fits ? fits (candidate) : fileNameFits (candidate)))
            return copyNumberNameTooLong;
        if (isFree (candidate))
            return n;
    }
    return -1;
}

bool fileNameFits (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false).getNumBytesAsUTF8() <= (size_t) maxFileNameBytes;
}

juce::String leadingBytesOfName (const juce::String& name, int maxBytes)
{
    const auto* bytes = name.toRawUTF8();
    const auto total = name.getNumBytesAsUTF8();
    if (total <= (size_t) juce::jmax (0, maxBytes))
        return name;

    // The first byte left out must start a character: one that continues a character
    // (10xxxxxx) means that character is left out whole.
    auto cut = (size_t) juce::jmax (0, maxBytes);
    while (cut > 0 && (static_cast<unsigned char> (bytes[cut]) & 0xc0) == 0x80)
        --cut;
    return juce::String::fromUTF8 (bytes, (int) cut);
}

juce::String fileNameTooLongMessage (const juce::String& what, const juce::String& path)
{
    return what + " name would be longer than the " + juce::String (maxFileNameBytes)
         + " bytes a file name may have: " + path;
}

juce::String withCopyNumber (const juce::String& path, int n)
{
    if (n < 1)
        return path;
    const auto parts = FilePathParts::split (path);
    return parts.withName (parts.name + " (" + juce::String (n) + ")");
}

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
            return ! FileModTime::exists (candidate) || ((itsOwn || ! onlyItsOwn) && mayReplace && mayReplace (f));
        });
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
        if (claimedByAnother (chosen))
            continue;
        if (owner.identifier >= 0)
        {
            auto& claimant = registry.reportClaimedBy[chosen];
            if (! (claimant == owner))
                registry.reportClaimsOf[owner].push_back (chosen);
            claimant = owner;
        }
        return juce::File (chosen);
    }
}

void createWavOutputTarget (std::unique_ptr<AudioFileTarget>& result, const juce::File& file, const StreamInfo& info)
{
    result = std::make_unique<AudioFileTarget> (file, std::make_unique<juce::WavAudioFormat>(), info);
}
