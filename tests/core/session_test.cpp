// The stored job list: which jobs are written, their XML, and when the state tree holds them.
#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include "core/settings/ApplicationSettings.h"
#include "core/settings/BuiltInProfiles.h"
#include "core/Core.h"
#include "core/settings/DSPSettings.h"
#include "core/settings/InternalStateMasterModul.h"
#include "core/settings/KelvaneStateRoot.h"
#include "core/jobs/Session.h"
#include "engine/KelvaneEngine.h"
#include "workers/WorkerManager.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/TestSupport.h"

namespace
{
juce::String attributeNames (const juce::XmlElement& e)
{
    juce::StringArray names;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add (e.getAttributeName (i));
    return names.joinIntoString (",");
}

juce::String childNames (const juce::XmlElement& e)
{
    juce::StringArray names;
    for (auto* c : e.getChildIterator())
        names.add (c->getTagName());
    return names.joinIntoString (",");
}

Job* addJob (Core& core, const juce::String& name, bool watchfolderJob = false)
{
    auto* job = new Job();
    job->jobName = name;
    job->fileLocations.inputFile = "/media/in/" + name;
    job->isWatchfolderJob = watchfolderJob;
    core.getJobList().addJob (job);
    return job;
}

struct SessionTest : ::testing::Test
{
    void TearDown() override { IOProvider::resetToDefaults(); }

    IOProvider io;
    WorkerManager workers;
    Core core { io, workers };
};

//==============================================================================
TEST_F (SessionTest, WritesEveryJobExceptWatchFolderJobsWithoutGaps)
{
    Session session (&core.getJobList());
    EXPECT_EQ (session.getName(), "Session");
    EXPECT_TRUE (session.isEnabled());

    juce::XmlElement empty ("Session");
    session.saveState (empty);
    EXPECT_EQ (empty.getNumChildElements(), 0);
    EXPECT_EQ (empty.getNumAttributes(), 0);

    addJob (core, "watch-only.wav", true);
    juce::XmlElement onlyWatch ("Session");
    session.saveState (onlyWatch);
    EXPECT_EQ (onlyWatch.getNumChildElements(), 0);

    addJob (core, "a.wav");
    addJob (core, "watch.wav", true);
    addJob (core, "c.wav");
    juce::XmlElement e ("Session");
    session.saveState (e);
    EXPECT_EQ (childNames (e), "job0,job1");
    EXPECT_EQ (e.getChildElement (0)->getStringAttribute ("jobName"), "a.wav");
    EXPECT_EQ (e.getChildElement (1)->getStringAttribute ("jobName"), "c.wav");

    // A job imported but never processed: state, default results, no bill or profile.
    const auto* job0 = e.getChildElement (0);
    EXPECT_EQ (attributeNames (*job0),
               "jobState,jobName,errorsOccured,processingDurationInSec,normalizeGain,"
               "hasSuccessfullyBeenNormalized,limiterHasBeenUsed");
    EXPECT_EQ (job0->getStringAttribute ("jobState"), "0");
    EXPECT_EQ (job0->getStringAttribute ("errorsOccured"), "0");
    EXPECT_EQ (job0->getStringAttribute ("processingDurationInSec"), "0.0");
    EXPECT_EQ (childNames (*job0), "AudioFileLocationSet,AudioStreamInfo,InputResults,OutputResults");
    EXPECT_FALSE (job0->getChildByName ("AudioStreamInfo")->hasAttribute ("metaData"));

    // Restoring reads nothing back.
    session.restoreState (e);
    EXPECT_EQ (core.getJobList().getJobsSnapshot().size(), 4);
}

TEST_F (SessionTest, AProcessedJobIsWrittenInFull)
{
    auto* job = addJob (core, "Mix~.wav");
    job->jobState = JobState::scanned | JobState::normalised;
    job->errorsOccured = true;
    job->processingDurationInSec = 1.5f;
    job->normalizeGain = 0.25f;
    job->hasSuccessfullyBeenNormalized = true;
    job->limiterHasBeenUsed = false;
    job->fileLocations.outputFile = "/media/out/Mix~_Compliant.wav";
    job->fileLocations.discriminators = juce::StringArray { ".L", ".R" };
    job->streamInfo.sampleRate = 48000.0;
    job->streamInfo.maxBlockSize = 4096;
    job->streamInfo.lengthInSamples = 5000000000LL; // beyond 32 bits
    job->streamInfo.bitsPerSample = 24;
    job->streamInfo.wavMultiChannelMask = 3;
    job->streamInfo.multiMonoStream = true;
    job->streamInfo.formatName = "WAV file";
    job->streamInfo.metaData.set ("bwav description", "A programme");
    job->streamInfo.metaData.set ("ISRC", "XX-000-00-00000");
    const auto* builtIn = core.getDSPSettings().getProfileAt (0);
    ASSERT_NE (builtIn, nullptr);
    job->profile = ProcessingProfile::createCopy (*builtIn, {});
    job->profile->isStandardProfile = true; // even a copy that kept the flag is written as the job's own
    job->inputResults.resize (2);
    job->inputResults.il = -23.0f;
    job->analyzeBill = std::make_unique<AnalyzeBill>();
    job->analyzeBill->creationDate = 1700000000123LL;
    job->analyzeBill->files.add ({ "/media/in/Mix.L.wav", 1700000000001LL });
    job->analyzeBill->files.add ({ "/media/in/Mix.R.wav", 1700000000002LL });

    juce::XmlElement e ("Session");
    Session (&core.getJobList()).saveState (e);
    ASSERT_EQ (e.getNumChildElements(), 1);
    const auto& j = *e.getChildElement (0);

    EXPECT_EQ (j.getTagName(), "job0");
    EXPECT_EQ (j.getStringAttribute ("jobState"), "24");
    EXPECT_EQ (j.getStringAttribute ("errorsOccured"), "1");
    EXPECT_EQ (j.getStringAttribute ("processingDurationInSec"), "1.5");
    EXPECT_EQ (j.getStringAttribute ("normalizeGain"), "0.25");
    EXPECT_EQ (j.getStringAttribute ("hasSuccessfullyBeenNormalized"), "1");
    EXPECT_EQ (j.getStringAttribute ("limiterHasBeenUsed"), "0");
    EXPECT_EQ (childNames (j), "AudioFileLocationSet,AudioStreamInfo,ProcessingProfile,InputResults,OutputResults,AnalyzeBill");

    const auto* loc = j.getChildByName ("AudioFileLocationSet");
    EXPECT_EQ (attributeNames (*loc), "inputFile,outputFile,discriminators");
    EXPECT_EQ (loc->getStringAttribute ("inputFile"), "/media/in/Mix~.wav");
    EXPECT_EQ (loc->getStringAttribute ("outputFile"), "/media/out/Mix~_Compliant.wav");
    EXPECT_EQ (loc->getStringAttribute ("discriminators"), ".L;.R");

    const auto* s = j.getChildByName ("AudioStreamInfo");
    EXPECT_EQ (attributeNames (*s),
               "sampleRate,maxBlockSize,lengthInSamples,bitsPerSample,wavMultiChannelMask,multiMonoStream,formatName,metaData");
    EXPECT_EQ (s->getStringAttribute ("sampleRate"), "48000.0");
    EXPECT_EQ (s->getStringAttribute ("maxBlockSize"), "4096");
    // Large values take the framework's exponent form; they read back exactly.
    EXPECT_EQ (s->getDoubleAttribute ("lengthInSamples"), 5000000000.0);
    EXPECT_EQ (s->getStringAttribute ("bitsPerSample"), "24");
    EXPECT_EQ (s->getStringAttribute ("wavMultiChannelMask"), "3");
    EXPECT_EQ (s->getStringAttribute ("multiMonoStream"), "1");
    EXPECT_EQ (s->getStringAttribute ("formatName"), "WAV file");

    // The metadata decodes to a "metaData" tree holding every pair.
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (s->getStringAttribute ("metaData")));
    juce::MemoryInputStream in (block, false);
    const auto tree = juce::ValueTree::readFromStream (in);
    EXPECT_EQ (tree.getType().toString(), "metaData");
    ASSERT_EQ (tree.getNumProperties(), 2);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "bwav description");
    EXPECT_EQ (tree.getProperty ("bwav description").toString(), "A programme");
    EXPECT_EQ (tree.getProperty ("ISRC").toString(), "XX-000-00-00000");

    const auto* p = j.getChildByName ("ProcessingProfile");
    EXPECT_EQ (p->getStringAttribute ("profileName"), builtIn->name);
    EXPECT_EQ (p->getStringAttribute ("isStandardProfile"), "0");
    EXPECT_EQ (p->getStringAttribute ("isRemovable"), "1");
    EXPECT_EQ (p->getNumChildElements(), builtIn->values.size());
    auto readBack = DSPSettings::readProfileFromXml (*p, {});
    ASSERT_NE (readBack, nullptr);
    EXPECT_TRUE (readBack->hasSameValues (*builtIn));

    ResultHolder input;
    input.readFromXml (*j.getChildByName ("InputResults"));
    EXPECT_EQ (input.numChannels, 2);
    EXPECT_FLOAT_EQ (input.il, -23.0f);
    EXPECT_EQ (j.getChildByName ("OutputResults")->getStringAttribute ("numChannels"), "-1");

    const auto* bill = j.getChildByName ("AnalyzeBill");
    EXPECT_EQ (bill->getDoubleAttribute ("creationDate"), 1700000000123.0);
    EXPECT_EQ (childNames (*bill), "FileInfo,FileInfo");
    EXPECT_EQ (bill->getChildElement (1)->getStringAttribute ("file"), "/media/in/Mix.R.wav");
    EXPECT_EQ (bill->getChildElement (1)->getDoubleAttribute ("modTime"), 1700000000002.0);
}

// The state text writes the job list as text rather than as elements: it must be the very
// bytes the element tree gives, for every kind of job (processed with a profile copy shared
// by several jobs, another copy, overshoot records and a count beyond them, a failure with
// characters that need escaping, names beyond ASCII and with line ends, a record of no
// files, a job still in process, watch-folder jobs left out), and for an empty list.
TEST_F (SessionTest, TheJobListAsTextIsTheElementTreesText)
{
    const auto* builtIn = core.getDSPSettings().getProfileAt (0);
    ASSERT_NE (builtIn, nullptr);
    std::shared_ptr<ProcessingProfile> shared = ProcessingProfile::createCopy (*builtIn, {});
    std::shared_ptr<ProcessingProfile> other = ProcessingProfile::createCopy (*core.getDSPSettings().getProfileAt (1), {});

    auto textOfTree = [this] {
        juce::XmlElement root ("Root");
        auto* e = root.createNewChildElement ("Session");
        Session (&core.getJobList()).saveState (*e);
        return root.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    };
    auto textOfRoot = [this] {
        struct Root : InternalStateMasterModul
        {
            Root()
                : InternalStateMasterModul ("Root", nullptr)
            {}
            void saveState (juce::XmlElement& e) override { e.setAttribute ("version", "1 < 2"); }
        } root;
        Session session (&core.getJobList());
        root.addChildModul (&session);
        auto text = root.createStateText();
        root.removeChildModul (&session);
        return text;
    };
    auto treeWithVersion = [&] {
        auto text = textOfTree();
        return text.replace ("<Root>", "<Root version=\"1 &lt; 2\">").replace ("<Root/>", "<Root version=\"1 &lt; 2\"/>");
    };

    EXPECT_EQ (textOfRoot(), treeWithVersion()) << "no jobs";
    addJob (core, "watch.wav", true);
    EXPECT_EQ (textOfRoot(), treeWithVersion()) << "only a watch-folder job";

    for (int i = 0; i < 6; ++i)
    {
        auto* job = addJob (core, juce::String::fromUTF8 ("Mischung \xc3\xa4 & \"take\" <") + juce::String (i) + ".wav", i == 3);
        job->jobState = i % 2 == 0 ? JobState::scanned : JobState::notProcessed;
        if (i < 4)
            job->profile = i == 2 ? other : shared;
        job->streamInfo.sampleRate = 48000.0;
        job->streamInfo.metaData.set ("bwav description", "A <programme> & more");
        job->inputResults.resize (2);
        job->inputResults.il = -23.0f - (float) i;
        job->inputResults.addOverShot (1, { 1.05f, 0.5 + i });
        if (i == 1)
            markJobFailed (*job, "It said \"no\" & <left>\ttab");
        job->analyzeBill = std::make_unique<AnalyzeBill>();
        if (i != 0) // a record of no files has no children
            job->analyzeBill->files.add ({ job->fileLocations.inputFile, 1700000000001LL + i });
        if (i == 4) // more overshoots found than kept; lines ended in the name; a job still in process
        {
            job->inputResults.overShotCountPerChannel.set (1, 200000);
            job->fileLocations.outputFile = "/media/out/line\nend\r.wav";
            auto* running = addJob (core, "running.wav");
            running->inProcess = true;
            running->profile = shared;
            running->inputResults.resize (1);
        }
    }
    const auto expected = treeWithVersion();
    EXPECT_TRUE (expected.contains ("<job4 ")) << expected.substring (0, 500);
    EXPECT_TRUE (expected.contains ("numOverShots=\"200000\"") && expected.contains ("line&#10;end&#13;.wav")
                 && expected.contains ("jobName=\"running.wav\"") && expected.contains ("<AnalyzeBill creationDate=\"0.0\"/>"));
    EXPECT_EQ (textOfRoot(), expected);
}

// A profile copy is written in full by the first job holding it; later jobs holding the same
// copy, or another copy with the same values, name that job, and the reader's expansion gives
// every job its full copy again. A list as earlier releases wrote it (the full copy in every
// job) reads as it is, and a reference to no job written before stays as it is.
TEST_F (SessionTest, AProfileCopyIsWrittenOnceAndEveryJobReadsItBack)
{
    const auto* builtIn = core.getDSPSettings().getProfileAt (0);
    ASSERT_NE (builtIn, nullptr);
    std::shared_ptr<ProcessingProfile> shared = ProcessingProfile::createCopy (*builtIn, {});
    std::shared_ptr<ProcessingProfile> sameValues = ProcessingProfile::createCopy (*builtIn, {});
    std::shared_ptr<ProcessingProfile> other = ProcessingProfile::createCopy (*core.getDSPSettings().getProfileAt (1), {});
    const std::shared_ptr<ProcessingProfile> profiles[] = { nullptr, shared, other, shared, sameValues, other };
    for (int i = 0; i < 6; ++i)
        addJob (core, "t" + juce::String (i) + ".wav")->profile = profiles[i];

    juce::XmlElement e ("Session");
    Session (&core.getJobList()).saveState (e);
    ASSERT_EQ (e.getNumChildElements(), 6);
    auto profileOf = [&e] (int i) { return e.getChildElement (i)->getChildByName ("ProcessingProfile"); };
    EXPECT_EQ (profileOf (0), nullptr);
    EXPECT_EQ (profileOf (1)->getNumChildElements(), builtIn->values.size());
    EXPECT_EQ (profileOf (2)->getNumChildElements(), other->values.size());
    const juce::String expectedReferences[] = { "", "", "", "job1", "job1", "job2" };
    for (int i = 3; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (childNames (*e.getChildElement (i)), "AudioFileLocationSet,AudioStreamInfo,ProcessingProfile,InputResults,OutputResults");
        EXPECT_EQ (attributeNames (*profileOf (i)), "sameAs");
        EXPECT_EQ (profileOf (i)->getStringAttribute ("sameAs"), expectedReferences[i]);
        EXPECT_EQ (profileOf (i)->getNumChildElements(), 0);
    }

    // The list as a full copy per job: what the reader's expansion must give, and what a list
    // of an earlier release holds (which the expansion leaves as it is).
    juce::XmlElement full ("Session");
    for (int i = 0; i < 6; ++i)
        full.addChildElement (ThreadedSessionStorer::createJobElement (*core.getJobList().getJobsSnapshot()[i], "job" + juce::String (i)).release());
    const juce::XmlElement earlier (full);
    Session::expandProfileReferences (full);
    EXPECT_TRUE (full.isEquivalentTo (&earlier, false));
    Session::expandProfileReferences (e);
    EXPECT_TRUE (e.isEquivalentTo (&full, false)) << e.toString();

    // References to a later job, to an unknown one or to one without a profile stay.
    for (const auto* target : { "job5", "job9", "job0", "" })
    {
        juce::XmlElement odd (full);
        odd.getChildElement (2)->getChildByName ("ProcessingProfile")->removeAllAttributes();
        odd.getChildElement (2)->getChildByName ("ProcessingProfile")->deleteAllChildElements();
        odd.getChildElement (2)->getChildByName ("ProcessingProfile")->setAttribute ("sameAs", target);
        const juce::XmlElement before (odd);
        Session::expandProfileReferences (odd);
        EXPECT_TRUE (odd.isEquivalentTo (&before, false)) << target;
    }
}

// The writer keeps the list within a limit of bytes: the jobs that fit are written whole and
// in order, the first that would pass the limit ends the list, and none of the written ones
// refers to a profile written by a job left out.
TEST_F (SessionTest, AListPastTheLimitKeepsItsFirstJobsWhole)
{
    std::shared_ptr<ProcessingProfile> shared = ProcessingProfile::createCopy (*core.getDSPSettings().getProfileAt (0), {});
    std::shared_ptr<ProcessingProfile> late = ProcessingProfile::createCopy (*core.getDSPSettings().getProfileAt (1), {});
    for (int i = 0; i < 5; ++i)
        addJob (core, "t" + juce::String (i) + ".wav", i == 1)->profile = i < 3 ? shared : late;

    auto write = [this] (juce::int64 maxBytes, ThreadedSessionStorer::TextCount& count) {
        juce::MemoryOutputStream out;
        count = ThreadedSessionStorer::writeJobsText (core.getJobList().getJobsSnapshot(), out, maxBytes);
        return out.toString();
    };
    ThreadedSessionStorer::TextCount all;
    const auto whole = write (std::numeric_limits<juce::int64>::max(), all);
    EXPECT_EQ (all.listed, 4);
    EXPECT_EQ (all.stored, 4);
    EXPECT_EQ (all.bytes, (juce::int64) whole.getNumBytesAsUTF8());
    const auto jobsText = [&whole] (int n) { return n == 0 ? juce::String() : whole.upToFirstOccurrenceOf ("</job" + juce::String (n - 1) + ">", true, false); };

    for (int fit = 0; fit <= 4; ++fit)
    {
        SCOPED_TRACE (fit);
        const auto limit = (juce::int64) jobsText (fit).getNumBytesAsUTF8() + (fit < 4 ? 1 : 0);
        ThreadedSessionStorer::TextCount count;
        const auto text = write (limit, count);
        EXPECT_EQ (text, jobsText (fit));
        EXPECT_EQ (count.stored, fit);
        EXPECT_EQ (count.listed, 4);
    }
    // The third stored job (with the late profile in full) would pass: the fourth is not
    // written, though it alone (a reference to the third's profile) would fit.
    const auto fourth = whole.fromFirstOccurrenceOf ("</job2>", false, false);
    ASSERT_LT (fourth.getNumBytesAsUTF8(), jobsText (3).getNumBytesAsUTF8() - jobsText (2).getNumBytesAsUTF8());
    ThreadedSessionStorer::TextCount count;
    const auto text = write ((juce::int64) (jobsText (2).getNumBytesAsUTF8() + fourth.getNumBytesAsUTF8()), count);
    EXPECT_EQ (count.stored, 2);
    EXPECT_EQ (text, jobsText (2));
}

TEST_F (SessionTest, OnlyTheShutdownStoreHoldsTheJobs)
{
    const auto base = juce::File (kelvane::test::makeFreshTempDir ("session"));
    // What the file holds (the job list is streamed into it, not kept in memory).
    auto storedSession = [] (ApplicationSettings& settings) -> std::unique_ptr<juce::XmlElement> {
        EXPECT_TRUE (settings.waitUntilWritten (30000)); // the file as the writer leaves it
        const auto pairs = kelvane::test::decodeSettingsFile (settings.getSettingsFile());
        if (! pairs || pairs->count (KelvaneStateRoot::rootName) == 0)
            return nullptr;
        auto xml = juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
        if (xml == nullptr || xml->getChildByName ("Session") == nullptr)
            return nullptr;
        return std::make_unique<juce::XmlElement> (*xml->getChildByName ("Session"));
    };

    {
        KelvaneEngine engine ({ base, {} });
        engine.startUp();
        ASSERT_NE (engine.getSession(), nullptr);
        EXPECT_FALSE (engine.getSession()->isEnabled());

        addJob (engine.getCore(), "a.wav");
        addJob (engine.getCore(), "b.wav", true);
        engine.store();
        auto running = storedSession (engine.getSettings());
        ASSERT_NE (running, nullptr);
        EXPECT_EQ (running->getNumChildElements(), 0) << "while running";

        // Shutdown: enabled for the one store that writes the jobs.
        engine.shutdown();
        auto atShutdown = storedSession (engine.getSettings());
        ASSERT_NE (atShutdown, nullptr);
        EXPECT_EQ (childNames (*atShutdown), "job0");
        EXPECT_EQ (atShutdown->getChildElement (0)->getStringAttribute ("jobName"), "a.wav");
        // The value kept in memory has the element empty: the list is only in the file.
        auto inMemory = juce::parseXML (engine.getSettings().getUserSettings()->getValue (KelvaneStateRoot::rootName));
        ASSERT_NE (inMemory, nullptr);
        ASSERT_NE (inMemory->getChildByName ("Session"), nullptr);
        EXPECT_EQ (inMemory->getChildByName ("Session")->getNumChildElements(), 0);
    }

    // The next start reads nothing back and its first store empties the element again.
    KelvaneEngine next ({ base, {} });
    next.startUp();
    EXPECT_EQ (next.getCore().getJobList().getJobsSnapshot().size(), 0);
    next.store();
    auto afterRestart = storedSession (next.getSettings());
    ASSERT_NE (afterRestart, nullptr);
    EXPECT_EQ (afterRestart->getNumChildElements(), 0);
    next.shutdown();
}
} // namespace
