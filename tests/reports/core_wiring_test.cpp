// The report manager wired to a real core: per-file reports and the summary of a run land
// where the settings put them, and a report on demand is opened.
#include "reports/CoreReportWriter.h"
#include "reports/ReportManager.h"
#include "tests/core/CoreTestSupport.h"

using namespace coretest;

namespace
{
struct CoreWiring : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("report-wiring"));
        io.setOutputDir (dir.getChildFile ("out"));
        core = std::make_unique<Core> (io);
        core->initialise();
        core->setUserInterface (&ui);
        writer = std::make_unique<CoreReportWriter> (*core, manager);
    }

    void TearDown() override
    {
        writer.reset();
        core->setUserInterface (nullptr);
        core.reset();
        IOProvider::resetToDefaults();
    }

    IOProvider io;
    juce::File dir;
    UiRecorder ui;
    ReportManager manager;
    std::unique_ptr<Core> core;
    std::unique_ptr<CoreReportWriter> writer;
};
} // namespace

TEST_F (CoreWiring, RunWritesPerFileReportsAndTheSummary)
{
    ASSERT_EQ (core->getChildren().size(), 2);
    EXPECT_EQ (core->getChildren()[1]->getName(), "ReportManager");

    manager.setCreateReportPerFile (true);
    manager.setCreateSummaryReport (true);
    manager.setSummaryReportPath (dir.getChildFile ("summaries"));
    core->setOpenSummaryWhenProcessingHasFinished (true);
    core->setDisableSavingCompliantsOnScan (true);

    const auto input = writeWav (dir.getChildFile ("music/tone.wav"), 2.0, 2, 48000.0, -20.0f);
    ASSERT_EQ (core->importFiles (input, true, false).getErrorCode(), 0);

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000));
    pumpFor (50);

    const auto report = dir.getChildFile ("music/tone.txt");
    ASSERT_TRUE (report.existsAsFile());
    EXPECT_TRUE (report.loadFileAsString().startsWith ("******* kelvane Report ******\n"));
    auto* job = core->getJobsSnapshot()[0];
    EXPECT_EQ (job->reportFiles.inputFile, report.getFullPathName());
    EXPECT_EQ (job->jobState.load(), JobState::scanned); // bit 64 removed again

    const auto summaries = dir.getChildFile ("summaries").findChildFiles (juce::File::findFiles, false, "Kelvane_Scan_Summary_*.txt");
    ASSERT_EQ (summaries.size(), 1);
    ASSERT_EQ (ui.opened.size(), 1u);
    EXPECT_EQ (ui.opened[0], summaries[0]);

    // On demand from the table: the output side of a scanned job is a dialog with the message.
    core->generateReport (job->identifier, true);
    ASSERT_TRUE (pumpUntil ([this] { return ! ui.dialogs.empty(); }));
    EXPECT_EQ (ui.dialogs[0].title, "Create file report");
    EXPECT_EQ (ui.dialogs[0].message, "Not normalized yet");
    core->generateReport (job->identifier, false);
    ASSERT_TRUE (pumpUntil ([this] { return ui.opened.size() == 2; }));
    EXPECT_EQ (ui.opened[1], report);
}

TEST_F (CoreWiring, SettingsLiveInsideTheCoreElement)
{
    manager.setCreateSummaryReport (true);
    juce::XmlElement root ("Core");
    core->storeStateRecursive (root);
    auto* element = root.getChildByName ("ReportManager");
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getStringAttribute ("createSummaryReport"), "1");
}
