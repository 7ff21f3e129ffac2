#pragma once
// Folder settings (output folder, file-name addition, output-path rule, watch folders,
// root folder) and the output paths of jobs.
//
// The settings are process-wide values behind one lock; the IOProvider module only
// persists them in the state tree and tells its listeners about watch-folder changes.
// Getters are static so that the import, workers and reports can read them without the
// module object.
//
// Output names never replace a file that the job did not write itself: a taken name (an
// existing file, or one that another job has claimed) gets " (n)" before the extension, with the
// smallest free n. Claims live in a process-wide registry; the final check is made by
// placeOutputFiles / reserveOutputFilePaths right before the worker writes.
#include <juce_core/juce_core.h>

#include "core/settings/InternalStateModul.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct Job;
struct StreamInfo;
class AudioFileTarget;

/** Attribute names of the "IOProvider" element, in the order they are read and written. */
namespace IOProviderKeys
{
inline constexpr const char* rootDir = "RootDir";
inline constexpr const char* outputDir = "OutputDir";
inline constexpr const char* scanResultDir = "ScanResultDir";
inline constexpr const char* normalizeResultDir = "NormalizeResultDir";
inline constexpr const char* normalizedFileNameAddition = "normalizedFileNameAddition";
inline constexpr const char* outputPathGenerationType = "OutputPathGenerationType";
inline constexpr const char* watchfolderInputDir = "WatchfolderInputDir";
inline constexpr const char* watchfolderOutputDir = "WatchfolderOutputDir";
} // namespace IOProviderKeys

/** Values of "OutputPathGenerationType". */
namespace OutputPathGenerationType
{
inline constexpr int normalizedFolderNextToInputFile = 0;             // <input folder>/Compliant/<name>
inline constexpr int customNormalizedFolderWithModifiedFileName = 1;  // OutputDir/<name><addition> (default)
inline constexpr int customNormalizedFolderMirroringFileHierachy = 2; // OutputDir/<name> (<folder, "/" -> "_">)
} // namespace OutputPathGenerationType

class IOProvider final : public InternalStateModul
{
public:
    static constexpr const char* modulName = "IOProvider";

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** After a restore and after a change of either watch folder. */
        virtual void outputSettingsChanged() = 0;
    };

    IOProvider();
    ~IOProvider();

    /** Listeners are called last registered first; they are not owned. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Reads each present attribute (folders as absolute paths; a relative one counts as
        unset, the type through atoi), leaves absent ones unchanged, then calls the listeners. */
    void restoreState (const juce::XmlElement& element) override;
    /** Writes the eight attributes in order. */
    void saveState (juce::XmlElement& element) override;

    /** documents / kelvane / _Compliant, the documents folder being ~/Documents. */
    static juce::File getDefaultOutputDir();

    static juce::File getRootDir();
    /** Moves "RootDir" towards "/" until it contains the checked path's folder. Reports no change. */
    static void updateRootDir (const juce::File& checkedPath);

    static juce::File getOutputDir();
    void setOutputDir (const juce::File& dir);
    static juce::File getScanResultDir();
    static juce::File getNormalizeResultDir();
    static juce::String getNormalizedFileNameAddition();
    /** The stored value, which may be out of range. */
    static int getOutputPathGenerationType();

    /** The preferences switch: whether the effective type is 1; switching writes 1 or 0. */
    bool isCustomFolderWithModifiedFileName() const;
    void setCustomFolderWithModifiedFileName (bool on);

    static juce::File getWatchfolderInputDir();
    void setWatchfolderInputDir (const juce::File& dir);
    static juce::File getWatchfolderOutputDir();
    void setWatchfolderOutputDir (const juce::File& dir);

    /** The rule the path generation really uses: a stored type outside 0 to 2 counts as 1. */
    static int getEffectiveOutputPathGenerationType();
    /** "OutputDir" when it is an absolute path, otherwise the default folder: a path
        relative to the process's current folder is never written to. */
    static juce::File getEffectiveOutputDir();
    /** Where watch-folder outputs and their reports go: "WatchfolderOutputDir" when it is an
        absolute path, otherwise the effective output folder (its "non_compliant" sub-folder
        would otherwise land in "/"). */
    static juce::File getEffectiveWatchfolderOutputDir();

    /** Back to the defaults of a fresh installation (for tests). */
    static void resetToDefaults();

private:
    void callListeners();

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (IOProvider)
};

/** The output path the rules give the job, before any " (n)". No side effects. Its
    extension is ".wav" for what the worker writes, and the input's own where the output is
    a copy of the input (a scan run, or a compliant input in a normalise run). */
juce::String computeOutputFilePath (const Job& job);

/** Sets the job's outputFile: the rule path, or its first " (n)" variant whose files are
    free (not on disk unless this job wrote them, not claimed by another job), and claims
    those files for the job. For a watch-folder job it also creates the "non_compliant"
    folder (failure ignored). An output name longer than a file name may be is not
    shortened: the job's outputs are named after its input, so the placement fails, saying
    so. */
void generateOutputFilePath (Job& job);

/** Lets a thread that works out a job's name while the job may change hands (be taken by a
    worker, removed, or asked for again with newer settings) decide at each look whether the
    job may still be touched. enter() comes before each step that reads or changes the job
    and answers whether it may (false: the job is left as it was); exit() follows each step
    that entered. Never held while the disk is asked. */
class OutputNameGate
{
public:
    virtual ~OutputNameGate() = default;
    virtual bool enter() = 0;
    virtual void exit() = 0;
};

/** generateOutputFilePath through a gate, without creating any folder: true when the job's
    name was set, false when the gate refused a look at the job. */
bool generateOutputFilePath (Job& job, OutputNameGate& gate);

/** The final check, made right before writing: recomputes and re-claims the job's output
    path as generateOutputFilePath does, with the disk as it is now, and gives the files to
    write (getOutputFilePaths order). Fails with a message when no free name exists. */
juce::Result reserveOutputFilePaths (Job& job, juce::Array<juce::File>& filesToWrite);

/** What a worker calls to put a job's outputs in place: reserveOutputFilePaths, then
    copies sources[i] onto output file i (folders created with their parents; each copy
    goes through a temporary name, so no partial file appears under an output name) and
    records the files as written by the job. Fails with a message (uncreatable folder, full
    disk, unreadable source); files placed before the failure stay.
    shouldStop, when given, is asked during the copies (see copyFileSafely): once it answers
    true the placement fails, and the files this call had already placed are removed.
    Sources that are temporary files of our own are moved (moveFileSafely) rather than
    copied where the file system allows. A file under an output name is replaced only
    when this job wrote it; one that appeared meanwhile makes the placement fail. Each
    placed file and its folder are on disk when this returns; with foldersToSync, the
    folders of renamed files are added there instead, for the caller to flush (syncFolders). */
juce::Result placeOutputFiles (Job& job, const juce::Array<juce::File>& sources,
                               std::function<bool()> shouldStop = {}, bool sourcesAreTemporary = false,
                               juce::StringArray* foldersToSync = nullptr);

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

/** " (n)" inserted before the extension of the path's file name; the path itself for n < 1. */
juce::String withCopyNumber (const juce::String& path, int n);

/** The longest file name, in bytes, that the file systems we write to accept (NAME_MAX).
    A longer name cannot be created; asking whether it exists only answers "no". */
constexpr int maxFileNameBytes = 255;

/** Whether the file name of the path (what follows its last "/") fits maxFileNameBytes. */
bool fileNameFits (const juce::String& path);

/** The longest start of the name that takes at most maxBytes bytes, cut between two
    characters (a multi-byte character is never split). */
juce::String leadingBytesOfName (const juce::String& name, int maxBytes);

/** Why no file can be written under the path whose name is too long; `what` names the file
    ("The output file"). */
juce::String fileNameTooLongMessage (const juce::String& what, const juce::String& path);

/** The highest copy number a name clash may take. */
constexpr int maxCopyNumber = 100000;

/** firstFreeCopyNumber's answer when the names grew too long before a free one was found. */
constexpr int copyNumberNameTooLong = -2;

/** The smallest copy number n (0: the path itself) whose withCopyNumber variant isFree
    accepts; -1 when none up to maxCopyNumber is. The name-clash rule of every file we place.
    A variant that does not fit (its file name, or what `fits` says when given: the names
    derived from it) ends the search with copyNumberNameTooLong: the names only get longer,
    and one that is too long would only look free, since it cannot exist. */
int firstFreeCopyNumber (const juce::String& base, const std::function<bool (const juce::String&)>& isFree,
                         const std::function<bool (const juce::String&)>& fits = {});
/** The same, asking from `from` on. */
int firstFreeCopyNumber (const juce::String& base, int from, const std::function<bool (const juce::String&)>& isFree,
                         const std::function<bool (const juce::String&)>& fits = {});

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

/** A target for the file: a new WAV format, a copy of the stream information, no writer yet. */
void createWavOutputTarget (std::unique_ptr<AudioFileTarget>& result, const juce::File& file, const StreamInfo& info);
