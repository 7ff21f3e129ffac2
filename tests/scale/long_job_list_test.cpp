// Quitting with a long job list: the settings file the quit writes is read whole at the next
// start (the administrator lock, the profiles and the folders are all back, nothing is set
// aside as damaged), and the stored job list in it holds every job as it was written.
#include "engine/KelvaneEngine.h"
#include "core/jobs/Session.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/StoredJobList.h"

using namespace coretest;
using namespace kelvane::test;

namespace
{
constexpr int numJobs = 100000;

juce::Array<juce::File> damagedFilesBeside (const juce::File& settingsFile)
{
    return settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, settingsFile.getFileName() + ".damaged-*");
}
} // namespace

TEST (LongJobList, EverySettingAndTheWholeListSurviveTheQuit)
{
    IOProvider::resetToDefaults();
    const auto dir = juce::File (kelvane::test::makeFreshTempDir ("long-job-list"));
    const auto config = dir.getChildFile ("config");
    const auto outputDir = dir.getChildFile ("out"), watchIn = dir.getChildFile ("watch/in"), watchOut = dir.getChildFile ("watch/out");
    const juce::String hash = "$argon2id$v=19$m=65536,t=3,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo";
    juce::File settingsFile;

    {
        PeerModule peer;
        KelvaneEngine engine ({ config, {} });
        engine.initialise();
        engine.addInterfaceModule (peer);
        ASSERT_TRUE (engine.restore());
        settingsFile = engine.getSettings().getSettingsFile();

        auto& core = engine.getCore();
        auto& dsp = core.getDSPSettings();
        std::unique_ptr<ProcessingProfile> own = ProcessingProfile::createCopy (*dsp.getProfileAt (0), "Night programme");
        ASSERT_TRUE (dsp.addProfile (own, false, false));
        dsp.setCurrentProfileName ("Night programme");
        engine.getIOProvider().setOutputDir (outputDir);
        engine.getIOProvider().setWatchfolderInputDir (watchIn);
        engine.getIOProvider().setWatchfolderOutputDir (watchOut);
        peer.lock.password = hash;
        peer.lock.recovery = hash + "r";
        peer.lock.enabled = "1";
        engine.store();

        // Two runs: most jobs hold the first run's profile copy, the rest another one.
        std::shared_ptr<ProcessingProfile> firstRun = ProcessingProfile::createCopy (*dsp.getCurrentProfile(), {});
        std::shared_ptr<ProcessingProfile> secondRun = ProcessingProfile::createCopy (*dsp.getProfileAt (1), {});
        for (int i = 0; i < numJobs; ++i)
            core.getJobList().addJob (makeScannedJob (i, i < numJobs - 10 ? firstRun : secondRun));

        engine.shutdown();
    }

    // The list as the quit stored it: every job in order, each with its profile copy. The text
    // is walked job by job (a tree of the whole list would take minutes in a checked build);
    // a few jobs are read in full.
    {
        const auto pairs = kelvane::test::decodeSettingsFile (settingsFile);
        ASSERT_TRUE (pairs.has_value());
        ASSERT_EQ (pairs->count (KelvaneStateRoot::rootName), 1u);
        const auto& text = pairs->at (KelvaneStateRoot::rootName);
        const auto begin = text.find ("<Session>"), end = text.rfind ("</Session>");
        ASSERT_NE (begin, std::string::npos);
        ASSERT_NE (end, std::string::npos);
        juce::XmlElement sample ("Session");
        size_t at = begin + 9;
        for (int i = 0; i < numJobs; ++i)
        {
            SCOPED_TRACE (i);
            const auto name = "job" + std::to_string (i);
            const auto head = "<" + name + " jobState=\"8\" jobName=\"take" + std::to_string (i) + ".wav\"";
            ASSERT_EQ (text.compare (at, head.size(), head), 0) << text.substr (at, 100);
            const auto close = text.find ("</" + name + ">", at);
            ASSERT_NE (close, std::string::npos);
            const auto next = close + name.size() + 3;
            if (i == 0 || i == 1 || i == numJobs / 2 || i >= numJobs - 11)
            {
                auto job = juce::parseXML (juce::String::fromUTF8 (text.data() + at, (int) (next - at)));
                ASSERT_NE (job, nullptr);
                ASSERT_NE (job->getChildByName ("AnalyzeBill"), nullptr);
                sample.addChildElement (job.release());
            }
            at = next;
        }
        EXPECT_EQ (at, end);

        Session::expandProfileReferences (sample);
        const auto* first = sample.getChildElement (0)->getChildByName ("ProcessingProfile");
        const auto* other = sample.getChildByName ("job" + juce::String (numJobs - 1))->getChildByName ("ProcessingProfile");
        ASSERT_NE (first, nullptr);
        ASSERT_NE (other, nullptr);
        EXPECT_EQ (first->getStringAttribute ("profileName"), "Night programme");
        EXPECT_EQ (first->getNumChildElements(), first->getIntAttribute ("numValues"));
        EXPECT_FALSE (other->isEquivalentTo (first, false));
        for (auto* job : sample.getChildIterator())
        {
            SCOPED_TRACE (job->getTagName());
            const auto* profile = job->getChildByName ("ProcessingProfile");
            ASSERT_NE (profile, nullptr);
            const bool ofTheFirstRun = job->getTagName().getTrailingIntValue() < numJobs - 10;
            EXPECT_TRUE (profile->isEquivalentTo (ofTheFirstRun ? first : other, false));
        }
    }

    // The next start reads the whole file.
    IOProvider::resetToDefaults();
    {
        PeerModule peer;
        KelvaneEngine next ({ config, {} });
        next.initialise();
        next.addInterfaceModule (peer);
        EXPECT_TRUE (next.restore());
        EXPECT_TRUE (damagedFilesBeside (settingsFile).isEmpty());
        EXPECT_EQ (peer.lock.password, hash);
        EXPECT_EQ (peer.lock.recovery, hash + "r");
        EXPECT_EQ (peer.lock.enabled, "1");
        EXPECT_NE (next.getCore().getDSPSettings().getProfile ("Night programme"), nullptr);
        EXPECT_EQ (next.getCore().getDSPSettings().getCurrentProfileName(), "Night programme");
        EXPECT_EQ (IOProvider::getOutputDir(), outputDir);
        EXPECT_EQ (IOProvider::getWatchfolderInputDir(), watchIn);
        EXPECT_EQ (IOProvider::getWatchfolderOutputDir(), watchOut);
        next.shutdown();
    }
    IOProvider::resetToDefaults();
}
