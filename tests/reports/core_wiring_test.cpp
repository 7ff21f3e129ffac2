// The report manager wired to a real core: per-file reports and the summary of a run land
// where the settings put them, and a report on demand is opened.
#include "reports/ReportManager.h"
#include "tests/core/CoreTestSupport.h"

using namespace coretest;

#include <cstdlib>

namespace
{
struct CoreWiring : ::testing::Test
{
    void SetUp() override
    {
        // The IO settings are reset before the engine is built, so no folder set by an earlier
        // test carries over; TearDown resets them again once the engine is gone.
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("report-wiring"));
        // The engine's config folder sits inside the fresh temp folder, so each test starts from
        // the settings a new config gives rather than from a stored one.
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->initialise();
        core = &engine->getCore();
        // The recorder collects the files the core opens and the dialogs it shows; the tests poll
        // these two lists instead of a real interface.
        core->setUserInterface (&ui);
        io().setOutputDir (dir.getChildFile ("out"));
    }

    void TearDown() override
    {
        // The recorder is detached before the engine is destroyed, so nothing the core does while
        // shutting down reaches it.
        core->setUserInterface (nullptr);
        engine.reset();
        IOProvider::resetToDefaults();
    }

    // Both accessors reach objects owned by the engine, so they are valid only between SetUp and
    // TearDown.
    IOProvider& io() { return engine->getIOProvider(); }

    juce::File dir;
    UiRecorder ui;
    std::unique_ptr<KelvaneEngine> engine;
    // Non-owning pointer into the engine; it dangles after engine.reset() in TearDown.
    Core* core = nullptr;
    ReportManager& manager() { return engine->getReportManager(); }
};
} // namespace

TEST_F (CoreWiring, RunWritesPerFileReportsAndTheSummary)
{
    // The test relies on the report manager being wired in as the second of exactly two children
    // of the core.
    ASSERT_EQ (core->getChildren().size(), 2);
    EXPECT_EQ (core->getChildren()[1]->getName(), "ReportManager");

    manager().setCreateReportPerFile (true);
    manager().setCreateSummaryReport (true);
    manager().setSummaryReportPath (dir.getChildFile ("summaries"));
    core->setOpenSummaryWhenProcessingHasFinished (true);
    core->setDisableSavingCompliantsOnScan (true);

    const auto input = writeWav (dir.getChildFile ("music/tone.wav"), 2.0, 2, 48000.0, -20.0f);
    ASSERT_EQ (core->importFiles (input, true, false).getErrorCode(), 0);

    core->startProcessing (true);
    // Polls until the run flags have no bit of the mask 6 set, giving pumpUntil a limit of 60000;
    // every run in these tests ends with this wait.
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000));
    // The summary is written on the report thread, then opened from the message thread.
    ASSERT_TRUE (pumpUntil ([this] { return ! ui.opened.empty(); }));

    // No collection folder is set, so the report lands beside the audio with its extension changed
    // to .txt.
    const auto report = dir.getChildFile ("music/tone.txt");
    ASSERT_TRUE (report.existsAsFile());
    EXPECT_TRUE (report.loadFileAsString().startsWith ("******* kelvane Report ******\n"));
    // Only one file was imported, so the first job of the snapshot is that file's job.
    auto* job = core->getJobList().getJobsSnapshot()[0];
    EXPECT_EQ (job->reportFiles.inputFile, report.getFullPathName());
    EXPECT_EQ (job->jobState.load(), JobState::scanned); // bit 64 removed again

    // The search is not recursive and matches only the summary name pattern; finding exactly one
    // file shows that the run wrote one summary.
    const auto summaries = dir.getChildFile ("summaries").findChildFiles (juce::File::findFiles, false, "Kelvane_Scan_Summary_*.txt");
    ASSERT_EQ (summaries.size(), 1);
    ASSERT_EQ (ui.opened.size(), 1u);
    EXPECT_EQ (ui.opened[0], summaries[0]);

    // On demand from the table: the output side of a scanned job is a dialog with the message.
    core->generateReport (job->identifier, true);
    ASSERT_TRUE (pumpUntil ([this] { return ! ui.dialogs.empty(); }));
    EXPECT_EQ (ui.dialogs[0].title, "Create file report");
    EXPECT_EQ (ui.dialogs[0].message, "Not normalized yet");
    // With false the input side is asked for; it exists, so it is opened rather than reported, and
    // the count of opened files becomes 2.
    core->generateReport (job->identifier, false);
    ASSERT_TRUE (pumpUntil ([this] { return ui.opened.size() == 2; }));
    EXPECT_EQ (ui.opened[1], report);
}

TEST_F (CoreWiring, ASummaryThatCannotBeWrittenIsSaidAndNothingIsOpened)
{
    // A plain file where the summary folder should be: no user, root included, can write there.
    const auto blocker = dir.getChildFile ("not-a-folder");
    // A plain file stands where the summary folder's parent should be, so creating the folder
    // below it has to fail.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    manager().setCreateSummaryReport (true);
    manager().setSummaryReportPath (blocker.getChildFile ("summaries"));
    core->setOpenSummaryWhenProcessingHasFinished (true);
    core->setDisableSavingCompliantsOnScan (true);

    const auto input = writeWav (dir.getChildFile ("music/tone.wav"), 1.0, 2, 48000.0, -20.0f);
    ASSERT_EQ (core->importFiles (input, true, false).getErrorCode(), 0);

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000));
    ASSERT_TRUE (pumpUntil ([this] { return ! ui.dialogs.empty(); }));
    EXPECT_EQ (ui.dialogs[0].kind, 2);
    EXPECT_EQ (ui.dialogs[0].title, "Create summary report");
    EXPECT_TRUE (ui.dialogs[0].message.isNotEmpty());
    EXPECT_TRUE (ui.opened.empty());
    // The blocker's text is unchanged, so the failed summary did not replace or truncate the file
    // in its way.
    EXPECT_EQ (blocker.loadFileAsString(), "x");
}

TEST_F (CoreWiring, SettingsLiveInsideTheCoreElement)
{
    // The switch is turned on first so the stored attribute can be checked as "1" inside the
    // core's element.
    manager().setCreateSummaryReport (true);
    juce::XmlElement root ("Core");
    core->storeStateRecursive (root);
    auto* element = root.getChildByName ("ReportManager");
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getStringAttribute ("createSummaryReport"), "1");
}

namespace
{
/** Sets (or, with nullptr, unsets) an environment variable for the scope. */
struct ScopedEnvironment
{
    // The old value is copied before it is changed so the destructor can restore it; a variable
    // that was unset before is unset again.
    ScopedEnvironment (const char* variable, const char* value)
        : name (variable)
    {
        // The pointer getenv returns may not survive the setenv below, so its text is copied into
        // a std::string first.
        if (const char* old = std::getenv (variable))
            previous = old;
        if (value != nullptr)
            setenv (variable, value, 1);
        else
            unsetenv (variable);
    }
    ~ScopedEnvironment()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

    // Only the caller's pointer is kept, so the name passed in must outlive the object; the string
    // literals used here do.
    const char* name;
    std::optional<std::string> previous;
};

// Joins every .txt file below the folder, searched recursively, so a test can look for text
// without knowing which report file holds it.
juce::String reportText (const juce::File& folder)
{
    juce::String all;
    for (auto& f : folder.findChildFiles (juce::File::findFiles, true, "*.txt"))
        all << f.loadFileAsString();
    return all;
}
} // namespace

// A job that fails keeps what it measured, and says why in its report: a watch-folder run
// counts no report failure for it, and a job that could not even be started gets its report.
TEST_F (CoreWiring, AFailedJobSaysWhyInItsReport)
{
    manager().setCreateReportPerFile (true);
    const auto watchOut = dir.getChildFile ("watch-out");
    io().setWatchfolderOutputDir (watchOut);

    {
        SCOPED_TRACE ("a profile without a value the worker needs");
        // The copy lacks one value that the current profile has, so the job fails, and its report
        // is expected to name the missing value.
        std::unique_ptr<ProcessingProfile> broken = ProcessingProfile::createCopy (*core->getDSPSettings().getCurrentProfile(), "Broken");
        broken->values.removeObject (broken->findValue ("AbsoluteLoudnessThreshold"));
        ASSERT_TRUE (core->getDSPSettings().addProfile (broken, false, false));
        core->getDSPSettings().setCurrentProfileName ("Broken");

        const auto input = writeWav (dir.getChildFile ("watched/Take.wav"), 1.0);
        ASSERT_EQ (core->importFiles (input, true, true).getErrorCode(), 0);
        core->startProcessing (false);
        ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000));
        // Test 174 below expects no dialog, which only means something once the messages the run's
        // end posted have been handled.
        ASSERT_TRUE (flushMessages()); // a report failure's dialog would be posted by then

        // The streamed message is evaluated only when the expectation fails, that is when the list
        // is not empty, so reading index 0 there is in range.
        EXPECT_TRUE (ui.dialogs.empty()) << ui.dialogs[0].message; // no report failed
        EXPECT_TRUE (input.existsAsFile());
        EXPECT_TRUE (reportText (watchOut).contains ("AbsoluteLoudnessThreshold")) << reportText (watchOut);
        // The first profile is selected again so the later cases run with a profile that has every
        // value.
        core->getDSPSettings().setCurrentProfileName (core->getDSPSettings().getProfiles()[0]->name);
    }
    {
        SCOPED_TRACE ("an input that cannot be read when its job starts");
        const auto input = writeWav (dir.getChildFile ("music/Gone.wav"), 1.0);
        ASSERT_EQ (core->importFiles (input, true, false).getErrorCode(), 0);
        // The file is overwritten after its import succeeded, so the job meets unreadable data
        // only when it starts.
        ASSERT_TRUE (input.replaceWithText ("no longer audio"));
        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000));
        ASSERT_TRUE (pumpUntil ([this] { return reportText (dir.getChildFile ("music")).isNotEmpty(); }));
        EXPECT_TRUE (reportText (dir.getChildFile ("music")).contains ("Gone.wav")) << reportText (dir.getChildFile ("music"));
    }
    {
        SCOPED_TRACE ("a temporary folder that is a planted link");
        const auto cache = dir.getChildFile ("cache");
        const auto elsewhere = dir.getChildFile ("elsewhere");
        ASSERT_TRUE (cache.createDirectory().wasOk() && elsewhere.createDirectory().wasOk());
        // cache/kelvane-tmp is a link to "elsewhere"; the checks at the end expect the report to
        // name the link and nothing to be written through it.
        ASSERT_TRUE (elsewhere.createSymbolicLink (cache.getChildFile ("kelvane-tmp"), true));
        ScopedEnvironment xdgCache ("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8());
        // Passing nullptr unsets the variable for this block; both variables get their old values
        // back when the block ends.
        ScopedEnvironment xdgRuntime ("XDG_RUNTIME_DIR", nullptr);

        const auto input = writeWav (dir.getChildFile ("quiet/Quiet.wav"), 1.0, 2, 48000.0, -40.0f);
        ASSERT_EQ (core->importFiles (input, true, false).getErrorCode(), 0);
        core->setProcessingWithNormalizing (true);
        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000));
        ASSERT_TRUE (pumpUntil ([this] { return reportText (dir.getChildFile ("quiet")).isNotEmpty(); }));
        EXPECT_TRUE (reportText (dir.getChildFile ("quiet")).contains ("kelvane-tmp")) << reportText (dir.getChildFile ("quiet"));
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// Jobs of one name in one folder (song.wav and song.bwf) finish together on parallel workers:
// each keeps a report of its own, beside the audio and in the collection folder alike.
TEST_F (CoreWiring, JobsOfOneNameFinishingTogetherEachKeepTheirOwnReport)
{
    // The same scenario runs twice, and the second round uses another music folder, so its jobs
    // can be told apart from the first round's jobs, which stay in the list.
    for (const bool collected : { false, true })
    {
        SCOPED_TRACE (collected ? "collection folder" : "beside the audio");
        manager().setCreateReportPerFile (true);
        manager().setUseReportPerFileCollectionPath (collected);
        manager().setReportPerFileCollectionPath (dir.getChildFile (collected ? "collected" : "unused"));
        core->setDisableSavingCompliantsOnScan (true);

        const auto music = dir.getChildFile (collected ? "music2" : "music");
        // Four folders with two files of one stem each make 8 jobs, and each pair competes for one
        // report name.
        for (int folder = 0; folder < 4; ++folder)
            for (const char* name : { "song.wav", "song.bwf" })
            {
                const auto input = writeWav (music.getChildFile ("f" + juce::String (folder)).getChildFile (name), 0.5, 2, 48000.0, -20.0f);
                ASSERT_EQ (core->importFiles (input, true, false).getErrorCode(), 0);
            }

        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000));
        ASSERT_TRUE (flushMessages()); // what the run's end posted

        // Only jobs whose input lies under this round's music folder are kept; in the first round
        // "music" does not contain "music2", and in the second round the first round's jobs lie
        // outside it.
        juce::Array<Job*> jobs; // this round's
        for (auto* job : core->getJobList().getJobsSnapshot())
            if (juce::File (job->fileLocations.inputFile).isAChildOf (music))
                jobs.add (job);
        ASSERT_EQ (jobs.size(), 8);
        std::set<juce::String> reports;
        for (auto* job : jobs)
        {
            const juce::File report (job->reportFiles.inputFile);
            SCOPED_TRACE (job->fileLocations.inputFile + " -> " + report.getFullPathName());
            ASSERT_TRUE (report.existsAsFile());
            // std::set::insert returns false for a path it already holds, which would mean two
            // jobs wrote to one report.
            EXPECT_TRUE (reports.insert (report.getFullPathName()).second) << "two jobs share one report";
            // The report speaks of its own job's file.
            EXPECT_TRUE (report.loadFileAsString().contains ("file: " + juce::File (job->fileLocations.inputFile).getFileName() + "\n"));
        }
        // In collection mode all 8 reports share one flat folder and so need 8 distinct names;
        // beside the audio, nothing is written there.
        EXPECT_EQ (dir.getChildFile ("collected").getNumberOfChildFiles (juce::File::findFiles), collected ? 8 : 0);
    }
}
