#pragma once
// The input and output files of a job. A multi-mono group is stored as one group path,
// the members' common path with "~" in place of their ending (Mix~.wav), plus the endings
// in channel order.
#include <juce_core/juce_core.h>

#include "core/files/FileGroupingRule.h"

#include <functional>

struct AudioFileLocationSet
{
    AudioFileLocationSet() = default;
    /** Deletes every file named in temporaryOutputFiles, ignoring failures. */
    ~AudioFileLocationSet();

    // The destructor deletes the temporary files from disk, so a copy must never exist:
    // two owners of the same list would delete each other's files.
    AudioFileLocationSet (const AudioFileLocationSet&) = delete;
    AudioFileLocationSet& operator= (const AudioFileLocationSet&) = delete;
    /** Takes over the other set's files; the other is left empty and deletes nothing. */
    AudioFileLocationSet (AudioFileLocationSet&& other) noexcept;
    /** Deletes this set's own temporary files first, then takes over the other's. */
    AudioFileLocationSet& operator= (AudioFileLocationSet&& other) noexcept;

    /** Deletes every listed temporary file now and empties the list. */
    void deleteTemporaryOutputFiles();

    juce::String inputFile; // for a group: the group path
    juce::Array<juce::File> temporaryOutputFiles;
    juce::String outputFile;          // for a group: the group path (base output path)
    juce::StringArray discriminators; // endings in channel order; empty for one file
};

/** Rewrites a member path into the group path: the first listed ending that ends the name
    is replaced by "~". Left alone when the name already ends in "~", when the set has no
    endings or when none matches. */
void toGroupPath (const AudioFileLocationSet& set, juce::String& path);

/** asIs: the path as a file. Otherwise the group's base file: every trailing "~" removed
    from the name, the extension kept. */
juce::File getGroupBaseFile (const juce::String& path, bool asIs);

/** One file per ending of the set, in list order: the name with trailing "~" removed and
    the ending appended, then the extension. Empty when the set has no endings. */
juce::Array<juce::File> expandGroupedFilePaths (const AudioFileLocationSet& set, const juce::String& path);

/** The single inputFile, or the expanded group members. */
juce::Array<juce::File> getInputFilePaths (const AudioFileLocationSet& set);

/** The single outputFile, or the expanded group members. */
juce::Array<juce::File> getOutputFilePaths (const AudioFileLocationSet& set);

/** True when the path equals one of the set's input files exactly (with case). */
bool containsInputFile (const AudioFileLocationSet& set, const juce::File& file);

/** Copies input file i onto output file i, creating missing folders. Each copy goes through
    a temporary file beside the target that is renamed into place, so a failed copy never
    leaves a partial file under the output name. Returns false when any copy failed.
    Note: this writes to whatever outputFile holds; a worker placing the outputs of a job
    uses placeOutputFiles (core/jobs/OutputPlacement.h), which re-checks the names for clashes. */
bool copyInputFilesToOutputFiles (const AudioFileLocationSet& set);

/** Creates the folder with every missing parent. Several threads or processes may create
    the same folders at once: a folder that someone else made meanwhile counts as made, and
    only whether the path is a folder afterwards decides. Fails with "Cannot create the
    folder <path>: <reason>" otherwise. */
juce::Result createFolderWithParents (const juce::File& folder);

/** The reason a copy given up on a stop request gives (after "Cannot write <target>: "). */
inline constexpr const char* copyStoppedReason = "the copy was stopped";

/** Copies source onto target through a temporary sibling that is renamed into place
    (the target's folder is created with its parents) once it and its folder are flushed to
    disk. On failure nothing is left under the target's name that was not there before, and
    the result says why. Without mayReplace an existing target is never replaced.
    shouldStop, when given, is asked before each chunk of a few MB; once it answers true
    the copy ends, its temporary file is removed and the result fails with copyStoppedReason.
    The temporary sibling is named after this process (core/files/FolderTemporaryFiles.h), and
    what copies of ended processes left in the folder is removed first (once per folder).
    Not on the message thread: this is disk work. */
juce::Result copyFileSafely (const juce::File& source, const juce::File& target,
                             std::function<bool()> shouldStop = {}, bool mayReplace = true);

/** Puts a temporary file of our own onto target: renamed when both are on one file system,
    otherwise copied as copyFileSafely does (the source then stays for its owner to delete).
    Either way the file and its folder are flushed to disk before this returns, and without
    mayReplace a file that appeared under the target's name meanwhile is never replaced
    (the result fails instead). As copyFileSafely, it removes first what copies of ended
    processes left in the target's folder. */
juce::Result moveFileSafely (const juce::File& source, const juce::File& target,
                             std::function<bool()> shouldStop = {}, bool mayReplace = false,
                             juce::StringArray* foldersToSync = nullptr);

/** With foldersToSync given, a rename's folder is not flushed here but added to the list
    (once): the caller flushes them all (syncFolders) before it counts the files as placed,
    so that outputs placed together cost one flush per folder. */
juce::Result syncFolders (const juce::StringArray& folders);

/** Flushes one folder to disk; fails with "Cannot flush the folder <path> to disk: <why>".
    syncFolders syncs every folder it is given, each with this, and returns the first
    failure. */
juce::Result syncFolder (const juce::String& folder);
