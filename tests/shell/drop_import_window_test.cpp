// The whole job from the window, on a display: the real main window over the real engine and
// workers; files dropped on it (WAV, FLAC, 5.1 WAV, an "_L"/"_R" pair, a text file, a hidden
// file and a missing path) become jobs and a list of refused files; a scan runs to the end with
// the table showing the core's results; a normalise run writes outputs; the summary is written
// and opened; quitting during a run asks, and "Yes" stores the stopped jobs. Also: the open
// command's folder memory, an empty drop, a folder that links to itself, quitting while an
// import runs, a cancelled import whose jobs all show in the table, the reason shown for each
// damaged file refused, and one Return answering "Import Error" (also when its events were
// read along with the reply to a request of the window's own).
#include "widgets/ApplicationDialogs.h"
#include "widgets/SystemOpener.h"
#include "shell/OverlayCoreInterface.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "shell/XEventQueueWatch.h"
#include "shell/ProcessingSections.h"
#include "shell/ViewSections.h"
#include "table/Table.h"
#include "table/TableRow.h"
#include "shell/QuitConfirmation.h"
#include "core/jobs/ResultFields.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/shell/PeerDialogs.h"
#include "tests/shell/ShellFixture.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/ImportFixtures.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/tablemodel/TableTestSupport.h"

#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

using namespace kelvane::test;

namespace
{
/** What reaches the desktop's opener, which is called on the thread that opens. */
struct OpenedTargets
{
    kelvane::SystemOpener::OpenFunction recorder()
    {
        return [this] (const juce::String& target) {
            const std::lock_guard<std::mutex> l (mutex);
            targets.add (target);
            return true;
        };
    }

    juce::StringArray get() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return targets;
    }

    mutable std::mutex mutex;
    juce::StringArray targets;
};

struct DropImportWindowTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display (run under Xvfb)";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("drop"));
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->initialise();
        previousDefault = &juce::LookAndFeel::getDefaultLookAndFeel();

        window = std::make_unique<KelvaneWindow> (nullptr);
        peer = &openMainWindow (*window, *engine);
        core = &engine->getCore();
        core->setUserInterface (&coreInterface); // as the application's start does
        ASSERT_TRUE (flushMessages()); // what the window's start posted
    }

    void TearDown() override
    {
        shutDown();
        engine.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefault);
        IOProvider::resetToDefaults();
    }

    /** The application's shutdown: imports stopped, the engine's sequence deleting the window. */
    void shutDown()
    {
        ImportFilesTask::stopAll();
        if (engine != nullptr)
            engine->shutdown ([this] {
                core->setUserInterface (nullptr);
                window.reset();
            });
        window.reset();
        peer = nullptr;
    }

    bool importsEnd()
    {
        return runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 30000);
    }
    bool runEnds()
    {
        return runUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 120000);
    }

    void perform (int id)
    {
        peer->perform (juce::ApplicationCommandTarget::InvocationInfo (id));
        ASSERT_TRUE (flushMessages());
        ASSERT_TRUE (settleDiskCalls()); // the open command's start folder is looked for on a thread
    }

    kelvane::Dialog* currentDialog() const { return kelvane::test::currentDialog (*peer); }

    /** Clicks the current dialog's button with that result. */
    void answer (int result)
    {
        if (clickDialogButton (*peer, result))
        {
            ASSERT_TRUE (flushMessages());
        }
    }

    /** A folder of n small WAV files. */
    juce::File makeFolderOfWavs (const juce::String& name, int n)
    {
        const auto folder = dir.getChildFile (name);
        folder.createDirectory();
        const auto bytes = importtest::makeWavBytes (importtest::WavContent());
        for (int i = 0; i < n; ++i)
            folder.getChildFile (juce::String (i) + ".wav").replaceWithData (bytes.getData(), bytes.getSize());
        return folder;
    }

    std::unique_ptr<juce::XmlElement> storedTree()
    {
        // The job list is written into the settings file only, never kept as text in memory.
        const auto pairs = kelvane::test::decodeSettingsFile (dir.getChildFile ("config/quorix/kelvane/kelvane.settings"));
        if (! pairs.has_value() || pairs->count (KelvaneStateRoot::rootName) == 0)
            return nullptr;
        return juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
    }

    juce::File writeFlac (const juce::File& file, double seconds, double levelDb)
    {
        const double rate = 48000.0;
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> b (2, n);
        const float amp = juce::Decibels::decibelsToGain ((float) levelDb) * std::sqrt (2.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
        file.deleteFile();
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, n);
        return file;
    }

    /** Ctrl+O through the window's key dispatch, as the user gives it; in the framework's file
        chooser that opens, the folder is shown (as if the user had gone there) and "Open"
        clicked, which chooses the folder shown. Returns when the command has returned. */
    void chooseFolderWithTheOpenCommand (const juce::File& folder)
    {
        parkPointer();
        auto browserOf = [] (juce::Component& chooser) {
            return findChild<juce::FileBrowserComponent> (chooser, [] (juce::FileBrowserComponent&) { return true; });
        };
        ModalDriver driver ({ [folder, browserOf] (juce::Component& chooser) {
                                 auto* browser = browserOf (chooser);
                                 ASSERT_NE (browser, nullptr);
                                 browser->setRoot (folder);
                             },
                              [folder, browserOf] (juce::Component& chooser) {
                                  auto* browser = browserOf (chooser);
                                  auto* open = findChild<juce::TextButton> (chooser, [] (juce::TextButton& b) { return b.getButtonText() == "Open"; });
                                  ASSERT_NE (browser, nullptr);
                                  ASSERT_NE (open, nullptr);
                                  EXPECT_EQ (browser->getRoot(), folder);
                                  EXPECT_TRUE (open->isEnabled());
                                  click (*open);
                              } });
        pressKey (*window, juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0));
        ASSERT_TRUE (settleDiskCalls()); // the chooser opens once its start folder is found
        EXPECT_EQ (driver.getStepsRun(), 2);
        EXPECT_FALSE (driver.hitTimeLimit());
    }

    /** A key pressed on the X display (XTEST, through xdotool), as the user types it: it
        reaches the window that has the keyboard focus, or none. */
    static bool pressKeyOnTheDisplay (const juce::String& key)
    {
        juce::ChildProcess xdotool;
        if (! xdotool.start (juce::StringArray { "xdotool", "key", key }))
            return false;
        runUntil ([&] { return ! xdotool.isRunning(); }, 5000);
        return xdotool.getExitCode() == 0;
    }

    juce::File dir;
    OverlayCoreInterface coreInterface;
    std::unique_ptr<KelvaneEngine> engine;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
    Core* core = nullptr;
    juce::LookAndFeel* previousDefault = nullptr;
};

// A stereo 1 kHz sine with each channel at levelDb RMS measures levelDb + 3.01 LUFS (the
// K-weighting's gain at 1 kHz offsets the -0.691).
constexpr double stereoRmsDb = -23.0;
constexpr double expectedStereoLufs = stereoRmsDb + 3.0103;
} // namespace

TEST_F (DropImportWindowTest, DropScanNormaliseSummaryAndQuitDuringARun)
{
    const auto in = dir.getChildFile ("in");
    coretest::writeWav (in.getChildFile ("stereo.wav"), 3.0, 2, 48000.0, stereoRmsDb);
    writeFlac (in.getChildFile ("song.flac"), 3.0, stereoRmsDb);
    importtest::WavContent surround;
    surround.channels = 6;
    surround.mask = 0x3F;
    surround.frames = 48000 * 2;
    surround.amplitudes = { 0.1, 0.1, 0.1, 0.0, 0.1, 0.1 };
    importtest::writeRawWav (in.getChildFile ("surround.wav"), surround);
    importtest::writeMono (in.getChildFile ("pair_L.wav"), 48000 * 2);
    importtest::writeMono (in.getChildFile ("pair_R.wav"), 48000 * 2);
    in.getChildFile ("notes.txt").replaceWithText ("not audio");
    importtest::writeMono (in.getChildFile (".hidden.wav"));
    const auto missing = dir.getChildFile ("gone/missing.wav");

    // Dropped anywhere on the window: the folder and a path that does not exist.
    EXPECT_TRUE (peer->isInterestedInFileDrag ({ in.getFullPathName() }));
    peer->filesDropped ({ in.getFullPathName(), missing.getFullPathName() }, 10, 10);
    ASSERT_TRUE (importsEnd());
    ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr && peer->tableModel.getNumRows() == (int) core->getJobViews().size(); }));

    // Four jobs: the pair is one; the hidden file is not looked at.
    juce::StringArray names;
    for (auto& v : core->getJobViews())
        names.add (v.jobName);
    names.sort (false);
    EXPECT_EQ (names.size(), 4) << names.joinIntoString (", ");
    EXPECT_EQ (peer->tableModel.getNumRows(), 4);
    for (auto& v : core->getJobViews())
    {
        if (v.inputFiles.size() == 2)
        {
            EXPECT_EQ (v.discriminators, juce::StringArray ({ "_L", "_R" }));
        }
    }

    // "Import Error" lists each refused file under its reason.
    auto* dialog = currentDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle().getText(), "Import Error");
    auto* list = dynamic_cast<juce::ListBox*> (dialog->getContentComponent());
    ASSERT_NE (list, nullptr);
    auto& entries = dynamic_cast<ErrorListBoxModel*> (list->getModel())->entries;
    ASSERT_EQ (entries.size(), 4);
    EXPECT_EQ (entries[0].text, "unsupported file type");
    EXPECT_EQ (entries[1].text, in.getChildFile ("notes.txt").getFullPathName() + ": not an audio file Kelvane reads (.wav, .bwf, .mp3, .aiff, .aif, .flac, .ogg)");
    EXPECT_EQ (entries[2].text, "file does not exist");
    EXPECT_EQ (entries[3].text, missing.getFullPathName() + ": no file by this name exists");
    answer (1);
    EXPECT_EQ (currentDialog(), nullptr);

    // A scan to the end: every row done, showing what the core measured.
    core->setProcessingWithNormalizing (false);
    perform (Peer::startStopProcessing);
    ASSERT_TRUE (runEnds());
    // The table has caught up with the core.
    ASSERT_TRUE (runUntil ([&] { return tabletest::findStaleRows (peer->tableModel, *core).isEmpty(); }))
        << tabletest::findStaleRows (peer->tableModel, *core).joinIntoString ("\n");
    ASSERT_EQ (peer->tableModel.getNumRows(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto& row = *peer->tableModel.getRow (i);
        const auto view = core->getJobView (row.key.identifier);
        ASSERT_TRUE (view.has_value());
        EXPECT_NE (view->jobState & JobState::scanned, 0) << view->jobName << " " << view->failureReason;
        EXPECT_EQ (row.job.jobState, view->jobState);
        EXPECT_EQ (row.job.resultFields.size(), view->resultFields.size());
        for (auto& field : view->resultFields)
            EXPECT_EQ (row.job.resultFields[field.name].toString(), field.value.toString()) << view->jobName << " " << field.name.toString();
        if (view->jobName == "stereo.wav" || view->jobName == "song.flac")
        {
            EXPECT_NEAR ((double) view->getResultField (ResultField::inputIntegrated), expectedStereoLufs, 0.2) << view->jobName;
        }
    }

    // A normalise run writes an output per job, each complete under its final name.
    core->setProcessingWithNormalizing (true);
    perform (Peer::startStopProcessing);
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (flushMessages());
    for (auto& v : core->getJobViews())
    {
        EXPECT_NE (v.jobState & JobState::normalised, 0) << v.jobName << " " << v.failureReason;
        ASSERT_FALSE (v.outputFiles.isEmpty()) << v.jobName;
        for (auto& out : v.outputFiles)
        {
            EXPECT_TRUE (out.existsAsFile()) << out.getFullPathName();
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (out));
            ASSERT_NE (reader, nullptr) << out.getFullPathName();
            EXPECT_EQ ((double) reader->lengthInSamples / reader->sampleRate, v.getDurationInSeconds());
        }
    }

    // The summary of the table's jobs is written and opened.
    OpenedTargets opened;
    kelvane::SystemOpener::ScopedReplacement recorder (opened.recorder());
    // The end of the run alone brings the summary command and its button back.
    EXPECT_TRUE (runUntil ([this] { return peer->tableToolFrame.getReportButton().isEnabled(); }, 5000));
    EXPECT_TRUE (peer->commandManager.invokeDirectly (Peer::createSummaryReport, false));
    ASSERT_TRUE (runUntil ([&] { return ! opened.get().isEmpty(); }));
    ASSERT_TRUE (flushMessages());
    ASSERT_EQ (opened.get().size(), 1);
    const juce::File summary (opened.get()[0]);
    EXPECT_TRUE (summary.existsAsFile());
    for (auto& v : core->getJobViews())
        EXPECT_TRUE (summary.loadFileAsString().contains (v.jobName)) << v.jobName;

    // A long job, then quit while the run works on it.
    coretest::writeWav (dir.getChildFile ("long/long.wav"), 240.0, 2, 48000.0, stereoRmsDb);
    peer->importFiles ({ dir.getChildFile ("long/long.wav").getFullPathName() });
    ASSERT_TRUE (importsEnd());
    ASSERT_TRUE (flushMessages());
    ASSERT_EQ (core->getJobViews().size(), 5u);
    perform (Peer::startStopProcessing);
    ASSERT_NE (core->getRunFlags() & Core::userRunActive, 0);

    bool quit = false;
    QuitConfirmation::request (engine->getCoreView(), engine->getSettings().getUserSettings(), peer, [&] { quit = true; });
    ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr; }));
    EXPECT_EQ (currentDialog()->getTitle().getText(), "Exit");
    answer (1);
    ASSERT_TRUE (quit);
    ASSERT_NE (core->getRunFlags() & Core::userRunActive, 0); // still running until the shutdown

    shutDown();
    auto tree = storedTree();
    ASSERT_NE (tree, nullptr);
    auto* session = tree->getChildByName ("Session");
    ASSERT_NE (session, nullptr);
    ASSERT_EQ (session->getNumChildElements(), 5);
    int stopped = 0;
    for (auto* job : session->getChildIterator())
        if ((job->getIntAttribute ("jobState") & JobState::normalised) == 0)
            ++stopped;
    EXPECT_EQ (stopped, 1); // the long job, stopped
    // No half-written output under a final name.
    for (auto& f : IOProvider::getEffectiveOutputDir().findChildFiles (juce::File::findFiles, true, "long*"))
        ADD_FAILURE() << "left behind: " << f.getFullPathName();
}

// A fast scan of many one-second clips and some longer files with eight workers, started with
// the start button while a row is selected. When it ends: every row shows its job as the core
// has it (none left busy with an old percentage), what the window shows of each visible row is
// what that row paints now, and the tool frame's summary button is usable again at once, with
// no focus change.
TEST_F (DropImportWindowTest, AFastScanEndsWithEveryRowCurrentAndTheSummaryButtonEnabled)
{
    core->setNumLogicalProcessorsForTesting (8);
    core->setNumParallelWorkers (8);
    core->setNumOfWorkersRestricted (true);
    const auto in = dir.getChildFile ("clips");
    for (int i = 0; i < 200; ++i)
        coretest::writeWav (in.getChildFile ("clip" + juce::String (i).paddedLeft ('0', 3) + ".wav"), 1.0, 1 + i % 2, 48000.0,
                            -20.0f - (float) (i % 7));
    for (int i = 0; i < 10; ++i)
        coretest::writeWav (in.getChildFile ("long" + juce::String (i) + ".wav"), 4.0);
    peer->filesDropped ({ in.getFullPathName() }, 10, 10);
    ASSERT_TRUE (importsEnd());
    ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getNumRows() == 210; }));

    auto& body = peer->tableToolFrame.getTable()->getBody();
    auto& reportButton = peer->tableToolFrame.getReportButton();
    auto* firstRow = body.getRowComponent (0);
    ASSERT_NE (firstRow, nullptr);
    clickAt (*firstRow, { 200, 10 });
    ASSERT_TRUE (runUntil ([&] { return reportButton.isVisible(); }));

    auto* processing = dynamic_cast<ProcessingSection*> (peer->menuBar.findSection (ProcessingSection::name));
    ASSERT_NE (processing, nullptr);
    click (processing->getStartStopButton());
    ASSERT_NE (core->getRunFlags() & Core::userRunActive, 0);
    bool disabledDuringTheRun = false;
    ASSERT_TRUE (runUntil ([&] {
        disabledDuringTheRun = disabledDuringTheRun || ! reportButton.isEnabled();
        return (core->getRunFlags() & 6) == 0;
    },
                           120000));
    EXPECT_TRUE (disabledDuringTheRun);
    for (auto& v : core->getJobViews())
        ASSERT_NE (v.jobState & JobState::scanned, 0) << v.jobName << " " << v.failureReason;

    juce::StringArray stale;
    runUntil ([&] { stale = tabletest::findStaleRows (peer->tableModel, *core); return stale.isEmpty(); }, 3000);
    EXPECT_TRUE (stale.isEmpty()) << stale.size() << " stale rows, e.g.\n"
                                  << stale.joinIntoString ("\n").substring (0, 3000);

    // Without a hand-made status update and with the focus where it was.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    EXPECT_TRUE (runUntil ([&] { return reportButton.isEnabled(); }, 3000));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), focused);

    // The picture of each visible row (its buffered image as the window draws it) is the one
    // its copy paints now.
    ASSERT_TRUE (flushMessages());
    const auto visible = peer->tableToolFrame.getTable()->getViewport().getViewArea();
    int checked = 0;
    for (auto* row : body.getRows())
    {
        if (! row->isVisible() || ! row->getBounds().intersects (visible))
            continue;
        const auto shown = body.createComponentSnapshot (row->getBounds());
        row->repaint();
        const auto painted = body.createComponentSnapshot (row->getBounds());
        EXPECT_EQ (compareImages (shown, painted).differing, 0) << "row " << row->getRowIndex();
        ++checked;
    }
    EXPECT_GE (checked, 5);

    // The button makes the summary of the selected row.
    OpenedTargets opened;
    kelvane::SystemOpener::ScopedReplacement recorder (opened.recorder());
    click (reportButton);
    EXPECT_TRUE (runUntil ([&] { return opened.get().size() == 1; }));
}

TEST_F (DropImportWindowTest, OpenCommandRemembersTheFolderOfTheLastFileChosen)
{
    auto* settings = engine->getSettings().getCommonSettings (true);
    ASSERT_NE (settings, nullptr);
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    const auto fallback = desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (PeerCommands::getFileChooserStartFolder (settings), fallback);

    juce::Array<juce::File> next, startedIn;
    peer->commands.setFileChooserFunction ([&] (const juce::File& start, juce::Array<juce::File>& chosen) {
        startedIn.add (start);
        chosen = next;
        return ! next.isEmpty();
    });

    // (The folders are searched on the import thread: the folder is known once it has ended.)
    next = { coretest::writeWav (dir.getChildFile ("a/c/x.wav"), 0.05) };
    perform (Peer::openFiles);
    EXPECT_EQ (startedIn.getLast(), fallback);
    ASSERT_TRUE (importsEnd());
    EXPECT_EQ (settings->getValue (PeerCommands::lastFileChooserRootPathKey), dir.getChildFile ("a/c").getFullPathName());
    EXPECT_EQ (core->getJobViews().size(), 1u);

    // A folder chosen: the folder of the last file found in it.
    coretest::writeWav (dir.getChildFile ("b/d/y.wav"), 0.05);
    next = { dir.getChildFile ("b") };
    perform (Peer::openFiles);
    EXPECT_EQ (startedIn.getLast(), dir.getChildFile ("a/c"));
    ASSERT_TRUE (importsEnd());
    EXPECT_EQ (settings->getValue (PeerCommands::lastFileChooserRootPathKey), dir.getChildFile ("b/d").getFullPathName());
    EXPECT_EQ (core->getJobViews().size(), 2u);

    // Cancelled: nothing stored; the stored folder deleted meanwhile: the desktop.
    next.clear();
    perform (Peer::openFiles);
    EXPECT_EQ (startedIn.getLast(), dir.getChildFile ("b/d"));
    dir.getChildFile ("b").deleteRecursively();
    perform (Peer::openFiles);
    EXPECT_EQ (startedIn.getLast(), fallback);
    EXPECT_EQ (ImportFilesTask::getNumTasks(), 0);
}

TEST_F (DropImportWindowTest, EmptyDropsAndFoldersThatLinkToThemselves)
{
    peer->filesDropped ({}, 0, 0);
    ASSERT_TRUE (importsEnd());
    ASSERT_TRUE (flushMessages()); // a dialog would have been posted by then
    EXPECT_EQ (currentDialog(), nullptr);
    EXPECT_TRUE (core->getJobViews().empty());

    // A folder holding a link to itself, and a link loop of two folders.
    const auto loop = dir.getChildFile ("loop");
    coretest::writeWav (loop.getChildFile ("a.wav"), 0.05);
    ASSERT_EQ (::symlink (loop.getFullPathName().toRawUTF8(), loop.getChildFile ("self").getFullPathName().toRawUTF8()), 0);
    loop.getChildFile ("x").createDirectory();
    ASSERT_EQ (::symlink (loop.getChildFile ("x").getFullPathName().toRawUTF8(), loop.getChildFile ("x/back").getFullPathName().toRawUTF8()), 0);
    peer->filesDropped ({ loop.getFullPathName() }, 0, 0);
    ASSERT_TRUE (importsEnd());
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (core->getJobViews().size(), 1u);
}

TEST_F (DropImportWindowTest, QuittingWhileAnImportRunsStopsItBeforeTheCoreGoes)
{
    const auto many = makeFolderOfWavs ("many", 3000);
    ASSERT_TRUE (many.isDirectory());

    peer->filesDropped ({ many.getFullPathName() }, 0, 0);
    runUntil ([this] { return ! core->getJobViews().empty(); }, 10000);
    EXPECT_EQ (ImportFilesTask::getNumTasks(), 1);

    shutDown(); // what the application does after the quit
    EXPECT_EQ (ImportFilesTask::getNumTasks(), 0);
    auto tree = storedTree();
    ASSERT_NE (tree, nullptr);
    auto* session = tree->getChildByName ("Session");
    ASSERT_NE (session, nullptr);
    EXPECT_GE (session->getNumChildElements(), 1);
    EXPECT_LE (session->getNumChildElements(), 3000);
}

TEST_F (DropImportWindowTest, CancelKeepsTheJobsImportedSoFarAndTheTableShowsThem)
{
    const auto many = makeFolderOfWavs ("many", 3000);
    ASSERT_TRUE (many.isDirectory());

    peer->filesDropped ({ many.getFullPathName() }, 0, 0);
    ASSERT_TRUE (runUntil ([this] { return core->getJobViews().size() > 100; }, 20000));

    // The progress window's one button.
    juce::Button* cancel = nullptr;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
        {
            EXPECT_EQ (alert->getName(), "Import Files");
            for (auto* c : alert->getChildren())
                if (auto* b = dynamic_cast<juce::Button*> (c))
                    cancel = b;
        }
    ASSERT_NE (cancel, nullptr);
    EXPECT_EQ (cancel->getButtonText(), "Cancel");
    cancel->triggerClick();
    ASSERT_TRUE (importsEnd());

    const auto jobs = (int) core->getJobViews().size();
    EXPECT_LT (jobs, 3000);
    // None left out of the table.
    EXPECT_TRUE (runUntil ([&] { return peer->tableModel.getNumRows() == jobs; }));
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (peer->tableModel.getNumRows(), jobs);
    EXPECT_EQ (currentDialog(), nullptr);
}

TEST_F (DropImportWindowTest, ImportErrorAnswersReturnAfterADropAndAfterTheFileChooser)
{
    const auto bad = dir.getChildFile ("in/bad.wav");
    bad.getParentDirectory().createDirectory();
    bad.replaceWithText ("not audio");

    struct Road
    {
        const char* name;
        std::function<void()> start;
    };
    const Road roads[] = {
        { "file chooser", [&] { chooseFolderWithTheOpenCommand (bad.getParentDirectory()); } },
        { "drop", [&] { peer->filesDropped ({ bad.getFullPathName() }, 10, 10); } },
        { "file chooser after a drop", [&] { chooseFolderWithTheOpenCommand (bad.getParentDirectory()); } },
    };
    for (auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        road.start();
        ASSERT_TRUE (importsEnd());
        ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr; }));
        EXPECT_EQ (currentDialog()->getTitle().getText(), "Import Error");

        // The user presses Return once the dialog is up, as they see it: by then the X server
        // has given the main window the focus back (the chooser's window has just closed) and
        // the dialog holds the keyboard.
        EXPECT_TRUE (runUntil ([this] {
            auto* p = window->getPeer();
            auto* d = currentDialog();
            return p != nullptr && p->isFocused() && d != nullptr && d->hasKeyboardFocus (true);
        },
                               3000));

        // Return, as the X server delivers it to the window that has the keyboard, answers
        // the dialog ("OK"): one press.
        ASSERT_TRUE (pressKeyOnTheDisplay ("Return"));
        EXPECT_TRUE (runUntil ([this] { return currentDialog() == nullptr; }, 3000)) << "the Return was lost";
        if (currentDialog() != nullptr)
            answer (1);
    }
    EXPECT_TRUE (core->getJobViews().empty());
}

TEST_F (DropImportWindowTest, TheImportErrorListSaysWhyEachDamagedFileWasRefused)
{
    const auto in = dir.getChildFile ("damaged");
    in.createDirectory();
    // A chunk before the samples claiming 3 GiB: where the samples are cannot be told.
    const auto plain = importtest::makeWavBytes ({});
    juce::MemoryOutputStream bomb;
    bomb.write (plain.getData(), 36);
    bomb.write ("LIST", 4);
    bomb.writeInt ((int) 0xc0000000u);
    bomb.write ("INFOISFT", 8);
    bomb.write (static_cast<const char*> (plain.getData()) + 36, plain.getSize() - 36);
    const auto listBomb = in.getChildFile ("list-bomb.wav");
    listBomb.replaceWithData (bomb.getData(), bomb.getDataSize());
    // A stereo file whose sample chunk holds one byte.
    importtest::WavContent empty;
    empty.channels = 2;
    empty.frames = 0;
    auto oneByte = importtest::makeWavBytes (empty);
    oneByte.append ("\1", 1);
    const auto noFrame = in.getChildFile ("one-byte.wav");
    noFrame.replaceWithData (oneByte.getData(), oneByte.getSize());
    const auto notes = in.getChildFile ("notes.txt");
    notes.replaceWithText ("not audio");

    chooseFolderWithTheOpenCommand (in);
    ASSERT_TRUE (importsEnd());
    ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr; }));
    auto* dialog = currentDialog();
    EXPECT_EQ (dialog->getTitle().getText(), "Import Error");
    auto* list = dynamic_cast<juce::ListBox*> (dialog->getContentComponent());
    ASSERT_NE (list, nullptr);
    auto& entries = dynamic_cast<ErrorListBoxModel*> (list->getModel())->entries;

    // By code; under "unsupported audio format" each file with the reason for it.
    ASSERT_EQ (entries.size(), 5);
    EXPECT_EQ (entries[0].text, "unsupported file type");
    EXPECT_EQ (entries[1].text, notes.getFullPathName() + ": not an audio file Kelvane reads (.wav, .bwf, .mp3, .aiff, .aif, .flac, .ogg)");
    EXPECT_EQ (entries[2].text, "unsupported audio format");
    const std::set<juce::String> rows { entries[3].text, entries[4].text };
    const std::set<juce::String> expected { listBomb.getFullPathName() + ": chunk 'LIST' claims 3221225472 bytes, more than the file holds",
                                            noFrame.getFullPathName() + ": no complete sample frame" };
    EXPECT_EQ (rows, expected);
    answer (1);
    EXPECT_TRUE (core->getJobViews().empty());
}

// "C0 AF" is an overlong "/": the crafted name decoded reads "sub/../../victim.wav", the file
// beside the dropped folder. Dropped as a folder or as the path itself, it is listed under
// "Import Error" with its bytes shown escaped and its reason, and only the good file is a job.
TEST_F (DropImportWindowTest, ACraftedNameIsListedWithItsReasonAndNeverReachesTheFileItSpells)
{
    const auto drop = dir.getChildFile ("drop");
    coretest::writeWav (dir.getChildFile ("victim.wav"), 1.0, 2, 48000.0, -14.0f);
    const auto good = coretest::writeWav (drop.getChildFile ("good.wav"), 1.0, 2, 48000.0, -26.0f);
    const std::string crafted = drop.getFullPathName().toStdString() + "/sub\xc0\xaf..\xc0\xaf..\xc0\xafvictim.wav";
    const auto staged = coretest::writeWav (dir.getChildFile ("staged.wav"), 2.0, 2, 48000.0, -26.0f);
    ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), crafted.c_str()), 0);
    const juce::String rawPath (juce::CharPointer_UTF8 (crafted.data()), juce::CharPointer_UTF8 (crafted.data() + crafted.size()));
    const auto shown = drop.getFullPathName() + "/sub\\xC0\\xAF..\\xC0\\xAF..\\xC0\\xAFvictim.wav: the file name is not valid UTF-8";

    for (auto& dropped : { drop.getFullPathName(), rawPath })
    {
        SCOPED_TRACE (dropped == rawPath ? "the path itself" : "its folder");
        peer->filesDropped ({ dropped }, 10, 10);
        ASSERT_TRUE (importsEnd());
        ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr; }));
        EXPECT_EQ (currentDialog()->getTitle().getText(), "Import Error");
        auto* list = dynamic_cast<juce::ListBox*> (currentDialog()->getContentComponent());
        ASSERT_NE (list, nullptr);
        const auto& entries = dynamic_cast<ErrorListBoxModel*> (list->getModel())->entries;
        ASSERT_EQ (entries.size(), 2);
        EXPECT_EQ (entries[0].text, "unsupported file type");
        EXPECT_EQ (entries[1].text, shown);
        answer (1);

        const auto views = core->getJobViews();
        ASSERT_EQ (views.size(), 1u) << "no job of victim.wav";
        ASSERT_EQ (views[0].inputFiles.size(), 1);
        EXPECT_EQ (views[0].inputFiles[0], good);
    }
    ::unlink (crafted.c_str());
}

// The window reads the X server's events when its connection turns readable. A Return that
// arrives while the message thread waits for the reply to a request of its own (the tooltip
// asks where the pointer is every 123 ms) is read with that reply, and nothing turns readable
// afterwards: it still answers the dialog, although the window is quiet and no other event
// comes after it.
TEST_F (DropImportWindowTest, AReturnReadWithTheReplyToAPointerQueryStillAnswersImportError)
{
    const auto bad = dir.getChildFile ("in/bad.wav");
    bad.getParentDirectory().createDirectory();
    bad.replaceWithText ("not audio");
    parkPointer();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        peer->filesDropped ({ bad.getFullPathName() }, 10, 10);
        ASSERT_TRUE (importsEnd());
        ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr && ImportFilesTask::getNumTasks() == 0; }));
        ASSERT_TRUE (runUntil ([this] {
            auto* p = window->getPeer();
            auto* d = currentDialog();
            return p != nullptr && p->isFocused() && d != nullptr && d->hasKeyboardFocus (true);
        },
                               3000));

        // The window quiet: the title's fade-in over, what it has to paint painted, and what
        // the server sent back read (the round trip of the pointer query reads it) and handled.
        ASSERT_TRUE (runUntil ([this] { return peer->titleLogo.getAlpha() >= 1.0f; }));
        window->getPeer()->performAnyPendingRepaintsNow();
        juce::Desktop::getMousePosition();
        XEventQueueWatch::deliverWaitingEvents();

        // The key is pressed and released on the display while the message loop is busy...
        juce::ChildProcess xdotool;
        ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "key", "Return" }));
        ASSERT_TRUE (xdotool.waitForProcessToFinish (10000));
        ASSERT_EQ (xdotool.getExitCode(), 0u);
        // ... with the pointer query, which reads the key's events with its reply.
        juce::Desktop::getMousePosition();

        EXPECT_TRUE (runUntil ([this] { return currentDialog() == nullptr; }, 3000))
            << "the Return was lost (" << XEventQueueWatch::numEventsWaiting() << " events wait unread)";
        if (currentDialog() != nullptr)
        {
            // (a lost key must not answer the next round's dialog)
            XEventQueueWatch::deliverWaitingEvents();
            if (! runUntil ([this] { return currentDialog() == nullptr; }, 3000))
                answer (1);
        }
    }
}

TEST_F (DropImportWindowTest, OpenCommandSearchesAChosenFolderOnTheImportThread)
{
    // A folder of many folders, each holding files that are not audio: its search takes a while.
    constexpr int numFolders = 400, filesPerFolder = 50;
    const auto big = dir.getChildFile ("big");
    for (int f = 0; f < numFolders; ++f)
    {
        const auto sub = big.getChildFile ("f" + juce::String (f));
        ASSERT_TRUE (sub.createDirectory());
        for (int i = 0; i < filesPerFolder; ++i)
            ASSERT_TRUE (sub.getChildFile (juce::String (i) + ".txt").create());
    }

    // The search opens each folder once: the kernel reports each opening.
    const int watcher = ::inotify_init1 (IN_NONBLOCK);
    ASSERT_GE (watcher, 0);
    for (int f = 0; f < numFolders; ++f)
        ASSERT_GE (::inotify_add_watch (watcher, big.getChildFile ("f" + juce::String (f)).getFullPathName().toRawUTF8(), IN_OPEN), 0);
    std::set<int> opened;
    auto foldersOpened = [&] {
        alignas (inotify_event) char buffer[64 * 1024];
        for (;;)
        {
            const auto n = ::read (watcher, buffer, sizeof (buffer));
            if (n <= 0)
                break;
            for (char* p = buffer; p < buffer + n;)
            {
                const auto* e = reinterpret_cast<const inotify_event*> (p);
                if (e->len == 0) // the folder itself, not a file in it
                    opened.insert (e->wd);
                p += sizeof (inotify_event) + e->len;
            }
        }
        return (int) opened.size();
    };

    chooseFolderWithTheOpenCommand (big);
    // The command has returned, and the window answers again, while the import thread is
    // still searching the folder (a search on the message thread would have ended by now).
    const int openedWhenTheCommandReturned = foldersOpened();
    EXPECT_LT (openedWhenTheCommandReturned, numFolders);
    EXPECT_EQ (ImportFilesTask::getNumTasks(), 1);

    ASSERT_TRUE (importsEnd());
    EXPECT_EQ (foldersOpened(), numFolders);
    ::close (watcher);

    // Every file was found and handed to the core (and refused: not audio).
    ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr; }));
    auto* list = dynamic_cast<juce::ListBox*> (currentDialog()->getContentComponent());
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getModel()->getNumRows(), 1 + numFolders * filesPerFolder);
    answer (1);
}

// A walk as a user takes it: a FLAC file louder than the target scanned, the mode switched to
// "Scan & Normalize" with the mode button, "Out" clicked and the row's details opened. The
// details name the file the run will write: WAV (a normalised output is written by us, never
// a copy of the FLAC), however often the mode goes back and forth; and the run writes that file.
TEST_F (DropImportWindowTest, AfterAScanTheDetailsNameTheWavFileTheNormaliseRunWrites)
{
    engine->getIOProvider().setOutputDir (dir.getChildFile ("normalised"));
    dir.getChildFile ("in").createDirectory();
    writeFlac (dir.getChildFile ("in/loud.flac"), 3.0, -10.0); // -7 LUFS: not compliant
    peer->importFiles ({ dir.getChildFile ("in/loud.flac").getFullPathName() });
    ASSERT_TRUE (importsEnd());
    ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getNumRows() == 1; }));

    auto* processing = dynamic_cast<ProcessingSection*> (peer->menuBar.findSection (ProcessingSection::name));
    auto* inOut = dynamic_cast<InOutSection*> (peer->menuBar.findSection (InOutSection::name));
    ASSERT_NE (processing, nullptr);
    ASSERT_NE (inOut, nullptr);
    ASSERT_FALSE (core->isProcessingWithNormalizing());
    click (processing->getStartStopButton());
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (flushMessages());
    const auto scanned = core->getJobViews();
    ASSERT_EQ (scanned.size(), 1u);
    ASSERT_NE (scanned[0].jobState & JobState::scanned, 0);
    ASSERT_EQ ((int) scanned[0].getResultField (ResultField::inputCompliant), 0) << "the file should not comply";

    auto& body = peer->tableToolFrame.getTable()->getBody();
    // The output name the first row's details show once the window has caught up.
    auto detailsName = [&]() -> juce::String {
        if (! runUntil ([this] { return core->getNumOutputNameUpdatesPending() == 0; }, 30000) || ! flushMessages())
            return "(the names were not worked out)";
        peer->tableToolFrame.getTable()->refreshTick();
        if (! flushMessages())
            return "(the window did not catch up)";
        const auto* row = peer->tableModel.getRow (0);
        if (row == nullptr || ! row->showDetails || row->job.outputFiles.isEmpty())
            return "(no output name shown)";
        return row->job.outputFiles[0].getFileName();
    };
    auto switchMode = [&] (bool normalise) {
        click (processing->getProcessingOptionButton());
        ASSERT_TRUE (runUntil ([&] { return core->isProcessingWithNormalizing() == normalise; }, 5000));
        ASSERT_TRUE (flushMessages());
    };

    switchMode (true);
    ASSERT_TRUE (runUntil ([&] { return inOut->getOutputButton().isEnabled(); }, 5000));
    click (inOut->getOutputButton());
    ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getIntProperty (TableModel::showInputValues) == 0; }, 5000));
    auto* details = body.getRowComponent (0) != nullptr ? body.getRowComponent (0)->getDetailsButton() : nullptr;
    ASSERT_NE (details, nullptr);
    parkPointer();
    click (*details);
    ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getRow (0)->showDetails; }, 5000));
    EXPECT_EQ (detailsName(), juce::String ("loud_Compliant.wav"));

    switchMode (false);
    EXPECT_EQ (detailsName(), juce::String ("loud_Compliant.flac")) << "a scan's copy keeps the input's format";
    switchMode (true);
    EXPECT_EQ (detailsName(), juce::String ("loud_Compliant.wav"));

    // The run writes what the details named.
    click (processing->getStartStopButton());
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (flushMessages());
    const auto done = core->getJobViews();
    ASSERT_EQ (done.size(), 1u);
    ASSERT_NE (done[0].jobState & JobState::normalised, 0) << done[0].failureReason;
    ASSERT_FALSE (done[0].outputFiles.isEmpty());
    EXPECT_EQ (done[0].outputFiles[0].getFileName(), "loud_Compliant.wav");
    EXPECT_TRUE (done[0].outputFiles[0].existsAsFile());
}

// Ctrl+R typed on the display writes the summary of the scanned rows and opens it: that is
// how the user sees it was written. Where the desktop cannot open it, a dialog titled as the
// summary's own says where the report is.
TEST_F (DropImportWindowTest, CtrlRShowsTheSummaryItWroteOrSaysWhereItIsWhenItCannotBeOpened)
{
    auto& reports = *core->getReportManager();
    reports.setSummaryReportPath (dir.getChildFile ("summaries"));
    // A minute between the reports' names: two written within a second must not share one.
    std::atomic<int> minutes { 0 };
    reports.setClockForTesting ([&minutes] { return juce::Time (2026, 11, 15, 12, 0) + juce::RelativeTime::minutes (minutes++); });
    coretest::writeWav (dir.getChildFile ("in/a.wav"), 1.0, 2, 48000.0, stereoRmsDb);
    peer->importFiles ({ dir.getChildFile ("in/a.wav").getFullPathName() });
    ASSERT_TRUE (importsEnd());
    perform (Peer::startStopProcessing);
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (flushMessages());
    window->toFront (true);
    ASSERT_TRUE (runUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));

    for (const bool opens : { true, false })
    {
        SCOPED_TRACE (opens ? "the desktop opens it" : "the desktop cannot open it");
        OpenedTargets opened;
        kelvane::SystemOpener::ScopedReplacement opener ([&opened, opens] (const juce::String& target) {
            opened.recorder() (target);
            return opens;
        });
        const auto before = dir.getChildFile ("summaries").findChildFiles (juce::File::findFiles, false);

        ASSERT_TRUE (pressKeyOnTheDisplay ("ctrl+r"));
        ASSERT_TRUE (runUntil ([&] { return opened.get().size() == 1 && (opens || currentDialog() != nullptr); }, 20000))
            << "no report opened, or no sign that it was not";
        ASSERT_TRUE (flushMessages());

        const auto after = dir.getChildFile ("summaries").findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (after.size(), before.size() + 1);
        juce::File written;
        for (auto& f : after)
            if (! before.contains (f))
                written = f;
        EXPECT_EQ (opened.get()[0], written.getFullPathName());
        if (opens)
        {
            EXPECT_EQ (currentDialog(), nullptr);
            continue;
        }
        auto* d = currentDialog();
        ASSERT_NE (d, nullptr);
        EXPECT_EQ (d->getTitle().getText(), "Create summary report");
        EXPECT_EQ (d->getMessage().getText(), "The summary report was written to\n" + written.getFullPathName() + "\nbut it could not be opened.");
        ASSERT_TRUE (pressKeyOnTheDisplay ("Return"));
        ASSERT_TRUE (runUntil ([this] { return currentDialog() == nullptr; }, 5000));
    }
}
