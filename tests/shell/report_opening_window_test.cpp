// Reports written from the window and handed to the desktop's opener, on a display (label
// "window", under Xvfb), over the real engine and workers: Ctrl+R typed while the opener takes
// seconds to fail still ends in a dialog that says where the summary is, with the path shown
// whole; a row's report icon whose report cannot be opened gets the file report's own dialog;
// Ctrl+R in "Scan & Normalize" before a normalise run writes the summary of the side the table
// shows, and says so when there is nothing to summarise there.
#include "widgets/ApplicationDialogs.h"
#include "widgets/SystemOpener.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/OverlayCoreInterface.h"
#include "shell/Peer.h"
#include "shell/ProcessingSections.h"
#include "table/Table.h"
#include "table/TableRow.h"
#include "reports/ReportManager.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/shell/PeerDialogs.h"
#include "tests/shell/ShellFixture.h"

#include <cstdlib>
#include <mutex>

using namespace kelvane::test;

namespace
{
/** What reaches the desktop's opener (called on the thread that opens), which opens or fails. */
struct RecordingOpener
{
    explicit RecordingOpener (bool opensIt)
        : opens (opensIt)
        , replacement ([this] (const juce::String& target) {
            const std::lock_guard<std::mutex> l (mutex);
            targets.add (target);
            return opens;
        })
    {}

    juce::StringArray get() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return targets;
    }

    const bool opens;
    mutable std::mutex mutex;
    juce::StringArray targets;
    kelvane::SystemOpener::ScopedReplacement replacement;
};

struct ReportOpeningWindowTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display (run under Xvfb)";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("report-opening"));
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->initialise();
        previousDefault = &juce::LookAndFeel::getDefaultLookAndFeel();
        window = std::make_unique<KelvaneWindow> (nullptr);
        peer = &openMainWindow (*window, *engine);
        core = &engine->getCore();
        core->setUserInterface (&coreInterface); // as the application's start does
        ASSERT_TRUE (flushMessages());
    }

    void TearDown() override
    {
        ImportFilesTask::stopAll();
        EXPECT_TRUE (quorix::DiskCall::waitUntilIdle (60000));
        if (engine != nullptr)
            engine->shutdown ([this] {
                core->setUserInterface (nullptr);
                window.reset();
            });
        window.reset();
        engine.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefault);
        IOProvider::resetToDefaults();
        if (previousPath.has_value())
            ::setenv ("PATH", previousPath->toRawUTF8(), 1);
    }

    /** One job, its input in.wav of `name`, run to its end in the mode given. */
    void runOneJob (const juce::String& name, bool normalise)
    {
        const auto input = coretest::writeWav (dir.getChildFile ("in/" + name), 1.0, 2, 48000.0, -20.0);
        peer->importFiles ({ input.getFullPathName() });
        ASSERT_TRUE (runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 30000));
        ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getNumRows() == 1; }));
        setMode (normalise);
        core->startProcessing (true);
        ASSERT_TRUE (runUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 120000));
        ASSERT_TRUE (flushMessages());
        const auto done = core->getJobViews();
        ASSERT_EQ (done.size(), 1u);
        ASSERT_NE (done[0].jobState & (normalise ? JobState::normalised : JobState::scanned), 0) << done[0].failureReason;
        ASSERT_TRUE (runUntil ([this] { return ! peer->tableModel.getRow (0)->job.resultFields.isEmpty(); }));
    }

    /** The mode switch of the menu bar clicked until it shows the mode. */
    void setMode (bool normalise)
    {
        auto* processing = dynamic_cast<ProcessingSection*> (peer->menuBar.findSection (ProcessingSection::name));
        ASSERT_NE (processing, nullptr);
        if (core->isProcessingWithNormalizing() != normalise)
            click (processing->getProcessingOptionButton());
        ASSERT_TRUE (flushMessages());
        ASSERT_EQ (core->isProcessingWithNormalizing(), normalise);
    }

    /** The window has the keyboard, as after the user clicked into it. */
    void focusTheWindow()
    {
        window->toFront (true);
        ASSERT_TRUE (runUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
    }

    /** Keys typed on the X display (XTEST, through xdotool): they reach the window that has
        the keyboard. */
    static bool typeOnTheDisplay (const juce::String& keys)
    {
        juce::ChildProcess xdotool;
        if (! xdotool.start (juce::StringArray { "xdotool", "key", keys }))
            return false;
        runUntil ([&] { return ! xdotool.isRunning(); }, 5000);
        return xdotool.getExitCode() == 0;
    }

    /** The desktop's opener found on PATH from now on: a program that fails after the time
        given, as xdg-open does when it tries one program after another. */
    void putOpenerOnPath (double failsAfterSeconds)
    {
        const auto folder = dir.getChildFile ("opener");
        folder.createDirectory();
        const auto opener = folder.getChildFile ("xdg-open");
        opener.replaceWithText ("#!/bin/sh\nsleep " + juce::String (failsAfterSeconds) + "\nexit 3\n", false, false, "\n");
        ASSERT_TRUE (opener.setExecutePermission (true));
        const char* path = std::getenv ("PATH");
        previousPath = juce::String (path != nullptr ? path : "");
        ::setenv ("PATH", (folder.getFullPathName() + ":" + *previousPath).toRawUTF8(), 1);
    }

    kelvane::Dialog* currentDialog() const { return kelvane::test::currentDialog (*peer); }

    /** The files of the folder written since `before` was taken. */
    static juce::Array<juce::File> newFiles (const juce::File& folder, const juce::Array<juce::File>& before)
    {
        juce::Array<juce::File> added;
        for (auto& f : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false))
            if (! before.contains (f))
                added.add (f);
        return added;
    }

    juce::File dir;
    OverlayCoreInterface coreInterface;
    std::unique_ptr<KelvaneEngine> engine;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
    Core* core = nullptr;
    juce::LookAndFeel* previousDefault = nullptr;
    std::optional<juce::String> previousPath;
};

/** Each line of the dialog's message fits the dialog's text area (its width less 20 on each
    side; the layout is drawn centred in the dialog, so a wider line is cut off on both sides),
    and the lines fit between the title and the buttons: nothing of the message is cut off. */
void expectTheWholeMessageShows (kelvane::Dialog& d)
{
    const auto& layout = d.getMessageLayout();
    ASSERT_GT (layout.getNumLines(), 0);
    const float room = (float) (d.getWidth() - 40);
    EXPECT_LE (layout.getWidth(), room + 0.5f) << "the message is wider than the dialog's " << room << " px";
    for (int i = 0; i < layout.getNumLines(); ++i)
        EXPECT_LE (layout.getLine (i).getLineBoundsX().getLength(), room + 0.5f) << "line " << i << " is cut off on both sides";
    auto* ok = d.getButtons().getFirst();
    ASSERT_NE (ok, nullptr);
    // The title takes the dialog's top, beside its icon; the message the rest down to the button.
    EXPECT_LE (layout.getHeight(), (float) (ok->getY() - 40)) << "the message is taller than its room in a dialog "
                                                              << d.getWidth() << "x" << d.getHeight();
}
} // namespace

// The walk: the summary was written, but xdg-open took 3.9 s to fail, and the window said
// nothing. The opener's failure is waited for however late it comes within the opener's wait,
// and the dialog shows the whole path of the written summary.
TEST_F (ReportOpeningWindowTest, CtrlRSaysWhereTheSummaryIsWhenTheOpenerFailsAfterSeconds)
{
    auto& reports = *core->getReportManager();
    const auto summaries = dir.getChildFile ("a folder for the summary reports of the walk/with a second level of folders");
    reports.setSummaryReportPath (summaries);
    runOneJob ("walk.wav", false);
    putOpenerOnPath (4.0);
    focusTheWindow();

    const auto before = summaries.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false);
    ASSERT_TRUE (typeOnTheDisplay ("ctrl+r"));
    ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr; }, 30000)) << "the opener failed and the window said nothing";
    const auto added = newFiles (summaries, before);
    ASSERT_EQ (added.size(), 1) << "no summary written";
    const auto written = added[0];

    auto& d = *currentDialog();
    EXPECT_EQ (d.getTitle().getText(), "Create summary report");
    EXPECT_EQ (d.getMessage().getText(), "The summary report was written to\n" + written.getFullPathName() + "\nbut it could not be opened.");
    expectTheWholeMessageShows (d);
    saveImageForInspection (window->createComponentSnapshot (window->getLocalBounds()), "summary-not-opened");
    ASSERT_TRUE (typeOnTheDisplay ("Return"));
    EXPECT_TRUE (runUntil ([this] { return currentDialog() == nullptr; }, 5000));
}

// In Scan mode a row's report icon writes the input report (in "Scan & Normalize" the output
// report); one the desktop cannot open is named in the file report's dialog, not the summary's.
TEST_F (ReportOpeningWindowTest, APerFileReportThatCannotBeOpenedGetsTheFileReportsDialog)
{
    struct Case
    {
        const char* what;
        bool normalise;
        int column;
        const char* words;
    };
    const Case cases[] = {
        { "Scan: the input report", false, TableModel::scanStatusColumn, "The input report" },
        { "Scan & Normalize: the output report", true, TableModel::normalisationStatusColumn, "The output report" },
    };
    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (n > 0)
        {
            core->removeJobs ({ core->getJobViews()[0].identifier });
            ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getNumRows() == 0; }));
        }
        runOneJob ("loud" + juce::String (++n) + ".wav", c.normalise);
        RecordingOpener opener (false);

        auto* row = peer->tableToolFrame.getTable()->getBody().getRowComponent (0);
        ASSERT_NE (row, nullptr);
        auto* cell = row->getCells()[c.column];
        ASSERT_NE (cell, nullptr);
        const auto icon = cell->getReportIconBounds();
        ASSERT_FALSE (icon.isEmpty());
        clickAt (*cell, icon.getCentre());
        ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr; }, 20000)) << "no sign that the report was not opened";

        const auto view = core->getJobViews()[0];
        const juce::File report (c.normalise ? view.outputReportFile : view.inputReportFile);
        EXPECT_TRUE (report.existsAsFile()) << report.getFullPathName();
        EXPECT_EQ (opener.get(), juce::StringArray (report.getFullPathName()));
        auto& d = *currentDialog();
        EXPECT_EQ (d.getTitle().getText(), "Create file report");
        EXPECT_EQ (d.getMessage().getText(), juce::String (c.words) + " was written to\n" + report.getFullPathName() + "\nbut it could not be opened.");
        expectTheWholeMessageShows (d);
        clickDialogButton (*peer, 1);
        ASSERT_TRUE (runUntil ([this] { return currentDialog() == nullptr; }));
    }
}

// doc: Ctrl+R writes a summary at any time outside a run, of the side the table shows. In
// "Scan & Normalize" before a normalise run the table shows the input side, and the summary of
// the scan is written and opened; with Out shown and nothing normalised, a dialog says why
// there is no summary.
TEST_F (ReportOpeningWindowTest, CtrlRInScanAndNormalizeBeforeANormaliseRunSummarisesTheSideShown)
{
    auto& reports = *core->getReportManager();
    const auto summaries = dir.getChildFile ("summaries");
    reports.setSummaryReportPath (summaries);
    runOneJob ("scanned.wav", false);
    setMode (true);
    ASSERT_TRUE (peer->tableModel.getBoolProperty (TableModel::showInputValues));
    focusTheWindow();

    {
        RecordingOpener opener (true);
        ASSERT_TRUE (typeOnTheDisplay ("ctrl+r"));
        ASSERT_TRUE (runUntil ([&] { return opener.get().size() == 1; }, 20000)) << "Ctrl+R wrote and opened no summary";
        const juce::File summary (opener.get()[0]);
        EXPECT_TRUE (summary.isAChildOf (summaries)) << summary.getFullPathName();
        EXPECT_TRUE (summary.loadFileAsString().contains ("scanned.wav"));
        ASSERT_TRUE (flushMessages());
        EXPECT_EQ (currentDialog(), nullptr);
    }

    // Out: nothing normalised yet.
    ASSERT_TRUE (typeOnTheDisplay ("ctrl+d"));
    ASSERT_TRUE (runUntil ([this] { return ! peer->tableModel.getBoolProperty (TableModel::showInputValues); }));
    RecordingOpener opener (true);
    ASSERT_TRUE (typeOnTheDisplay ("ctrl+r"));
    ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr; }, 20000)) << "Ctrl+R did nothing and said nothing";
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Create summary report");
    EXPECT_EQ (currentDialog()->getMessage().getText(), "There is nothing to report: none of these jobs has been processed in this mode yet.");
    EXPECT_TRUE (opener.get().isEmpty());
}
