#pragma once
// The output paths of jobs: the path the folder settings' rule gives a job, its first free
// " (n)" variant claimed in the output-name registry, and the placement of the written files
// under those names.
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

struct Job;
struct StreamInfo;
class AudioFileTarget;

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
    name was set, false when the gate refused a look at the job, or when the job's outputs lie
    under its name (it was processed and wrote them): it names them until it is reset or run
    again, and the outputs stay where they were put. */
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

/** A target for the file: a new WAV format, a copy of the stream information, no writer yet. */
void createWavOutputTarget (std::unique_ptr<AudioFileTarget>& result, const juce::File& file, const StreamInfo& info);
