// Folder settings, output-path rules, name clashes and writing the outputs of jobs.
#include <gtest/gtest.h>

#include "core/files/FileModTime.h"
#include "core/settings/IOProvider.h"
#include "core/files/CopyNames.h"
#include "core/jobs/OutputNameRegistry.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"
#include "chain/formats/AudioFileSink.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
struct IOProviderTest : ::testing::Test
{
    void SetUp() override { IOProvider::resetToDefaults(); }
    void TearDown() override { IOProvider::resetToDefaults(); }

    /** Restores the given attributes into the process-wide settings. */
    void restore (std::initializer_list<std::pair<const char*, juce::String>> attributes)
    {
        juce::XmlElement e (IOProvider::modulName);
        for (auto& [k, v] : attributes)
            e.setAttribute (k, v);
        provider.restoreState (e);
    }

    IOProvider provider;
};

std::unique_ptr<Job> makeJob (const juce::String& input, juce::StringArray endings = {})
{
    auto job = std::make_unique<Job>();
    job->fileLocations.inputFile = input;
    job->fileLocations.discriminators = endings;
    return job;
}

/** The output path of a job in a normalise run that has not found its input compliant:
    the path of a WAV file the worker writes. */
juce::String outputOf (const juce::String& input, juce::StringArray endings = {})
{
    auto job = makeJob (input, endings);
    job->normalise = true;
    generateOutputFilePath (*job);
    return job->fileLocations.outputFile;
}

juce::File makeInput (const juce::File& dir, const juce::String& relative, const juce::String& content)
{
    auto f = dir.getChildFile (relative);
    f.getParentDirectory().createDirectory();
    f.replaceWithText (content);
    return f;
}

struct RecordingParent final : InternalStateModul
{
    RecordingParent()
        : InternalStateModul ("kelvane")
    {}
    void stateChanged (const juce::String& changed) override { reported.add (changed); }
    void restoreState (const juce::XmlElement&) override {}
    void saveState (juce::XmlElement&) override {}
    juce::StringArray reported;
};

struct RecordingListener : IOProvider::Listener
{
    RecordingListener (std::vector<int>& log, int tag)
        : calls (log)
        , id (tag)
    {}
    void outputSettingsChanged() override { calls.push_back (id); }
    std::vector<int>& calls;
    int id;
};
} // namespace

TEST_F (IOProviderTest, FreshInstallationDefaults)
{
    juce::XmlElement e ("IOProvider");
    provider.saveState (e);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto expectedOut = home.getChildFile ("Documents/kelvane/_Compliant").getFullPathName();
    ASSERT_EQ (e.getNumAttributes(), 10);
    const char* order[] = { "RootDir", "OutputDir", "ScanResultDir", "NormalizeResultDir",
                            "normalizedFileNameAddition", "OutputPathGenerationType",
                            "WatchfolderInputDir", "WatchfolderOutputDir", "WatchfolderQuietTime", "WatchfolderHoldTime" };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (e.getAttributeName (i), order[i]);
    EXPECT_EQ (e.getStringAttribute ("RootDir"), "");
    EXPECT_EQ (e.getStringAttribute ("OutputDir"), expectedOut);
    EXPECT_EQ (e.getStringAttribute ("ScanResultDir"), expectedOut);
    EXPECT_EQ (e.getStringAttribute ("NormalizeResultDir"), expectedOut);
    EXPECT_EQ (e.getStringAttribute ("normalizedFileNameAddition"), "_Compliant");
    EXPECT_EQ (e.getStringAttribute ("OutputPathGenerationType"), "1");
    EXPECT_EQ (e.getStringAttribute ("WatchfolderInputDir"), "");
    EXPECT_EQ (e.getStringAttribute ("WatchfolderOutputDir"), "");
    EXPECT_EQ (e.getStringAttribute ("WatchfolderQuietTime"), "30.0");
    EXPECT_EQ (e.getStringAttribute ("WatchfolderHoldTime"), "3600.0");
    EXPECT_TRUE (expectedOut.startsWith (juce::String (std::getenv ("HOME")))) << "tests must never use the real home";
}

TEST_F (IOProviderTest, RestoreListenersAndWatchFolderSetters)
{
    std::vector<int> calls;
    RecordingListener first (calls, 1), second (calls, 2);
    provider.addListener (&first);
    provider.addListener (&second);

    restore ({}); // no attributes: nothing changes, the listeners are still told
    EXPECT_EQ (calls, (std::vector<int> { 2, 1 }));
    EXPECT_EQ (IOProvider::getNormalizedFileNameAddition(), "_Compliant");

    restore ({ { "OutputDir", "/x/Out" }, { "OutputPathGenerationType", "abc" }, { "WatchfolderInputDir", "/W/In" } });
    EXPECT_EQ (IOProvider::getOutputDir().getFullPathName(), "/x/Out");
    EXPECT_EQ (IOProvider::getOutputPathGenerationType(), 0); // no number reads as 0
    EXPECT_FALSE (provider.isCustomFolderWithModifiedFileName());

    RecordingParent parent;
    parent.addChildModul (&provider);
    calls.clear();
    provider.setWatchfolderInputDir (juce::File ("/w/in")); // same path, other case
    EXPECT_TRUE (calls.empty());
    EXPECT_TRUE (parent.reported.isEmpty());
    EXPECT_EQ (IOProvider::getWatchfolderInputDir().getFullPathName(), "/W/In");
    provider.setWatchfolderOutputDir (juce::File ("/W/Out"));
    EXPECT_EQ (calls, (std::vector<int> { 2, 1 }));
    calls.clear();
    provider.setOutputDir (juce::File ("/y"));
    provider.setCustomFolderWithModifiedFileName (true);
    EXPECT_TRUE (calls.empty());
    EXPECT_EQ (IOProvider::getOutputPathGenerationType(), 1);
    EXPECT_EQ (parent.reported, juce::StringArray ({ "IOProvider", "IOProvider", "IOProvider" }));
    restore ({ { "OutputPathGenerationType", "5" } });
    EXPECT_EQ (IOProvider::getOutputPathGenerationType(), 5);          // kept as stored...
    EXPECT_EQ (IOProvider::getEffectiveOutputPathGenerationType(), 1); // ...but applied as 1
    EXPECT_TRUE (provider.isCustomFolderWithModifiedFileName());

    // The watch folder's quiet time and hold, in seconds: a number of at least 0, or kept.
    restore ({ { "WatchfolderQuietTime", "2.5" }, { "WatchfolderHoldTime", "600" } });
    EXPECT_EQ (IOProvider::getWatchfolderQuietTimeMs(), 2500);
    EXPECT_EQ (IOProvider::getWatchfolderHoldTimeMs(), 600000);
    restore ({ { "WatchfolderQuietTime", "-1" }, { "WatchfolderHoldTime", "an hour" } });
    EXPECT_EQ (IOProvider::getWatchfolderQuietTimeMs(), 2500);
    EXPECT_EQ (IOProvider::getWatchfolderHoldTimeMs(), 600000);
    parent.reported.clear();
    provider.setWatchfolderHoldTime (7.0);
    EXPECT_EQ (IOProvider::getWatchfolderHoldTimeMs(), 7000);
    EXPECT_EQ (parent.reported, juce::StringArray ({ "IOProvider" }));

    provider.removeListener (&first);
    provider.removeListener (&second);
}

TEST_F (IOProviderTest, ThePathRules)
{
    restore ({ { "OutputDir", "/Users/u/Out/" } }); // a trailing "/" is dropped
    struct Case
    {
        int type;
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        { 0, "/Users/u/Music/Take.wav", "/Users/u/Music/Compliant/Take.wav" },
        { 1, "/Users/u/Music/Take.wav", "/Users/u/Out/Take_Compliant.wav" },
        { 2, "/Users/u/Music/Take.wav", "/Users/u/Out/Take (_Users_u_Music).wav" },
        { 2, "/Take.wav", "/Users/u/Out/Take (_).wav" },
        { 0, "/Take.flac", "/Compliant/Take.wav" },
        { 1, "/Users/u/Music/Take", "/Users/u/Out/Take_Compliant.wav" },
        { 1, "/m/My \"best\" $(rm -rf x) take.mp3", "/Users/u/Out/My \"best\" $(rm -rf x) take_Compliant.wav" },
        { 1, "/m/Take.final.aiff", "/Users/u/Out/Take.final_Compliant.wav" },
        { 1, "/m/Mix~.wav", "/Users/u/Out/Mix_Compliant.wav" },
        { 2, "/Users/u/Music/Take.wav/", "/Users/u/Out/Take (_Users_u_Music).wav" }, // trailing "/"
        { 0, "/Users/u/Music//Take.wav", "/Users/u/Music/Compliant/Take.wav" },
    };
    for (auto& c : cases)
    {
        restore ({ { "OutputPathGenerationType", juce::String (c.type) } });
        EXPECT_EQ (outputOf (c.input), juce::String (c.output)) << c.type << " " << c.input;
    }

    // Non-ASCII names pass through unchanged.
    restore ({ { "OutputPathGenerationType", "1" } });
    EXPECT_EQ (outputOf (juce::String::fromUTF8 ("/m/Gr\xc3\xbc\xc3\x9f"
                                                 "e.wav")),
               juce::String::fromUTF8 ("/Users/u/Out/Gr\xc3\xbc\xc3\x9f"
                                       "e_Compliant.wav"));

    // A multi-mono group: the base output path, members get their endings after it.
    auto group = makeJob ("/Users/u/Music/Mix~.wav", { "_L", "_R" });
    generateOutputFilePath (*group);
    EXPECT_EQ (group->fileLocations.outputFile, "/Users/u/Out/Mix_Compliant.wav");
    const auto members = getOutputFilePaths (group->fileLocations);
    ASSERT_EQ (members.size(), 2);
    EXPECT_EQ (members[0].getFullPathName(), "/Users/u/Out/Mix_Compliant_L.wav");
    EXPECT_EQ (members[1].getFullPathName(), "/Users/u/Out/Mix_Compliant_R.wav");

    // A copy of the input (a scan run, or a compliant input in a normalise run) keeps the
    // input's extension, and " (n)" goes before it.
    {
        auto scan = makeJob ("/m/Take.final.aiff");
        generateOutputFilePath (*scan);
        EXPECT_EQ (scan->fileLocations.outputFile, "/Users/u/Out/Take.final_Compliant.aiff");
        EXPECT_EQ (withCopyNumber (scan->fileLocations.outputFile, 2), "/Users/u/Out/Take.final_Compliant (2).aiff");

        auto compliant = makeJob ("/m/Take.FLAC");
        compliant->normalise = true;
        compliant->resultFields.set (ResultField::id (ResultField::inputCompliant), 1);
        generateOutputFilePath (*compliant);
        EXPECT_EQ (compliant->fileLocations.outputFile, "/Users/u/Out/Take_Compliant.FLAC");

        auto noExtension = makeJob ("/m/Take");
        generateOutputFilePath (*noExtension);
        EXPECT_EQ (noExtension->fileLocations.outputFile, "/Users/u/Out/Take_Compliant.wav");
    }

    // A "/" in the addition cannot lead out of the output folder.
    restore ({ { "normalizedFileNameAddition", "/../../etc/x" } });
    EXPECT_EQ (outputOf ("/m/Take.wav"), "/Users/u/Out/Take_.._.._etc_x.wav");
}

TEST_F (IOProviderTest, BadSettingsFallBackToTheDefaultRuleAndFolder)
{
    const auto defaultOut = IOProvider::getDefaultOutputDir().getFullPathName();
    struct Case
    {
        const char* type;
        const char* outputDir;
        juce::String expected;
    };
    const Case cases[] = {
        { "7", "/Users/u/Out", "/Users/u/Out/Take_Compliant.wav" },
        { "-1", "/Users/u/Out", "/Users/u/Out/Take_Compliant.wav" },
        { "1", "", defaultOut + "/Take_Compliant.wav" },
        { "1", "relative/Out", defaultOut + "/Take_Compliant.wav" },
        { "2", "Out", defaultOut + "/Take (_m).wav" },
    };
    for (auto& c : cases)
    {
        restore ({ { "OutputPathGenerationType", c.type }, { "OutputDir", c.outputDir } });
        const auto out = outputOf ("/m/Take.wav");
        EXPECT_EQ (out, c.expected) << c.type << " '" << c.outputDir << "'";
        EXPECT_TRUE (out.startsWithChar ('/'));
    }

    // An empty folder set through the preferences falls back the same way.
    provider.setOutputDir (juce::File());
    restore ({ { "OutputPathGenerationType", "1" } });
    EXPECT_EQ (outputOf ("/m/Take.wav"), defaultOut + "/Take_Compliant.wav");
}

TEST_F (IOProviderTest, WatchFolderJobs)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("watch"));
    const auto w = dir.getChildFile ("W");
    restore ({ { "WatchfolderOutputDir", w.getFullPathName() + "/" } }); // a trailing "/" is dropped

    auto job = makeJob ("/in/Take.wav");
    job->isWatchfolderJob = true;
    generateOutputFilePath (*job); // not measured: no "1012", so non-compliant
    EXPECT_EQ (job->fileLocations.outputFile, w.getFullPathName() + "/non_compliant/Take.wav");
    EXPECT_TRUE (w.getChildFile ("non_compliant").isDirectory());

    job->resultFields.set (ResultField::id (ResultField::inputCompliant), true);
    generateOutputFilePath (*job);
    EXPECT_EQ (job->fileLocations.outputFile, w.getFullPathName() + "/Take_Compliant.wav");

    job->normalise = true;
    generateOutputFilePath (*job);
    EXPECT_EQ (job->fileLocations.outputFile, w.getFullPathName() + "/Take_Compliant.wav");
    job->errorsOccured = true;
    generateOutputFilePath (*job);
    EXPECT_EQ (job->fileLocations.outputFile, w.getFullPathName() + "/non_compliant/Take.wav");

    // Without a watch output folder, outputs go to the output folder rather than to "/".
    const auto out = dir.getChildFile ("Out");
    restore ({ { "WatchfolderOutputDir", "" }, { "OutputDir", out.getFullPathName() } });
    generateOutputFilePath (*job);
    EXPECT_EQ (job->fileLocations.outputFile, out.getFullPathName() + "/non_compliant/Take.wav");
}

TEST_F (IOProviderTest, SameOutputNameForTwoJobsKeepsBothOutputs)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("clash"));
    const auto out = dir.getChildFile ("Out");
    restore ({ { "OutputDir", out.getFullPathName() } });
    const auto a = makeInput (dir, "a/Take.wav", "from a");
    const auto b = makeInput (dir, "b/Take.wav", "from b");

    // Clash with another job of the list, seen at import.
    auto jobA = makeJob (a.getFullPathName()), jobB = makeJob (b.getFullPathName());
    generateOutputFilePath (*jobA);
    generateOutputFilePath (*jobB);
    EXPECT_EQ (jobA->fileLocations.outputFile, out.getFullPathName() + "/Take_Compliant.wav");
    EXPECT_EQ (jobB->fileLocations.outputFile, out.getFullPathName() + "/Take_Compliant (1).wav");

    // Written in the opposite order, both keep their own output.
    EXPECT_TRUE (placeOutputFiles (*jobB, { b }).wasOk());
    EXPECT_TRUE (placeOutputFiles (*jobA, { a }).wasOk());
    EXPECT_EQ (out.getChildFile ("Take_Compliant.wav").loadFileAsString(), "from a");
    EXPECT_EQ (out.getChildFile ("Take_Compliant (1).wav").loadFileAsString(), "from b");

    // Running a job again replaces only its own earlier output.
    makeInput (dir, "a/Take.wav", "from a, second run");
    EXPECT_TRUE (placeOutputFiles (*jobA, { a }).wasOk());
    EXPECT_EQ (jobA->fileLocations.outputFile, out.getFullPathName() + "/Take_Compliant.wav");
    EXPECT_EQ (out.getChildFile ("Take_Compliant.wav").loadFileAsString(), "from a, second run");
    EXPECT_FALSE (out.getChildFile ("Take_Compliant (2).wav").exists());

    // Once both jobs are gone, a new job does not replace their files either.
    jobA.reset();
    jobB.reset();
    auto jobC = makeJob (a.getFullPathName());
    generateOutputFilePath (*jobC);
    EXPECT_EQ (jobC->fileLocations.outputFile, out.getFullPathName() + "/Take_Compliant (2).wav");
    const auto other = makeJob (dir.getChildFile ("c/Other.wav").getFullPathName());
    generateOutputFilePath (*other);
    EXPECT_EQ (other->fileLocations.outputFile, out.getFullPathName() + "/Other_Compliant.wav");
}

TEST_F (IOProviderTest, AClashThatAppearsAfterImportIsCaughtWhenWriting)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("late"));
    const auto out = dir.getChildFile ("Out");
    restore ({ { "OutputDir", out.getFullPathName() } });
    const auto in = makeInput (dir, "in/Take.wav", "new");

    auto job = makeJob (in.getFullPathName());
    generateOutputFilePath (*job);
    EXPECT_EQ (job->fileLocations.outputFile, out.getFullPathName() + "/Take_Compliant.wav");

    makeInput (out, "Take_Compliant.wav", "someone else's"); // appears before the job writes
    juce::Array<juce::File> targets;
    ASSERT_TRUE (reserveOutputFilePaths (*job, targets).wasOk());
    ASSERT_EQ (targets.size(), 1);
    EXPECT_EQ (targets[0].getFullPathName(), out.getFullPathName() + "/Take_Compliant (1).wav");
    EXPECT_EQ (job->fileLocations.outputFile, targets[0].getFullPathName()); // the job records it

    EXPECT_TRUE (placeOutputFiles (*job, { in }).wasOk());
    EXPECT_EQ (out.getChildFile ("Take_Compliant.wav").loadFileAsString(), "someone else's");
    EXPECT_EQ (out.getChildFile ("Take_Compliant (1).wav").loadFileAsString(), "new");

    // The output never replaces the input, even when the rules name the input itself.
    restore ({ { "OutputDir", in.getParentDirectory().getFullPathName() }, { "normalizedFileNameAddition", "" } });
    auto same = makeJob (in.getFullPathName());
    EXPECT_TRUE (placeOutputFiles (*same, { in }).wasOk());
    EXPECT_EQ (same->fileLocations.outputFile, in.getParentDirectory().getFullPathName() + "/Take (1).wav");
    EXPECT_EQ (in.loadFileAsString(), "new");
}

TEST_F (IOProviderTest, GroupsMoveAsAWholeWhenOneMemberIsTaken)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("groupclash"));
    const auto out = dir.getChildFile ("Out");
    restore ({ { "OutputDir", out.getFullPathName() } });
    makeInput (out, "Mix_Compliant_R.wav", "old R");
    const auto l = makeInput (dir, "in/Mix_L.wav", "L"), r = makeInput (dir, "in/Mix_R.wav", "R");

    auto job = makeJob (dir.getChildFile ("in/Mix~.wav").getFullPathName(), { "_L", "_R" });
    ASSERT_TRUE (placeOutputFiles (*job, { l, r }).wasOk());
    EXPECT_EQ (job->fileLocations.outputFile, out.getFullPathName() + "/Mix_Compliant (1).wav");
    EXPECT_EQ (out.getChildFile ("Mix_Compliant (1)_L.wav").loadFileAsString(), "L");
    EXPECT_EQ (out.getChildFile ("Mix_Compliant (1)_R.wav").loadFileAsString(), "R");
    EXPECT_EQ (out.getChildFile ("Mix_Compliant_R.wav").loadFileAsString(), "old R");
    EXPECT_FALSE (out.getChildFile ("Mix_Compliant_L.wav").exists());
}

TEST_F (IOProviderTest, ParallelWorkersWithOneNameGetOneFileEach)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("parallel"));
    const auto out = dir.getChildFile ("Out");
    restore ({ { "OutputDir", out.getFullPathName() } });

    constexpr int numJobs = 8;
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<juce::File> inputs;
    for (int i = 0; i < numJobs; ++i)
    {
        inputs.push_back (makeInput (dir, "in" + juce::String (i) + "/Take.wav", "job " + juce::String (i)));
        jobs.push_back (makeJob (inputs.back().getFullPathName()));
    }

    std::vector<std::thread> workers;
    std::atomic<int> failures { 0 };
    for (int i = 0; i < numJobs; ++i)
        workers.emplace_back ([&, i] {
            if (placeOutputFiles (*jobs[(size_t) i], { inputs[(size_t) i] }).failed())
                ++failures;
        });
    for (auto& t : workers)
        t.join();

    EXPECT_EQ (failures.load(), 0);
    std::set<juce::String> written;
    for (int i = 0; i < numJobs; ++i)
    {
        const juce::File f (jobs[(size_t) i]->fileLocations.outputFile);
        written.insert (f.getFullPathName());
        EXPECT_EQ (f.loadFileAsString(), "job " + juce::String (i));
    }
    EXPECT_EQ ((int) written.size(), numJobs);
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), numJobs); // no leftovers
}

namespace
{
/** Whether the thread sleeps on a futex: a mutex or a condition variable. */
bool waitsOnAFutex (pid_t tid)
{
    std::ifstream wchan ("/proc/self/task/" + std::to_string (tid) + "/wchan");
    std::string where;
    std::getline (wchan, where);
    return where.find ("futex") != std::string::npos;
}
} // namespace

// A worker claiming its output name while other workers hold the registry of names (which
// every claim goes through) must not hold its job's lock meanwhile: the window reads each
// job under that lock, and would queue behind all the workers' claims.
TEST_F (IOProviderTest, AClaimWaitingForTheNamesLeavesItsJobFree)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("claim-wait"));
    const auto out = dir.getChildFile ("Out");
    restore ({ { "OutputDir", out.getFullPathName() } });
    const auto input = makeInput (dir, "Take.wav", "take");
    const auto expected = outputOf (input.getFullPathName());
    auto job = makeJob (input.getFullPathName());
    job->normalise = true;

    // The claim is held up where it asks the disk whether its name is free, which it does
    // with no lock held; the names are taken meanwhile, and the disk answers.
    kelvane::test::HungFileSystem disk ([prefix = out.getFullPathName()] (const juce::String& path) {
        return path.startsWith (prefix);
    });
    std::atomic<pid_t> claimer { 0 };
    juce::Result result = juce::Result::fail ("not run");
    std::thread worker ([&] {
        claimer = gettid();
        juce::Array<juce::File> files;
        result = reserveOutputFilePaths (*job, files);
    });
    EXPECT_TRUE (disk.waitUntilEntered());
    {
        auto names = holdOutputNamesForTesting();
        disk.release();
        // The claim now waits for the names, and only for them.
        const bool waiting = kelvane::test::pollUntil ([&] { return disk.getNumInside() == 0 && waitsOnAFutex (claimer); }, 30000);
        EXPECT_TRUE (waiting);
        const bool jobFree = waiting && job->lock.tryEnter();
        if (jobFree)
            job->lock.exit();
        EXPECT_TRUE (jobFree) << "the job's lock is held while its claim waits for the names";
    }
    worker.join(); // also after a failure above: the names are let go of, so the claim ends
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (job->fileLocations.outputFile, expected);
}

// Workers finishing together into an output folder that does not exist yet: each creates
// the missing folders, and a folder another worker made a moment earlier counts as made.
// The collisions are rare, so the start is synchronised and the round repeated.
TEST_F (IOProviderTest, ParallelWorkersCreateAMissingOutputFolderTogether)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("folder-race"));
    constexpr int numJobs = 6, rounds = 60;
    std::vector<juce::File> inputs;
    for (int i = 0; i < numJobs; ++i)
        inputs.push_back (makeInput (dir, "in/Take" + juce::String (i) + ".wav", "job " + juce::String (i)));

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        const auto out = dir.getChildFile ("round" + juce::String (round) + "/a/b/Out");
        restore ({ { "OutputDir", out.getFullPathName() } });

        std::vector<std::unique_ptr<Job>> jobs;
        for (auto& in : inputs)
            jobs.push_back (makeJob (in.getFullPathName()));

        std::atomic<int> ready { 0 };
        std::vector<juce::String> errors ((size_t) numJobs);
        std::vector<std::thread> workers;
        for (int i = 0; i < numJobs; ++i)
            workers.emplace_back ([&, i] {
                ++ready;
                while (ready.load() < numJobs)
                    std::this_thread::yield();
                const auto r = placeOutputFiles (*jobs[(size_t) i], { inputs[(size_t) i] });
                errors[(size_t) i] = r.getErrorMessage();
            });
        for (auto& t : workers)
            t.join();

        for (int i = 0; i < numJobs; ++i)
        {
            EXPECT_EQ (errors[(size_t) i], juce::String());
            EXPECT_EQ (out.getChildFile ("Take" + juce::String (i) + "_Compliant.wav").loadFileAsString(), "job " + juce::String (i));
        }
    }

    // Something that is not a folder where one is needed still fails, with the reason.
    const auto blocker = dir.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file"));
    restore ({ { "OutputDir", blocker.getChildFile ("Out").getFullPathName() } });
    auto job = makeJob (inputs[0].getFullPathName());
    const auto r = placeOutputFiles (*job, { inputs[0] });
    EXPECT_TRUE (r.failed());
    EXPECT_TRUE (r.getErrorMessage().startsWith ("Cannot create the folder")) << r.getErrorMessage();
}

// The output folders are the user's, like any folder the user makes: the missing ones are
// made with what the umask leaves of 0777, never narrowed to the owner as the program's own
// folders are, and a folder that was there keeps its mode.
TEST_F (IOProviderTest, MissingOutputFoldersGetTheUmasksPermissions)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("folder-modes"));
    const auto input = makeInput (dir, "in/Take.wav", "the input");
    ASSERT_EQ (::chmod (dir.getFullPathName().toRawUTF8(), 0751), 0);
    auto modeOf = [] (const juce::File& f) {
        struct stat st
        {};
        return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 07777) : -1;
    };

    for (mode_t mask : { 0000, 0022, 0077 })
    {
        SCOPED_TRACE (mask);
        const auto top = dir.getChildFile ("umask" + juce::String ((int) mask));
        restore ({ { "OutputDir", top.getChildFile ("a/Out").getFullPathName() } });
        auto job = makeJob (input.getFullPathName());
        const auto saved = ::umask (mask);
        const auto r = placeOutputFiles (*job, { input });
        ::umask (saved);
        ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
        for (const auto& folder : { top, top.getChildFile ("a"), top.getChildFile ("a/Out") })
            EXPECT_EQ (modeOf (folder), 0777 & ~(int) mask) << folder.getFullPathName();
        EXPECT_EQ (modeOf (dir), 0751);
    }
}

TEST_F (IOProviderTest, UnwritableOutputsFailWithAMessageAndLoseNothing)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("unwritable"));
    const auto in = makeInput (dir, "in/Take.wav", "keep me");
    makeInput (dir, "blocker", "a file where a folder should be");

    restore ({ { "OutputDir", dir.getChildFile ("blocker/Out").getFullPathName() } });
    auto job = makeJob (in.getFullPathName());
    const auto r = placeOutputFiles (*job, { in });
    EXPECT_TRUE (r.failed());
    EXPECT_TRUE (r.getErrorMessage().contains ("blocker"));
    EXPECT_EQ (in.loadFileAsString(), "keep me");
    EXPECT_EQ (dir.getChildFile ("blocker").loadFileAsString(), "a file where a folder should be");

    // A name too long for the file system fails the same way, leaving no partial file.
    const auto out = dir.getChildFile ("Out");
    restore ({ { "OutputDir", out.getFullPathName() } });
    auto longJob = makeJob (dir.getChildFile ("in/" + juce::String::repeatedString ("x", 300) + ".wav").getFullPathName());
    EXPECT_TRUE (placeOutputFiles (*longJob, { in }).failed());
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // Missing folders are created with their parents.
    restore ({ { "OutputDir", dir.getChildFile ("new/deeper/Out").getFullPathName() } });
    auto deep = makeJob (in.getFullPathName());
    EXPECT_TRUE (placeOutputFiles (*deep, { in }).wasOk());
    EXPECT_EQ (dir.getChildFile ("new/deeper/Out/Take_Compliant.wav").loadFileAsString(), "keep me");
}

TEST_F (IOProviderTest, RootDirFollowsTheCheckedFiles)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("root"));
    const auto x = makeInput (dir, "a/b/x.wav", ""), y = makeInput (dir, "a/c/y.wav", ""), z = makeInput (dir, "a/b/z.wav", "");
    IOProvider::updateRootDir (x);
    EXPECT_EQ (IOProvider::getRootDir(), dir.getChildFile ("a/b"));
    IOProvider::updateRootDir (y);
    EXPECT_EQ (IOProvider::getRootDir(), dir.getChildFile ("a"));
    IOProvider::updateRootDir (z);
    EXPECT_EQ (IOProvider::getRootDir(), dir.getChildFile ("a"));
    IOProvider::updateRootDir (dir.getChildFile ("a")); // a folder counts as itself
    EXPECT_EQ (IOProvider::getRootDir(), dir.getChildFile ("a"));
    // A relative name (its parent is itself) is no place: the root stays, and the walk up
    // from it ends.
    IOProvider::updateRootDir (juce::File::createFileWithoutCheckingPath ("x"));
    EXPECT_EQ (IOProvider::getRootDir(), dir.getChildFile ("a"));
    IOProvider::updateRootDir (y);
    EXPECT_EQ (IOProvider::getRootDir(), dir.getChildFile ("a"));
    IOProvider::updateRootDir (juce::File ("/definitely-not-here/q.wav"));
    EXPECT_EQ (IOProvider::getRootDir(), juce::File ("/"));
}

TEST_F (IOProviderTest, WavOutputTarget)
{
    StreamInfo info;
    info.sampleRate = 48000.0;
    info.bitsPerSample = 24;
    info.wavMultiChannelMask = 63;
    info.metaData.set ("bwav description", "x");
    std::unique_ptr<AudioFileTarget> target;
    createWavOutputTarget (target, juce::File ("/o/Take.wav"), info);
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (target->file.getFullPathName(), "/o/Take.wav");
    ASSERT_NE (target->format, nullptr);
    EXPECT_EQ (target->format->getFormatName(), "WAV file");
    EXPECT_EQ (target->format->getFileExtensions(), juce::StringArray ({ ".wav", ".bwf" }));
    EXPECT_EQ (target->streamInfo.wavMultiChannelMask, 63);
    EXPECT_EQ (target->streamInfo.metaData["bwav description"], "x");
    EXPECT_EQ (target->writer, nullptr);
}

TEST_F (IOProviderTest, UnusualNamesAreWrittenAsTheyAreAndClashLikeAnyOther)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("oddnames"));
    const auto out = dir.getChildFile ("Out Folder");
    // Given with a trailing "/", as a folder chooser or a hand-edited file may give it.
    restore ({ { "OutputDir", out.getFullPathName() + "/" } });

    const juce::String names[] = {
        "My take 1",
        "My \"best\" 'take'",
        "$(touch kelvane-pwned) `touch kelvane-pwned`; rm -rf x",
        juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                "e \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac"),
        " leading and trailing blank ",
        juce::String::repeatedString ("n", 200), // long, but with the addition and " (1)" still a valid name
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        const auto a = makeInput (dir, "a/" + name + ".wav", "a:" + name);
        const auto b = makeInput (dir, "b/" + name + ".wav", "b:" + name);
        auto jobA = makeJob (a.getFullPathName()), jobB = makeJob (b.getFullPathName());
        ASSERT_TRUE (placeOutputFiles (*jobA, { a }).wasOk());
        ASSERT_TRUE (placeOutputFiles (*jobB, { b }).wasOk());

        const auto first = out.getChildFile (name + "_Compliant.wav");
        const auto second = out.getChildFile (name + "_Compliant (1).wav");
        EXPECT_EQ (jobA->fileLocations.outputFile, first.getFullPathName());
        EXPECT_EQ (jobB->fileLocations.outputFile, second.getFullPathName());
        EXPECT_EQ (first.loadFileAsString(), "a:" + name);
        EXPECT_EQ (second.loadFileAsString(), "b:" + name);
        EXPECT_EQ (a.loadFileAsString(), "a:" + name); // inputs untouched
    }

    // Nothing was ever handed to a shell.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("kelvane-pwned").exists());
    EXPECT_FALSE (out.getChildFile ("kelvane-pwned").exists());
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2 * (int) std::size (names)); // no leftovers
}

// Outputs are named after their inputs and never shortened: a name that would not fit the
// file system's 255 bytes, or whose free " (n)" would not, fails the placement with a
// message saying so, and nothing is written. The names that fit are placed as usual.
TEST_F (IOProviderTest, OutputNamesLongerThanAFileNameMayBeFailWithAMessage)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("longoutputs"));
    const auto out = dir.getChildFile ("Out");
    restore ({ { "OutputDir", out.getFullPathName() } });
    const auto tooLong = juce::String ("The output file name would be longer than the 255 bytes a file name may have: ");

    struct Case
    {
        const char* what;
        int stemBytes;       // the input's name is this many "n", then ".wav"
        int jobs;            // jobs with that input name, placed in turn
        int placed;          // how many of them are placed
        bool numberTooLong;  // the next one fails on its " (n)", not on the name itself
    };
    const Case cases[] = {
        { "the name with the addition fits, and so does its \" (1)\"", 237, 3, 3, false },   // 251, 255 bytes
        { "the name fits, its \" (1)\" does not", 239, 2, 1, true },                          // 253, 257 bytes
        { "the longest name that fits", 241, 2, 1, true },                                      // 255 bytes
        { "the name with the addition does not fit", 242, 1, 0, false },                         // 256 bytes
        { "the longest input name", 251, 1, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        out.deleteRecursively();
        const auto stem = juce::String::repeatedString ("n", c.stemBytes);
        // Written directly: the framework's replaceWithText goes through a temporary name
        // longer than the file's own.
        const auto in = dir.getChildFile ("in/" + stem + ".wav");
        ASSERT_TRUE (in.getParentDirectory().createDirectory().wasOk());
        in.deleteFile();
        {
            juce::FileOutputStream stream (in);
            ASSERT_TRUE (stream.openedOk());
            stream << "keep me";
        }
        std::vector<std::unique_ptr<Job>> jobs;
        for (int i = 0; i < c.jobs; ++i)
        {
            jobs.push_back (makeJob (in.getFullPathName()));
            const auto r = placeOutputFiles (*jobs.back(), { in });
            const auto expected = out.getChildFile (stem + "_Compliant" + (i == 0 ? juce::String() : " (" + juce::String (i) + ")") + ".wav");
            if (i < c.placed)
            {
                ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
                EXPECT_EQ (expected.loadFileAsString(), "keep me");
                continue;
            }
            EXPECT_TRUE (r.failed());
            EXPECT_EQ (r.getErrorMessage(), tooLong + expected.getFullPathName()
                                                + (c.numberTooLong ? " (with a number added; the shorter names are taken)" : ""));
        }
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), c.placed); // nothing half-made
        EXPECT_EQ (in.loadFileAsString(), "keep me");
    }
}

// The start of a name that fits in a number of bytes: whole characters, as many as fit.
TEST (FileNameLimits, LeadingBytesAreCutBetweenCharacters)
{
    const juce::String name = juce::String::fromUTF8 ("a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e" "b"); // 1, 2, 3, 4, 1 bytes
    const std::pair<int, const char*> cases[] = {
        { 0, "" }, { 1, "a" }, { 2, "a" }, { 3, "a\xc3\xa9" }, { 5, "a\xc3\xa9" }, { 6, "a\xc3\xa9\xe2\x82\xac" },
        { 9, "a\xc3\xa9\xe2\x82\xac" }, { 10, "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e" },
        { 11, "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e" "b" }, { 300, "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e" "b" }, { -1, "" },
    };
    for (auto& [bytes, expected] : cases)
        EXPECT_EQ (leadingBytesOfName (name, bytes), juce::String::fromUTF8 (expected)) << bytes;

    EXPECT_TRUE (fileNameFits ("/a/" + juce::String::repeatedString ("x", 255)));
    EXPECT_FALSE (fileNameFits ("/a/" + juce::String::repeatedString ("x", 256)));
    EXPECT_FALSE (fileNameFits ("/a/" + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 128))); // 256 bytes
}

// The one containment test of folder settings: the watch folder's refusals and the root
// folder both use it.
TEST (FolderContainment, SameOrInsideIgnoresCaseAndATrailingSlash)
{
    struct Case
    {
        const char* inner;
        const char* outer;
        bool inside;
    };
    const Case cases[] = {
        { "/a/b", "/a/b", true },
        { "/a/b/c.wav", "/a/b", true },
        { "/A/B/c", "/a/b/", true },
        { "/a/bc", "/a/b", false },
        { "/a", "/a/b", false },
        { "/anything", "/", true },
        { "/a/b", "//", true },
        { "relative", "/", false },
        { "/a/b/", "/a/b", true },
    };
    for (auto& c : cases)
        EXPECT_EQ (FileModTime::isSameOrInside (c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
}
