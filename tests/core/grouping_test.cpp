// Multi-mono grouping at import: rule assignment, the candidate conditions and joining.
#include "tests/core/ImportFixtures.h"

#include <thread>

using namespace importtest;

namespace
{
juce::StringArray inputPaths (Job& job)
{
    const juce::ScopedLock sl (job.lock);
    juce::StringArray paths;
    for (auto& f : getInputFilePaths (job.fileLocations))
        paths.add (f.getFullPathName());
    return paths;
}
} // namespace

TEST_F (ImportFixture, WorkedExampleBuildsOneGroupInSpeakerOrder)
{
    const auto a = dir.getChildFile ("a");
    for (auto* name : { "Mix_R.wav", "Mix_L.wav", "Mix_C.wav" })
        ASSERT_EQ (import (writeMono (a.getChildFile (name))).getErrorCode(), 0) << name;

    ASSERT_EQ (numJobs(), 1);
    auto& job = *jobAt (0);
    EXPECT_EQ (job.groupingRule.name, "StandardLetterEndings");
    EXPECT_EQ (job.fileLocations.inputFile, a.getChildFile ("Mix~.wav").getFullPathName());
    EXPECT_EQ (job.fileLocations.discriminators, juce::StringArray ({ "_L", "_R", "_C" }));
    EXPECT_EQ (job.streamInfo.wavMultiChannelMask, 7);
    EXPECT_TRUE (job.streamInfo.multiMonoStream);
    EXPECT_EQ (job.streamInfo.getNumChannels(), 3);
    juce::StringArray members;
    for (auto* name : { "Mix_L.wav", "Mix_R.wav", "Mix_C.wav" })
        members.add (a.getChildFile (name).getFullPathName());
    EXPECT_EQ (inputPaths (job), members);
    // The first file's facts stay.
    EXPECT_EQ (job.streamInfo.formatName, "WAV");
    EXPECT_EQ (job.streamInfo.lengthInSamples, 4800);
    EXPECT_EQ (job.jobName, "Mix_R.wav");

    // Output names follow the group: one per member, no trace of the first member's ending.
    const auto outputs = getOutputFilePaths (job.fileLocations);
    ASSERT_EQ (outputs.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto name = outputs[i].getFileNameWithoutExtension();
        EXPECT_TRUE (name.startsWith ("Mix")) << name;
        EXPECT_TRUE (name.endsWith (job.fileLocations.discriminators[i])) << name;
        EXPECT_FALSE (name.contains ("_R_")) << name;
    }
    EXPECT_EQ (ResultField::get (job, ResultField::multiMono).toString().isNotEmpty(), true);

    // Any member again is a duplicate; the group is unchanged.
    for (auto* name : { "Mix_R.wav", "Mix_C.wav" })
    {
        const auto e = import (a.getChildFile (name));
        EXPECT_EQ (e.getErrorCode(), 9) << name;
    }
    EXPECT_EQ (numJobs(), 1);
    EXPECT_EQ (job.fileLocations.discriminators.size(), 3);
}

//==============================================================================
struct PairCase
{
    const char* what;
    const char* first;
    const char* second;
    bool groups;
    std::function<void (WavContent&)> changeSecond = {};
    int secondChannels = 1;
    int firstChannels = 1;
};

TEST_F (ImportFixture, CandidateConditionsDecideWhetherAPairGroups)
{
    const std::vector<PairCase> cases {
        { "letters", "Mix_L.wav", "Mix_R.wav", true },
        { "front left with side left", "Mix_L.wav", "Mix_Ls.wav", true },
        { "dot endings", "Mix.L.wav", "Mix.R.wav", true },
        { "bases differing in case, on a disk that tells case apart", "mix_L.wav", "MIX_R.wav", false },
        { "extensions differing in case, on a disk that tells case apart", "Mix_L.wav", "Mix_R.WAV", false },
        { "different bases", "MixA_L.wav", "MixB_R.wav", false },
        { "different folders", "x/Mix_L.wav", "y/Mix_R.wav", false },
        { "wav against bwf", "Mix_L.wav", "Mix_R.bwf", false },
        { "no rule for the first", "L.wav", "Mix_R.wav", false },
        { "no ending on the second", "Mix_L.wav", "Mix.wav", false },
        { "same speaker twice", "Mix_Ls.wav", "Mix_LB.wav", false },
        { "endings of different rules", "Mix_L.wav", "Mix.R.wav", false },
        { "other sample rate", "Mix_L.wav", "Mix_R.wav", false, [] (WavContent& s) { s.rate = 44100.0; s.frames = 4410; } },
        { "other length", "Mix_L.wav", "Mix_R.wav", false, [] (WavContent& s) { s.frames = 4801; } },
        { "other bit depth", "Mix_L.wav", "Mix_R.wav", false, [] (WavContent& s) { s.bits = 24; } },
        { "stereo second", "Mix_L.wav", "Mix_R.wav", false, [] (WavContent& s) { s.channels = 2; } },
        { "stereo first", "Mix_L.wav", "Mix_R.wav", false, {}, 1, 2 },
    };

    int n = 0;
    for (auto& c : cases)
    {
        const auto folder = dir.getChildFile ("case" + juce::String (n++));
        const int before = numJobs();

        WavContent first;
        first.channels = c.firstChannels;
        WavContent second;
        if (c.changeSecond)
            c.changeSecond (second);

        ASSERT_EQ (import (writeRawWav (folder.getChildFile (c.first), first)).getErrorCode(), 0) << c.what;
        ASSERT_EQ (import (writeRawWav (folder.getChildFile (c.second), second)).getErrorCode(), 0) << c.what;
        EXPECT_EQ (numJobs() - before, c.groups ? 1 : 2) << c.what;

        auto& job = *jobAt (before);
        if (c.groups)
        {
            EXPECT_TRUE (job.streamInfo.multiMonoStream) << c.what;
            EXPECT_EQ (job.streamInfo.getNumChannels(), 2) << c.what;
            EXPECT_TRUE (job.fileLocations.inputFile.contains ("~")) << c.what;
        }
        else
        {
            EXPECT_FALSE (job.streamInfo.multiMonoStream) << c.what;
            EXPECT_TRUE (job.fileLocations.discriminators.isEmpty()) << c.what;
        }
    }
}

TEST_F (ImportFixture, SideChannelsMakeTheirOwnBits)
{
    for (auto* name : { "Mix_Ls.wav", "Mix_L.wav" })
        ASSERT_EQ (import (writeMono (dir.getChildFile (name))).getErrorCode(), 0);
    ASSERT_EQ (numJobs(), 1);
    EXPECT_EQ (jobAt (0)->streamInfo.wavMultiChannelMask, 0x11);
    EXPECT_EQ (jobAt (0)->fileLocations.discriminators, juce::StringArray ({ "_L", "_Ls" }));

    // A second file for position 4 becomes a job of its own.
    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_LB.wav"))).getErrorCode(), 0);
    EXPECT_EQ (numJobs(), 2);
    EXPECT_FALSE (jobAt (1)->streamInfo.multiMonoStream);
}

TEST_F (ImportFixture, RuleAssignmentEvenWithDetectionOff)
{
    core->setDetectMultiMonoFiles (false);
    for (auto* name : { "Mix_L.wav", "Mix_R.wav", "Mix.Ls.wav", "Take.wav" })
        ASSERT_EQ (import (writeMono (dir.getChildFile (name))).getErrorCode(), 0);
    ASSERT_EQ (numJobs(), 4);
    EXPECT_EQ (jobAt (0)->groupingRule.name, "StandardLetterEndings");
    EXPECT_EQ (jobAt (1)->groupingRule.name, "StandardLetterEndings");
    EXPECT_EQ (jobAt (2)->groupingRule.name, "ProToolsEndings");
    EXPECT_EQ (jobAt (0)->groupingRule.discriminators.size(), makeStandardLetterEndingsRule().discriminators.size());
    EXPECT_TRUE (jobAt (3)->groupingRule.isEmpty());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (jobAt (i)->streamInfo.multiMonoStream);
}

// The settings may change on the message thread while an import thread reads them (the
// preferences stay usable during a long import): every file still becomes a job or joins
// one, and the thread sanitiser sees no unguarded access.
TEST_F (ImportFixture, SettingsMayChangeWhileAnImportRuns)
{
    juce::Array<juce::File> files;
    for (int i = 0; i < 12; ++i)
        for (auto* ending : { "_L", "_R" })
            files.add (writeMono (dir.getChildFile ("Take" + juce::String (i) + ending + ".wav")));

    std::atomic<bool> done { false };
    std::thread importer ([&] {
        for (auto& f : files)
            EXPECT_EQ (import (f).getErrorCode(), 0) << f.getFileName();
        done = true;
    });
    for (bool on = false; ! done.load(); on = ! on)
    {
        core->setDetectMultiMonoFiles (on);
        core->setProcessingWithNormalizing (on);
        core->setDisableSavingCompliantsOnScan (on);
        core->setOpenSummaryWhenProcessingHasFinished (on);
        core->setNumOfWorkersRestricted (on);
        core->setNumParallelWorkers (on ? 1 : 4);
        juce::Thread::sleep (1);
    }
    importer.join();

    int members = 0;
    for (auto* job : core->getJobList().getJobsSnapshot())
        members += juce::jmax (1, job->fileLocations.discriminators.size());
    EXPECT_EQ (members, files.size());
}

TEST_F (ImportFixture, DuplicateIsRefusedBeforeItCouldJoinAGroup)
{
    // Mix_L and Mix_R become separate jobs while detection is off. With detection on again,
    // Mix_L offered once more fits Mix_R's job: it must be refused as a duplicate, not
    // join and be measured a second time.
    core->setDetectMultiMonoFiles (false);
    const auto left = writeMono (dir.getChildFile ("Mix_L.wav"));
    ASSERT_EQ (import (left).getErrorCode(), 0);
    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_R.wav"))).getErrorCode(), 0);
    core->setDetectMultiMonoFiles (true);

    EXPECT_EQ (import (left).getErrorCode(), 9);
    ASSERT_EQ (numJobs(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FALSE (jobAt (i)->streamInfo.multiMonoStream);
        EXPECT_TRUE (jobAt (i)->fileLocations.discriminators.isEmpty());
    }
}

TEST_F (ImportFixture, JoinResetsTheGroupsMeasurement)
{
    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_L.wav"))).getErrorCode(), 0);
    auto& job = *jobAt (0);
    job.jobState = JobState::scanned;
    {
        const juce::ScopedLock sl (job.lock);
        job.inputResults.il = -20.0f;
        job.analyzeBill = std::make_unique<AnalyzeBill>();
    }
    collectResultFields (job);

    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_R.wav"))).getErrorCode(), 0);
    ASSERT_EQ (numJobs(), 1);
    EXPECT_EQ (job.jobState.load(), JobState::notProcessed);
    EXPECT_EQ (job.inputResults.il, ResultHolder::clearedLoudness);
    EXPECT_EQ (job.analyzeBill, nullptr);
    EXPECT_EQ (job.streamInfo.wavMultiChannelMask, 3);
}

TEST_F (ImportFixture, AGroupBeingMeasuredIsNotJoined)
{
    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_L.wav"))).getErrorCode(), 0);
    jobAt (0)->inProcess = true;
    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_R.wav"))).getErrorCode(), 0);
    EXPECT_EQ (numJobs(), 2);
    jobAt (0)->inProcess = false;
}

TEST_F (ImportFixture, CandidateSearchHonoursTheSetting)
{
    const auto left = writeMono (dir.getChildFile ("Mix_L.wav"));
    ASSERT_EQ (import (left).getErrorCode(), 0);
    const auto right = writeMono (dir.getChildFile ("Mix_R.wav"));
    auto check = checkInputAudioFile (right);
    ASSERT_EQ (check.error.getErrorCode(), 0);

    EXPECT_EQ (core->getImporter().findGroupCandidate (right, check.streamInfo), jobAt (0));
    core->setDetectMultiMonoFiles (false);
    EXPECT_EQ (core->getImporter().findGroupCandidate (right, check.streamInfo), nullptr);
}

TEST_F (ImportFixture, BasesDifferingInCaseGroupWhereTheDiskIgnoresCase)
{
    // The group names its members by its first file's spelling: /a/mix~.wav names /a/mix_R.wav.
    // Where the disk ignores case that is /a/MIX_R.wav, so the two group; an alias stands
    // in for such a disk here (the disks of this system tell case apart).
    const auto a = dir.getChildFile ("a");
    const auto left = writeMono (a.getChildFile ("mix_L.wav"));
    const auto right = writeMono (a.getChildFile ("MIX_R.wav"));
    ASSERT_TRUE (right.createSymbolicLink (a.getChildFile ("mix_R.wav"), true));

    ASSERT_EQ (import (left).getErrorCode(), 0);
    ASSERT_EQ (import (right).getErrorCode(), 0);
    ASSERT_EQ (numJobs(), 1);
    auto& job = *jobAt (0);
    EXPECT_EQ (job.fileLocations.inputFile, a.getChildFile ("mix~.wav").getFullPathName());
    EXPECT_EQ (job.streamInfo.wavMultiChannelMask, 3);
    for (auto& member : getInputFilePaths (job.fileLocations))
        EXPECT_TRUE (member.existsAsFile()) << member.getFullPathName();
}

namespace
{
// The duplicate check follows the listed jobs' files: every member of a group while it is
// listed, none once the job is removed, the new member as soon as it joins.
TEST_F (ImportFixture, TheDuplicateCheckFollowsAddsJoinsAndRemovals)
{
    const auto left = writeMono (dir.getChildFile ("Mix_L.wav"));
    const auto right = writeMono (dir.getChildFile ("Mix_R.wav"));
    const auto other = writeMono (dir.getChildFile ("Other.wav"));

    struct Step
    {
        const char* what;
        juce::File file;
        int expectedCode;
        int expectedJobs;
    };
    const auto check = [this] (const std::vector<Step>& steps) {
        for (auto& s : steps)
        {
            SCOPED_TRACE (s.what);
            EXPECT_EQ (import (s.file).getErrorCode(), s.expectedCode);
            EXPECT_EQ (numJobs(), s.expectedJobs);
        }
    };

    check ({ { "first member", left, 0, 1 },
             { "second member joins", right, 0, 1 },
             { "first member again", left, 9, 1 },
             { "joined member again", right, 9, 1 },
             { "unrelated file", other, 0, 2 } });

    core->removeJob (jobAt (0)->identifier); // the group
    check ({ { "member of a removed group", right, 0, 2 },
             { "the other member joins it", left, 0, 2 },
             { "unrelated file again", other, 9, 2 } });

    core->removeJob (jobAt (0)->identifier); // Other.wav
    check ({ { "removed single file", other, 0, 2 } });
}
} // namespace

namespace
{
/** The members' names of each job, in list order ("Mix_L.wav+Mix_R.wav | Other.wav"). */
juce::String groupsByName (Core& core)
{
    juce::StringArray groups;
    for (auto* job : core.getJobList().getJobsSnapshot())
    {
        juce::StringArray names;
        for (auto& f : inputPaths (*job))
            names.add (juce::File (f).getFileName());
        groups.add (names.joinIntoString ("+"));
    }
    return groups.joinIntoString (" | ");
}

// Files whose stems look alike: the same stem under two rules, a stem that ends like an
// ending itself, endings that differ only in case, several endings of one rule for one
// speaker. Each file must join the job a walk of the whole list would give it, and only that.
TEST_F (ImportFixture, LookAlikeStemsJoinOnlyTheirOwnGroup)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> files;  // imported in this order
        std::vector<const char*> groups; // the jobs afterwards, in list order
    };
    const std::vector<Case> cases {
        { "one stem under two rules",
          { "Mix_L.wav", "Mix.L.wav", "Mix.R.wav", "Mix_R.wav" },
          { "Mix_L.wav+Mix_R.wav", "Mix.L.wav+Mix.R.wav" } },
        { "a stem that ends like an ending",
          { "Take_L_L.wav", "Take_L.wav", "Take_L_R.wav", "Take_R.wav" },
          { "Take_L_L.wav+Take_L_R.wav", "Take_L.wav+Take_R.wav" } },
        { "endings that differ in case are other speakers; one speaker has two endings",
          { "Mix_L.wav", "Mix_Ls.wav", "Mix_LS.wav", "Mix_LB.wav" },
          { "Mix_L.wav+Mix_Ls.wav+Mix_LS.wav", "Mix_LB.wav" } },
        { "stems that differ only in case on a disk that tells case apart",
          { "mix_L.wav", "MIX_R.wav", "Mix_C.wav", "mix_R.wav" },
          { "mix_L.wav+mix_R.wav", "MIX_R.wav", "Mix_C.wav" } },
        { "the same stem in another folder or with another extension",
          { "Mix_L.wav", "sub/Mix_R.wav", "Mix_R.bwf", "Mix_R.wav" },
          { "Mix_L.wav+Mix_R.wav", "Mix_R.wav", "Mix_R.bwf" } },
    };

    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = dir.getChildFile ("case" + juce::String (n++));
        for (auto* name : c.files)
            ASSERT_EQ (import (writeMono (folder.getChildFile (name))).getErrorCode(), 0) << name;

        juce::StringArray expected;
        for (auto* g : c.groups)
            expected.add (g);
        EXPECT_EQ (groupsByName (*core), expected.joinIntoString (" | "));

        core->removeJobs ([this] {
            juce::Array<JobIdentifier> ids;
            for (auto* job : core->getJobList().getJobsSnapshot())
                ids.add (job->identifier);
            return ids;
        }());
        ASSERT_EQ (numJobs(), 0);
    }
}

// While a group was being measured its next member became a job of its own; afterwards two
// jobs of one stem can take a further member, and the first in the list does. Joining moves
// a job in the index's own order, so the list order must still decide.
TEST_F (ImportFixture, OfTwoJobsThatCouldTakeAFileTheFirstInTheListDoes)
{
    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_L.wav"))).getErrorCode(), 0);
    auto* group = jobAt (0);
    group->inProcess = true;
    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_R.wav"))).getErrorCode(), 0);
    ASSERT_EQ (numJobs(), 2);
    auto* single = jobAt (1);
    group->inProcess = false;

    for (auto* name : { "Mix_C.wav", "Mix_LFE.wav", "Mix_Ls.wav" })
        ASSERT_EQ (import (writeMono (dir.getChildFile (name))).getErrorCode(), 0) << name;
    EXPECT_EQ (groupsByName (*core), "Mix_L.wav+Mix_C.wav+Mix_LFE.wav+Mix_Ls.wav | Mix_R.wav");

    // Once the group has gone, the job left is the only one of the stem.
    core->removeJob (group->identifier);
    ASSERT_EQ (import (writeMono (dir.getChildFile ("Mix_Rs.wav"))).getErrorCode(), 0);
    EXPECT_EQ (groupsByName (*core), "Mix_R.wav+Mix_Rs.wav");
    EXPECT_EQ (jobAt (0), single);
}
} // namespace
