// What a run leaves behind when it is killed, and how its outputs reach their final names:
// stale temporary files are removed at the next start (and only they), outputs never
// replace a file that appeared under their name meanwhile, and own temporaries are moved.
#include "tests/core/ChildProcessSupport.h"

#include "core/Core.h"
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputNameRegistry.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/Job.h"
#include "engine/KelvaneEngine.h"
#include "workers/TemporaryFiles.h"
#include "tests/support/TestSupport.h"

#include <csignal>
#include <sys/stat.h>

namespace
{
juce::File freshDir (const char* tag) { return juce::File (juce::String (kelvane::test::makeFreshTempDir (tag))); }

/** Points the private temporary folder at `cache` for the life of this object. */
struct CacheFolder
{
    explicit CacheFolder (const juce::File& cache)
        : old (juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {}))
    {
        ::setenv ("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);
    }
    ~CacheFolder() { ::setenv ("XDG_CACHE_HOME", old.toRawUTF8(), 1); }
    juce::String old;
};

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (HostileRunsChild, Run)
{
    // The case names the cache folder: the test entry point sets a private one of its own.
    const auto name = juce::String (childtest::currentCase());
    if (! name.startsWith ("killed run in "))
        GTEST_SKIP() << "runs only as a child of the stale-file test";
    ::setenv ("XDG_CACHE_HOME", name.fromFirstOccurrenceOf ("killed run in ", false, false).toRawUTF8(), 1);

    juce::File a, b;
    ASSERT_TRUE (TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, a).wasOk());
    ASSERT_TRUE (TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, b).wasOk());
    a.replaceWithText ("half a normalised file");
    ::kill (::getpid(), SIGKILL);
}

TEST (HostileRuns, TemporaryFilesOfAKilledRunGoAtTheNextStartAndNothingElse)
{
    const auto dir = freshDir ("stale-temp");
    const CacheFolder cache (dir.getChildFile ("cache"));
    const auto folder = dir.getChildFile ("cache/kelvane-tmp");

    const auto killed = childtest::runChild ("HostileRunsChild.Run", ("killed run in " + dir.getChildFile ("cache").getFullPathName()).toStdString(), 60.0);
    ASSERT_TRUE (killed.finishedInTime);
    EXPECT_FALSE (killed.exitedNormally);
    const auto leftByTheKilledRun = namesIn (folder);
    ASSERT_EQ (leftByTheKilledRun.size(), 3) << leftByTheKilledRun.joinIntoString (" "); // two files, one lock

    // This process is a running Kelvane with a temporary file of its own; beside them, a
    // file from before the locks, and files that are not temporary files at all.
    juce::File mine;
    ASSERT_TRUE (TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, mine).wasOk());
    folder.getChildFile ("temp_1a2bkelvTemp").replaceWithText ("from before");
    folder.getChildFile ("notes.txt").replaceWithText ("not ours");
    folder.getChildFile ("temp_1a2b.wav").replaceWithText ("not ours either");
    ASSERT_TRUE (folder.getChildFile ("temp_folderkelvTemp").createDirectory().wasOk());

    {
        KelvaneEngine engine ({ dir.getChildFile ("config"), {} });
        engine.initialise(); // the start-up
    }

    const auto left = namesIn (folder);
    for (auto& name : leftByTheKilledRun)
        EXPECT_FALSE (left.contains (name)) << name;
    EXPECT_FALSE (left.contains ("temp_1a2bkelvTemp"));
    EXPECT_TRUE (mine.existsAsFile());
    EXPECT_TRUE (left.contains ("notes.txt"));
    EXPECT_TRUE (left.contains ("temp_1a2b.wav"));
    EXPECT_TRUE (left.contains ("temp_folderkelvTemp"));
    mine.deleteFile();
}

TEST (HostileRuns, AFileThatAppearsUnderTheReservedNameIsNeverReplaced)
{
    IOProvider::resetToDefaults();
    const auto dir = freshDir ("appeared");
    const CacheFolder cache (dir.getChildFile ("cache"));
    juce::XmlElement settings (IOProvider::modulName);
    settings.setAttribute ("OutputDir", dir.getChildFile ("Out").getFullPathName());
    IOProvider provider;
    provider.restoreState (settings);

    for (const bool temporary : { false, true })
    {
        SCOPED_TRACE (temporary ? "moved temporary file" : "copied input");
        const auto input = dir.getChildFile (temporary ? "in/Moved.wav" : "in/Copied.wav");
        input.getParentDirectory().createDirectory();
        input.replaceWithText ("the input");
        juce::File source = input;
        if (temporary)
        {
            ASSERT_TRUE (TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, source).wasOk());
            source.replaceWithText ("normalised");
        }

        Job job;
        job.fileLocations.inputFile = input.getFullPathName();
        juce::File intruder;
        int asked = 0;
        const auto r = placeOutputFiles (
            job, { source }, [&] {
                // Between the reservation and the placement another program writes that name.
                if (asked++ == 0)
                {
                    intruder = juce::File (job.fileLocations.outputFile);
                    intruder.replaceWithText ("someone else's file");
                }
                return false;
            },
            temporary);

        EXPECT_TRUE (r.failed());
        EXPECT_TRUE (r.getErrorMessage().contains ("appeared")) << r.getErrorMessage();
        EXPECT_EQ (intruder.loadFileAsString(), "someone else's file");
        EXPECT_TRUE (source.existsAsFile()); // nothing lost either
        releaseOutputFilePaths (job);
    }
    IOProvider::resetToDefaults();
}

TEST (HostileRuns, OwnTemporaryFilesAreMovedIntoPlace)
{
    IOProvider::resetToDefaults();
    const auto dir = freshDir ("moved");
    const CacheFolder cache (dir.getChildFile ("cache"));
    juce::XmlElement settings (IOProvider::modulName);
    settings.setAttribute ("OutputDir", dir.getChildFile ("Out").getFullPathName());
    IOProvider provider;
    provider.restoreState (settings);

    const auto input = dir.getChildFile ("in/Take.wav");
    input.getParentDirectory().createDirectory();
    input.replaceWithText ("the input");
    juce::File temp;
    ASSERT_TRUE (TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, temp).wasOk());
    temp.replaceWithText ("normalised");

    Job job;
    job.fileLocations.inputFile = input.getFullPathName();
    ASSERT_TRUE (placeOutputFiles (job, { temp }, {}, true).wasOk());
    const juce::File output (job.fileLocations.outputFile);
    EXPECT_EQ (output.loadFileAsString(), "normalised");
    EXPECT_FALSE (temp.exists()); // one file system: renamed, not copied
    EXPECT_EQ (input.loadFileAsString(), "the input");

    // It reads like any new file, not like a private temporary one.
    const auto mask = ::umask (022);
    ::umask (mask);
    struct stat st
    {};
    ASSERT_EQ (::stat (output.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0666u & ~mask);

    // Running the job again replaces its own earlier output.
    ASSERT_TRUE (TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, temp).wasOk());
    temp.replaceWithText ("normalised again");
    ASSERT_TRUE (placeOutputFiles (job, { temp }, {}, true).wasOk());
    EXPECT_EQ (juce::File (job.fileLocations.outputFile), output);
    EXPECT_EQ (output.loadFileAsString(), "normalised again");
    releaseOutputFilePaths (job);
    IOProvider::resetToDefaults();
}
