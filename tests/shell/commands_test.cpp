// The main window's commands over a real core (scripted workers): column and side toggles,
// select all, remove and reset with their questions and refusals, the summary report and its
// enabled state, and the quit rules with "Don't ask again".
#include "widgets/ApplicationDialogs.h"
#include "widgets/ImageButtons.h"
#include "widgets/SystemOpener.h"
#include "shell/OverlayCoreInterface.h"
#include "shell/QuitConfirmation.h"
#include "tests/shell/PeerDialogs.h"
#include "tests/shell/ShellFixture.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;

namespace
{
// Adds two things to the shell fixture. The Peer's commands get the engine's settings store, and
// the core gets a fake report writer that records each summary request instead of writing one.
struct CommandsTest : ShellFixture
{
    void SetUp() override
    {
        // The base SetUp runs first because it creates the engine, core and Peer that the next two
        // lines use.
        ShellFixture::SetUp();
        peer->commands.setSettingsStore (&engine->getSettings());
        core->setReportWriter (&writer);
    }

    void TearDown() override
    {
        // Detached before the base TearDown resets the engine, so the engine's shutdown runs with
        // no writer installed.
        core->setReportWriter (nullptr);
        ShellFixture::TearDown();
    }

    // Invokes the command the way the command manager would, with an InvocationInfo carrying only
    // the id. Then it pumps so that any dialog, model message or command update the command posted
    // has arrived before the test looks.
    void perform (int id)
    {
        peer->perform (juce::ApplicationCommandTarget::InvocationInfo (id));
        pump();
    }

    // Null both when the overlay has no container and when the overlay is not showing.
    kelvane::Dialog* currentDialog() const { return kelvane::test::currentDialog (*peer); }

    /** Clicks the current dialog's button with that result. */
    void answer (int result)
    {
        // clickDialogButton already adds a test failure when there is no dialog or no button with
        // that result, so the pump only follows a real click.
        if (clickDialogButton (*peer, result))
            pump();
    }

    // A snapshot in the order of the core's job views. Tests take it before rows or selections
    // change and later compare identifiers against it.
    std::vector<JobIdentifier> jobIds() const
    {
        std::vector<JobIdentifier> ids;
        for (auto& v : core->getJobViews())
            ids.push_back (v.identifier);
        return ids;
    }

    // The id must name a job in the list, because findJob's result is used unchecked. Notifying
    // the core and pumping lets the views and the table see the new state before the next step.
    void setState (JobIdentifier id, int state)
    {
        auto* job = core->getJobList().findJob (id);
        job->jobState = state;
        job->lastUpdateTime = juce::Time::currentTimeMillis(); // as every change of the program's own
        core->triggerChange (4);
        pump();
    }

    // Every row flag is cleared first, so only the listed rows end up selected. An empty list
    // leaves no selection, which the summary test relies on to mean all rows.
    void selectRows (std::initializer_list<int> rows)
    {
        for (int i = 0; i < peer->tableModel.getNumRows(); ++i)
            peer->tableModel.getRow (i)->isSelected = false;
        for (int r : rows)
            peer->tableModel.getRow (r)->isSelected = true;
    }

    // Asks the Peer for the command's info as a menu would. The command counts as enabled exactly
    // when the isDisabled flag is clear.
    bool summaryEnabled()
    {
        juce::ApplicationCommandInfo info (Peer::createSummaryReport);
        peer->getCommandInfo (Peer::createSummaryReport, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }

    // Records the identifiers and the scan-run flag of each summary request, and fails on request
    // through summaryFails and failureMessage.
    coretest::FakeReportWriter writer;
};
} // namespace

// Each toggle flips one bit of the column mask. For example, with a mask of 248,
// toggleMaxMomentary gives 232, and a second press restores 248, whatever else the mask holds.
TEST_F (CommandsTest, ColumnTogglesFlipTheirOwnBitAndTwiceKeepTheMask)
{
    const int initial = peer->tableModel.getIntProperty (TableModel::columnMask);
    const std::pair<int, int> bits[] = { { Peer::toggleIntegrated, 8 }, { Peer::toggleMaxMomentary, 16 }, { Peer::toggleMaxShortTerm, 32 }, { Peer::toggleLoudnessRange, 64 }, { Peer::toggleMaxTruePeak, 128 } };
    for (auto [id, bit] : bits)
    {
        perform (id);
        EXPECT_EQ (peer->tableModel.getIntProperty (TableModel::columnMask), initial ^ bit) << id;
        perform (id);
        EXPECT_EQ (peer->tableModel.getIntProperty (TableModel::columnMask), initial) << id;
    }

    // Ctrl+3 through the key mappings, twice.
    auto& keys = *peer->commandManager.getKeyMappings();
    // commandModifier is Ctrl on Linux. The key is resolved through the key mappings so that the
    // binding itself is tested, and two invocations must leave the mask unchanged.
    const juce::KeyPress ctrl3 ('3', juce::ModifierKeys::commandModifier, 0);
    EXPECT_EQ (keys.findCommandForKeyPress (ctrl3), Peer::toggleMaxShortTerm);
    peer->commandManager.invokeDirectly (keys.findCommandForKeyPress (ctrl3), false);
    peer->commandManager.invokeDirectly (keys.findCommandForKeyPress (ctrl3), false);
    pump();
    EXPECT_EQ (peer->tableModel.getIntProperty (TableModel::columnMask), initial);
}

// In scan-only mode the input side is forced. Even after showInputValues is set to false, each
// toggle leaves it nonzero.
TEST_F (CommandsTest, InputOutputToggleStaysOnInputInScanMode)
{
    core->setProcessingWithNormalizing (false);
    peer->tableModel.setBoolProperty (TableModel::showInputValues, false, true);
    perform (Peer::toggleInputOutput);
    EXPECT_NE (peer->tableModel.getIntProperty (TableModel::showInputValues), 0);
    perform (Peer::toggleInputOutput);
    EXPECT_NE (peer->tableModel.getIntProperty (TableModel::showInputValues), 0);

    // "Scan & Normalize": it alternates.
    core->setProcessingWithNormalizing (true);
    // Pumped so that the Peer has heard of the mode change before the starting side is read.
    pump();
    const bool before = peer->tableModel.getIntProperty (TableModel::showInputValues) != 0;
    perform (Peer::toggleInputOutput);
    EXPECT_EQ (peer->tableModel.getIntProperty (TableModel::showInputValues) != 0, ! before);
    perform (Peer::toggleInputOutput);
    EXPECT_EQ (peer->tableModel.getIntProperty (TableModel::showInputValues) != 0, before);
}

// The counter hears the table's change broadcasts. On an empty table selectAll must send none.
// With rows it must send at least one, since change messages from a broadcaster may be coalesced.
TEST_F (CommandsTest, SelectAllSelectsEveryRowAndAnEmptyTableSendsNothing)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    auto* table = peer->tableToolFrame.getTable();
    table->addChangeListener (&counter);

    perform (Peer::selectAll);
    EXPECT_EQ (counter.count, 0);

    addJobs (3);
    perform (Peer::selectAll);
    EXPECT_EQ (peer->tableModel.getNumSelectedRows(), 3);
    EXPECT_GE (counter.count, 1);
    EXPECT_EQ (peer->tableToolFrame.getSelectedCount(), 3);
    table->removeChangeListener (&counter);
}

// The title follows the count of selected rows: "entry" for one row, "entries" for more. Answer 0
// cancels, so all four jobs stay.
TEST_F (CommandsTest, RemoveAsksWithEntryOrEntriesAndRemovesTheJobsAskedAbout)
{
    addJobs (4);
    selectRows ({ 1 });
    perform (Peer::removeSelected);
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Remove entry");
    answer (0); // Cancel
    EXPECT_EQ (core->getJobViews().size(), 4u);

    selectRows ({ 0, 2, 3 });
    const auto before = jobIds();
    perform (Peer::removeSelected);
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Remove entries");
    EXPECT_EQ (currentDialog()->getKind(), 1);
    // The rows change under the question: the jobs asked about are removed, not the rows.
    selectRows ({ 1 });
    answer (1);
    pump();
    ASSERT_EQ (core->getJobViews().size(), 1u);
    EXPECT_EQ (core->getJobViews()[0].identifier, before[1]);

    // Refused during a user run, with the word for the selection.
    addJobs (2);
    perform (Peer::selectAll);
    core->startProcessing (true);
    pump();
    perform (Peer::removeSelected);
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_EQ (currentDialog()->getKind(), 2);
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Remove entries");
    EXPECT_EQ (currentDialog()->getButtons().size(), 1);
    core->stopProcessing (true);
    pump();
}

// A confirmation given after a run has begun must not remove anything. The Peer shows the refusal
// instead, and it arrives asynchronously, hence the pumpUntil.
TEST_F (CommandsTest, RemoveConfirmedAfterARunStartedRemovesNothing)
{
    addJobs (2);
    selectRows ({ 0 });
    perform (Peer::removeSelected);
    ASSERT_NE (currentDialog(), nullptr);

    // The keys stay live under the question: Ctrl+S starts a run meanwhile.
    perform (Peer::startStopProcessing);
    ASSERT_TRUE (runIsActive());
    answer (1);
    ASSERT_TRUE (coretest::pumpUntil ([this] { return currentDialog() != nullptr && currentDialog()->getTitle().getText() == "Remove entry"; }));
    EXPECT_EQ (core->getJobViews().size(), 2u);
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Remove entry");
    EXPECT_EQ (currentDialog()->getKind(), 2);
    perform (Peer::startStopProcessing);
    EXPECT_FALSE (runIsActive());
}

// During a user run, reset shows only a kind 0 dialog titled "Reset entries". The run is then
// stopped and the test waits for every worker to hand its job back before it touches job states.
TEST_F (CommandsTest, ResetIsRefusedDuringARunAndOtherwiseMakesFailedJobsRunAgain)
{
    addJobs (2);
    const auto ids = jobIds();
    core->startProcessing (true);
    pump();
    perform (Peer::clearJobStates);
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_EQ (currentDialog()->getKind(), 0);
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Reset entries");
    core->stopProcessing (true);
    ASSERT_TRUE (runEndsWithEveryJobBack());

    // One job is made scanned and the other failed then aborted. Reset must return both to
    // notProcessed with no error flag or reason, and zero the elapsed processing time.
    setState (ids[0], JobState::scanned);
    markJobFailed (*core->getJobList().findJob (ids[1]), "could not read");
    setState (ids[1], JobState::aborted);

    perform (Peer::clearJobStates);
    for (auto& v : core->getJobViews())
    {
        EXPECT_EQ (v.jobState, JobState::notProcessed);
        EXPECT_FALSE (v.errorsOccured);
        EXPECT_TRUE (v.failureReason.isEmpty());
    }
    EXPECT_EQ (core->getElapsedProcessingTime(), 0.0);

    // A job the integrity watch holds is left alone.
    setState (ids[0], JobState::scanned);
    // The hold must be released before the test ends. While it lasts, reset skips the held job,
    // which keeps its scanned state.
    auto* held = core->getJobList().holdJob (ids[0]);
    perform (Peer::clearJobStates);
    EXPECT_EQ (core->getJobView (ids[0])->jobState, JobState::scanned);
    core->getJobList().releaseJob (held);
}

// Covers when the summary command is enabled and what it hands the writer. Selection or all rows
// are summarised on the input side, and only normalised jobs on the output side.
TEST_F (CommandsTest, SummaryFollowsRunsAndTheModeAndCoversSelectedOrAllRows)
{
    addJobs (3);
    const auto ids = jobIds();
    core->setProcessingWithNormalizing (false);
    peer->tableModel.setBoolProperty (TableModel::showInputValues, true, true);
    // Outside a user run the command is there, with or without anything to summarise: then
    // it says why (tests/shell/report_opening_window_test.cpp).
    EXPECT_TRUE (summaryEnabled());

    setState (ids[0], JobState::scanned);
    setState (ids[2], JobState::scanned);
    EXPECT_TRUE (summaryEnabled());

    core->startProcessing (true);
    pump();
    EXPECT_FALSE (summaryEnabled()); // during a user run
    core->stopProcessing (true);
    ASSERT_TRUE (runEndsWithEveryJobBack());
    EXPECT_TRUE (summaryEnabled());

    core->setProcessingWithNormalizing (true);
    EXPECT_TRUE (summaryEnabled()); // scanned, none normalised: the input side is shown
    setState (ids[1], JobState::scanned | JobState::normalised);
    EXPECT_TRUE (summaryEnabled());
    core->setProcessingWithNormalizing (false);

    juce::StringArray opened;
    // Records each target the summary would open and reports success, so no real program is
    // started.
    kelvane::SystemOpener::ScopedReplacement recorder ([&] (const juce::String& t) { opened.add (t); return true; });
    juce::File ("/tmp/summary.txt").replaceWithText ("summary"); // what the fake writer says it wrote
    // The window's own answer to the core: dialogs as overlays, files through the opener.
    OverlayCoreInterface coreInterface (peer.get());
    core->setUserInterface (&coreInterface);
    // Written on the core's report thread; what it posts back comes after.
    const auto summaryDone = [this] {
        return coretest::pumpUntil ([this] { return core->getReports().getNumPendingTasks() == 0; })
            && coretest::flushMessages() && kelvane::test::settleDiskCalls(); // the open runs on a thread
    };

    // No rows are selected and the input side is shown, so all three ids go to the writer as a
    // scan run, and the written file is opened once.
    perform (Peer::createSummaryReport);
    ASSERT_TRUE (summaryDone());
    ASSERT_EQ (writer.summaryIds.size(), 1u);
    EXPECT_EQ (writer.summaryIds[0], (juce::Array<JobIdentifier> { ids[0], ids[1], ids[2] }));
    EXPECT_TRUE (writer.summaryScanRun[0]);
    EXPECT_EQ (opened, juce::StringArray ("/tmp/summary.txt"));

    selectRows ({ 2 });
    perform (Peer::createSummaryReport);
    ASSERT_TRUE (summaryDone());
    EXPECT_EQ (writer.summaryIds[1], (juce::Array<JobIdentifier> { ids[2] }));

    // The output side takes the normalised jobs only.
    selectRows ({});
    peer->tableModel.setBoolProperty (TableModel::showInputValues, false, true);
    // With the output side shown and no selection, only ids[1], the one normalised job, is
    // summarised, and the request is not flagged as a scan run.
    perform (Peer::createSummaryReport);
    ASSERT_TRUE (summaryDone());
    EXPECT_EQ (writer.summaryIds[2], (juce::Array<JobIdentifier> { ids[1] }));
    EXPECT_FALSE (writer.summaryScanRun[2]);

    // A failure is shown; one without a message says why all the same.
    writer.summaryFails = true;
    writer.failureMessage = {};
    perform (Peer::createSummaryReport);
    ASSERT_TRUE (summaryDone());
    // Detached once the last report has finished, before the local interface goes out of scope.
    core->setUserInterface (nullptr);
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Create summary report");
    EXPECT_TRUE (currentDialog()->getMessageLayout().getNumLines() > 0);
    EXPECT_EQ (opened.size(), 3);
}

//==============================================================================
namespace
{
// request passes the core view, the user settings and the Peer as the dialog host, plus a callback
// that counts quits instead of quitting.
struct QuitTest : CommandsTest
{
    void request()
    {
        QuitConfirmation::request (engine->getCoreView(), engine->getSettings().getUserSettings(), peer.get(), [this] { ++quits; });
        pump();
    }

    juce::PropertiesFile& settings() { return *engine->getSettings().getUserSettings(); }

    // Null when there is no dialog, or when the dialog's content is not the check box, as in the
    // user-run question.
    LabeledImageCheckBoxButton* box() const
    {
        return currentDialog() != nullptr ? dynamic_cast<LabeledImageCheckBoxButton*> (currentDialog()->getContentComponent()) : nullptr;
    }

    int quits = 0;
};
} // namespace

// An empty key means the value is removed. With no run and the watch folder off, the callback runs
// once and nothing is shown, in every case.
TEST_F (QuitTest, NoRunAndNoWatchFolderQuitsAtOnceWhateverTheKey)
{
    for (const char* key : { "", "0", "1" })
    {
        if (*key == 0)
            settings().removeValue (QuitConfirmation::warnOnShutDownKey);
        else
            settings().setValue (QuitConfirmation::warnOnShutDownKey, key);
        quits = 0;
        request();
        EXPECT_EQ (quits, 1) << key;
        EXPECT_EQ (currentDialog(), nullptr);
    }
}

TEST_F (QuitTest, WatchFolderDialogAndItsDontAskAgainKey)
{
    core->setWatchfolderEnabled (true);

    // Key "0": at once.
    settings().setValue (QuitConfirmation::warnOnShutDownKey, "0");
    request();
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (currentDialog(), nullptr);

    // Absent: asked, with the unticked box.
    settings().removeValue (QuitConfirmation::warnOnShutDownKey);
    quits = 0;
    request();
    EXPECT_EQ (quits, 0);
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_EQ (currentDialog()->getKind(), 1);
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Exit");
    ASSERT_NE (box(), nullptr);
    EXPECT_EQ (box()->getWidth(), 105); // the dialog gives its content the height left to it
    EXPECT_FALSE (box()->getToggleState());
    ASSERT_EQ (currentDialog()->getButtons().size(), 2);
    EXPECT_EQ (currentDialog()->getButtons()[0]->getButtonText(), "Cancel");
    EXPECT_EQ (currentDialog()->getButtons()[1]->getButtonText(), "Yes");

    // Tick and "Cancel": runs on, and the key says "0".
    box()->triggerClick();
    pump();
    EXPECT_TRUE (box()->getToggleState());
    answer (0);
    EXPECT_EQ (quits, 0);
    EXPECT_EQ (settings().getValue (QuitConfirmation::warnOnShutDownKey), "0");
    request();
    EXPECT_EQ (quits, 1);

    // "Yes" with the box unticked stores "1" and quits.
    settings().removeValue (QuitConfirmation::warnOnShutDownKey);
    quits = 0;
    request();
    answer (1);
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (settings().getValue (QuitConfirmation::warnOnShutDownKey), "1");
    // What was stored went to the settings writer at once, which puts it in the file.
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000));
    ApplicationSettings reread (dir.getChildFile ("config"));
    EXPECT_EQ (reread.getUserSettings()->getValue (QuitConfirmation::warnOnShutDownKey), "1");
}

// A user run asks even with key "0", and its dialog has no check box. A second request while the
// first is open shows a different dialog; cancelling it leaves the run active, and "Yes" quits
// once.
TEST_F (QuitTest, AUserRunAlwaysAsksAndASecondRequestReplacesTheDialog)
{
    addJobs (2);
    settings().setValue (QuitConfirmation::warnOnShutDownKey, "0");
    core->startProcessing (true);
    pump();

    request();
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_EQ (currentDialog()->getMessageLayout().getNumLines() > 0, true);
    auto* first = currentDialog();
    EXPECT_EQ (box(), nullptr);

    core->setWatchfolderEnabled (true);
    request(); // while the first is open: replaced
    ASSERT_NE (currentDialog(), nullptr);
    EXPECT_NE (currentDialog(), first);
    EXPECT_EQ (quits, 0);
    answer (0);
    EXPECT_EQ (quits, 0);
    EXPECT_TRUE (runIsActive());

    request();
    answer (1);
    EXPECT_EQ (quits, 1);
    core->stopProcessing (true);
    // Stopping the run and the watch folder, then pumping, leaves nothing active for TearDown.
    core->setWatchfolderEnabled (false);
    pump (50);
}

// A run started with false, the watch folder's alone, gets the watch folder dialog with its box
// rather than the user-run question.
TEST_F (QuitTest, ARunOfTheWatchFolderAloneShowsTheWatchFolderDialog)
{
    core->setWatchfolderEnabled (true);
    settings().removeValue (QuitConfirmation::warnOnShutDownKey);
    addJobs (1);
    core->startProcessing (false);
    pump();
    request();
    ASSERT_NE (box(), nullptr);
    answer (0);
    core->stopProcessing (false);
    core->setWatchfolderEnabled (false);
    pump (50);
}

TEST_F (QuitTest, TheShutdownStopsAWatchFolderRunsWorkersBeforeStoring)
{
    // restore puts the engine in its started-up state, so the shutdown both stops and stores.
    engine->restore(); // started up: the shutdown stops and stores
    core->setWatchfolderEnabled (true);
    core->getJobList().addJob (coretest::makeJob (coretest::writeWav (dir.getChildFile ("watch/a.wav"), 0.05), true));
    core->triggerChange (3);
    core->startProcessing (false);
    // release stays false, so the worker's script spins until a stop is requested. Only the
    // shutdown can end it.
    ASSERT_TRUE (coretest::pumpUntil ([this] { return core->getScheduler().getNumRunningWorkers() == 1; }));

    // The callback drops the Peer during the shutdown. Afterwards no worker runs, both run flags
    // are clear, and the stored state parses with a Session child.
    engine->shutdown ([this] { peer.reset(); });
    EXPECT_EQ (core->getScheduler().getNumRunningWorkers(), 0);
    EXPECT_EQ (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive), 0);
    auto tree = juce::parseXML (engine->getSettings().getUserSettings()->getValue (KelvaneStateRoot::rootName));
    ASSERT_NE (tree, nullptr);
    EXPECT_NE (tree->getChildByName ("Session"), nullptr);
}
