// The main window through a session as a user has it, with the real workers: empty, with
// imported files, after a scan in LUFS and in LU, with the details open, and after a run in
// "Scan & Normalize" mode; then a run in progress, a row opened by its details button, the
// normalised table scrolled to its right end and the window at its minimum size; at the start
// size and at the minimum size, the footer, the sort list with its menu open and the
// preferences' folder fields; the questions "Remove entries" and "Exit" and a password prompt,
// the button that Return presses marked. Each state is checked and kept as a picture for a person to look at
// (scripts/render-main-window.sh collects them; KELVANE_MAIN_WINDOW_SHOTS names the folder).
#include "core/files/FileSystemGuard.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "shell/QuitConfirmation.h"
#include "widgets/AccessManager.h"
#include "widgets/ApplicationDialogs.h"
#include "style/StyleConstants.h"
#include "shell/ProcessingSections.h"
#include "shell/SortListSection.h"
#include "preferences/CustomPreferencesPanel.h"
#include "preferences/FileReportPage.h"
#include "reports/ReportManager.h"
#include "table/TableFooter.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;

namespace
{
struct MainWindowStates : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display (run under Xvfb)";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("states"));
        previousDefault = &juce::LookAndFeel::getDefaultLookAndFeel();

        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->initialise();
        core = &engine->getCore();
        window = std::make_unique<KelvaneWindow> (nullptr);
        auto p = std::make_unique<Peer> (*window, &engine->getCoreView());
        peer = p.get();
        peer->createTable();
        engine->addInterfaceModule (*peer);
        window->setContentOwned (p.release(), false);
        core->triggerChange (2);
        window->applyMinimumSize();
        window->setVisible (true);
        engine->restore();
        engine->getIOProvider().setOutputDir (dir.getChildFile ("normalised"));
    }

    void TearDown() override
    {
        if (engine != nullptr)
            engine->shutdown ([this] { window.reset(); });
        engine.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefault);
        IOProvider::resetToDefaults();
    }

    /** The window as it is drawn now, into a PNG named after the state. */
    void keep (const juce::String& state)
    {
        // The title's fade-in over, what the last change posted, then the table's repaint
        // tick, and what that posted.
        ASSERT_TRUE (runUntil ([this] { return peer->titleLogo.getAlpha() >= 1.0f; }));
        ASSERT_TRUE (flushMessages());
        if (auto* t = peer->tableToolFrame.getTable())
            t->refreshTick();
        ASSERT_TRUE (flushMessages());
        keepImage (state, window->createComponentSnapshot (window->getLocalBounds()));
    }

    // Keeps a picture taken at a chosen moment (a run in progress moves on while messages run).
    void keepImage (const juce::String& state, const juce::Image& image)
    {
        EXPECT_EQ (image.getWidth(), window->getWidth());
        const juce::String folder (std::getenv ("KELVANE_MAIN_WINDOW_SHOTS"));
        if (folder.isNotEmpty())
        {
            // The pictures are the test's own output, not the program's.
            const FileSystemGuard::Allowed writing ("the test's pictures of the window");
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (state + ".png");
            file.getParentDirectory().createDirectory();
            const auto bytes = encodePng (image);
            file.replaceWithData (bytes.getData(), bytes.getSize());
        }
        else
        {
            saveImageForInspection (image, "main-window-" + state);
        }
    }

    /** Scrolls the table as far right as it goes, through each horizontal scroll bar it shows
        (with none, nothing moves). */
    void scrollTableRight()
    {
        std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
            for (auto* child : c.getChildren())
            {
                if (auto* bar = dynamic_cast<juce::ScrollBar*> (child); bar != nullptr && ! bar->isVertical() && bar->isVisible())
                    bar->setCurrentRangeStart (bar->getMaximumRangeLimit() - bar->getCurrentRangeSize(), juce::sendNotificationSync);
                visit (*child);
            }
        };
        if (auto* t = peer->tableToolFrame.getTable())
            visit (*t);
    }

    /** Pixels of a row's status cell, in the window's picture, in the colours of the pies. */
    int pieColouredPixels (const juce::Image& image, TableRow& row, int column)
    {
        auto* cell = row.getCells()[column];
        const auto pie = window->getLocalArea (cell, juce::Rectangle<int> (cell->getWidth() - 28, 4, 24, 24));
        return countPixels (image, pie, [] (juce::Colour c) {
            for (auto colour : { kelvane::style::compliantGreenColour, kelvane::style::notCompliantRedColour })
                if (std::abs (c.getRed() - colour.red()) < 30 && std::abs (c.getGreen() - colour.green()) < 30
                    && std::abs (c.getBlue() - colour.blue()) < 30)
                    return true;
            return false;
        });
    }

    bool runEnds()
    {
        return coretest::pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; },
                                    120000);
    }

    juce::File dir;
    juce::LookAndFeel* previousDefault = nullptr;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
};
} // namespace

TEST_F (MainWindowStates, EmptyImportedScannedInLufsAndLuWithDetailsAndNormalised)
{
    auto& model = peer->tableModel;
    keep ("1-empty");
    EXPECT_EQ (model.getNumRows(), 0);

    // Files of different loudness, lengths and channel counts.
    juce::StringArray paths;
    paths.add (coretest::writeWav (dir.getChildFile ("music/Interview.wav"), 3.0, 1, 48000.0, -30.0f).getFullPathName());
    paths.add (coretest::writeWav (dir.getChildFile ("music/Promo.wav"), 2.0, 2, 48000.0, -12.0f).getFullPathName());
    paths.add (coretest::writeWav (dir.getChildFile ("music/Theme.wav"), 4.0, 2, 44100.0, -20.0f).getFullPathName());
    paths.add (coretest::writeWav (dir.getChildFile ("music/Trailer.wav"), 1.5, 2, 96000.0, -6.0f).getFullPathName());
    peer->importFiles (paths);
    ASSERT_TRUE (coretest::pumpUntil ([&] { return model.getNumRows() == 4; }, 10000));
    auto* processing = dynamic_cast<ProcessingSection*> (peer->menuBar.findSection (ProcessingSection::name));
    ASSERT_NE (processing, nullptr);
    EXPECT_TRUE (processing->getStartStopButton().isEnabled());
    keep ("2-imported");

    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (core->getJobStatistics().numScanned, 4);
    ASSERT_EQ (model.getNumRows(), 4);
    for (int i = 0; i < model.getNumRows(); ++i)
        EXPECT_FALSE (model.getRow (i)->job.resultFields.isEmpty()) << "row " << i << " shows no results after the scan";

    keep ("3-scanned-lufs");

    // Every cell of a row shows its text in the window: one cell's background must not cover
    // the cells painted before it.
    {
        auto* row = peer->tableToolFrame.getTable()->getBody().getRows().getFirst();
        ASSERT_NE (row, nullptr);
        const auto image = window->createComponentSnapshot (window->getLocalBounds());
        for (auto* cell : row->getCells())
            if (cell->isVisible() && cell->getY() == 0 && cell->getWidth() > 8)
            {
                const auto area = window->getLocalArea (cell, cell->getLocalBounds()).reduced (2);
                const auto background = image.getPixelAt (area.getX(), area.getY());
                EXPECT_GT (countPixels (image, area, [&] (juce::Colour px) { return px != background; }), 10)
                    << "column " << cell->columnId << " is blank at " << area.toString();
            }
    }

    model.setBoolProperty (TableModel::showFullScaleValues, false, true);
    keep ("4-scanned-lu");
    model.setBoolProperty (TableModel::showFullScaleValues, true, true);

    for (int i = 0; i < model.getNumRows(); ++i)
        model.getRow (i)->showDetails = true;
    peer->tableToolFrame.getTable()->getBody().rebindAllRows();
    keep ("5-details");
    for (int i = 0; i < model.getNumRows(); ++i)
        model.getRow (i)->showDetails = false;
    peer->tableToolFrame.getTable()->getBody().rebindAllRows();

    // "Scan & Normalize": the mode switch, a run, output values shown.
    processing->getProcessingOptionButton().triggerClick();
    ASSERT_TRUE (coretest::pumpUntil ([&] { return core->isProcessingWithNormalizing(); }, 5000));
    ASSERT_TRUE (flushMessages()); // the window follows the mode
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (core->getJobStatistics().numNormalized, 4);
    EXPECT_EQ (model.getIntProperty (TableModel::showInputValues), 0);
    keep ("6-normalised");
}

TEST_F (MainWindowStates, RunInProgressRowOpenedByItsButtonScrolledRightAndMinimumSize)
{
    auto& model = peer->tableModel;
    juce::StringArray paths;
    paths.add (coretest::writeWav (dir.getChildFile ("music/Feature.wav"), 240.0, 1, 48000.0, -26.0f).getFullPathName());
    paths.add (coretest::writeWav (dir.getChildFile ("music/Documentary.wav"), 240.0, 1, 48000.0, -14.0f).getFullPathName());
    paths.add (coretest::writeWav (dir.getChildFile ("music/Jingle.wav"), 2.0, 2, 48000.0, -18.0f).getFullPathName());
    paths.add (coretest::writeWav (dir.getChildFile ("music/Station ID.wav"), 1.0, 2, 44100.0, -9.0f).getFullPathName());
    peer->importFiles (paths);
    ASSERT_TRUE (coretest::pumpUntil ([&] { return model.getNumRows() == 4; }, 10000));
    auto& body = peer->tableToolFrame.getTable()->getBody();

    // A scan with two workers: the two long files in progress, the others waiting.
    core->setNumLogicalProcessorsForTesting (2);
    core->startProcessing (true);
    auto busyRowsHalfWay = [&] {
        int n = 0;
        for (int i = 0; i < model.getNumRows(); ++i)
            if (auto* row = model.getRow (i); row != nullptr && row->job.inProcess && row->job.inputProgress > 0.2f
                && row->job.inputProgress < 0.8f)
                ++n;
        return n;
    };
    ASSERT_TRUE (coretest::pumpUntil ([&] { peer->tableToolFrame.getTable()->refreshTick(); return busyRowsHalfWay() == 2; }, 60000));
    {
        // The pies of the busy rows are drawn as on any other row, not at the tint's opacity.
        // The picture is taken at once: in an optimised build the run ends within milliseconds.
        const auto image = window->createComponentSnapshot (window->getLocalBounds());
        keepImage ("7-run-in-progress", image);
        int busyRows = 0;
        for (auto* row : body.getRows())
            if (auto* r = model.getRow (row->getRowIndex()); r != nullptr && r->job.inProcess && r->job.inputProgress > 0.1f)
            {
                ++busyRows;
                EXPECT_GT (pieColouredPixels (image, *row, TableModel::scanStatusColumn), 60) << r->job.jobName;
            }
        EXPECT_GE (busyRows, 1);
    }
    ASSERT_TRUE (runEnds());

    // The first row opened by a click on its details button.
    auto* first = body.getRowComponent (0);
    ASSERT_NE (first, nullptr);
    auto* button = first->getDetailsButton();
    ASSERT_NE (button, nullptr);
    parkPointer();
    click (*button);
    ASSERT_TRUE (coretest::pumpUntil ([&] { return model.getRow (0)->showDetails; }, 5000));
    keep ("8-row-opened-by-its-button");
    EXPECT_GT (body.getRowComponent (0)->getHeight(), 32);
    click (*body.getRowComponent (0)->getDetailsButton());
    ASSERT_TRUE (coretest::pumpUntil ([&] { return ! model.getRow (0)->showDetails; }, 5000));

    // "Scan & Normalize" at the window's minimum size, scrolled to the last column.
    auto* processing = dynamic_cast<ProcessingSection*> (peer->menuBar.findSection (ProcessingSection::name));
    ASSERT_NE (processing, nullptr);
    processing->getProcessingOptionButton().triggerClick();
    ASSERT_TRUE (coretest::pumpUntil ([&] { return core->isProcessingWithNormalizing(); }, 5000));
    ASSERT_TRUE (flushMessages()); // the window follows the mode
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    window->setSize (KelvaneWindow::minimumWidth, KelvaneWindow::minimumHeight);
    ASSERT_TRUE (flushMessages());
    scrollTableRight();
    keep ("9-normalised-scrolled-right");

    // The minimum size with every row selected: the footer's longest texts.
    if (auto* t = peer->tableToolFrame.getTable())
        t->getViewport().setViewPosition (0, 0);
    pressKey (*window, juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0));
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (model.getNumSelectedRows(), 4);
    keep ("10-minimum-size");
    EXPECT_EQ (window->getWidth(), KelvaneWindow::minimumWidth);
}

TEST_F (MainWindowStates, SortListOpenAndFolderFieldsAtTheStartAndTheMinimumSize)
{
    // Folders deep enough that no field shows a whole path, each ending in its own name.
    const auto deep = dir.getChildFile ("a long way down/through several folders/of a shared disk/to the");
    engine->getIOProvider().setOutputDir (deep.getChildFile ("normalised files"));
    engine->getIOProvider().setWatchfolderInputDir (deep.getChildFile ("watch in"));
    engine->getIOProvider().setWatchfolderOutputDir (deep.getChildFile ("watch out"));
    auto& reports = engine->getReportManager();
    reports.setCreateReportPerFile (true);
    reports.setUseReportPerFileCollectionPath (true);
    reports.setReportPerFileCollectionPath (deep.getChildFile ("file reports"));
    reports.setCreateSummaryReport (true);
    reports.setSummaryReportPath (deep.getChildFile ("summaries"));
    peer->importFiles ({ coretest::writeWav (dir.getChildFile ("music/Interview.wav"), 1.0).getFullPathName() });
    // The import's progress window holds the keyboard and the mouse until it has gone.
    ASSERT_TRUE (coretest::pumpUntil ([&] { return peer->tableModel.getNumRows() == 1 && ImportFilesTask::getNumTasks() == 0; }, 10000));
    const int startWidth = window->getWidth(), startHeight = window->getHeight();
    ASSERT_GT (startWidth, KelvaneWindow::minimumWidth);
    parkPointer();
    ASSERT_TRUE (runUntil ([this] { return peer->titleLogo.getAlpha() >= 1.0f; })); // faded in, as in the other pictures

    for (auto size : { juce::Point<int> (startWidth, startHeight), juce::Point<int> (KelvaneWindow::minimumWidth, KelvaneWindow::minimumHeight) })
    {
        const auto suffix = "-" + juce::String (size.x) + "x" + juce::String (size.y);
        SCOPED_TRACE (suffix.toStdString());
        window->setSize (size.x, size.y);
        ASSERT_TRUE (flushMessages());

        // The footer shows the profile whole, the status leaving out what does not fit.
        auto* table = peer->tableToolFrame.getTable();
        ASSERT_NE (table, nullptr);
        const auto texts = peer->tableModel.getFooterTexts();
        EXPECT_EQ (TableFooter::layoutTexts (table->getFooter().getWidth(), texts).profile, texts.profile);

        // The sort list's menu lies over the box: the box's text stays readable there.
        auto* section = dynamic_cast<SortListSection*> (peer->menuBar.findSection (SortListSection::name));
        ASSERT_NE (section, nullptr);
        auto& box = section->getSortKeyBox();
        const auto text = box.getText();
        ASSERT_TRUE (text.isNotEmpty());
        // The box's text pixels: near the text colour, where the box's label draws the text.
        auto* boxLabel = findChild<juce::Label> (box, [] (juce::Label&) { return true; });
        ASSERT_NE (boxLabel, nullptr);
        const int textWidth = (int) std::ceil (boxLabel->getFont().getStringWidthFloat (text));
        const auto textArea = window->getLocalArea (boxLabel, boxLabel->getLocalBounds().withSizeKeepingCentre (textWidth + 4, boxLabel->getHeight()));
        const auto textColour = kelvane::style::textLight14LightGrey.colour;
        auto textPixels = [&] (const juce::Image& image, juce::Rectangle<int> area) {
            return countPixels (image, area, [&] (juce::Colour c) { return coloursNear (c, textColour, 24); });
        };
        const int closedTextPixels = textPixels (window->createComponentSnapshot (window->getLocalBounds()), textArea);
        ASSERT_GT (closedTextPixels, 20) << "no text in the closed box";
        bool seen = false;
        ModalDriver driver ({ [&] (juce::Component&) {
            auto* list = box.getOpenList();
            ASSERT_NE (list, nullptr) << "the sort list did not open";
            auto image = window->createComponentSnapshot (window->getLocalBounds());
            {
                juce::Graphics g (image);
                const auto at = list->getScreenPosition() - window->getScreenPosition();
                g.drawImageAt (list->createComponentSnapshot (list->getLocalBounds()), at.x, at.y);
            }
            keepImage ("11-sort-list-open" + suffix, image);
            // The text, as bright as where the closed box shows it (the arrow left aside).
            EXPECT_GE (textPixels (image, textArea), closedTextPixels * 9 / 10)
                << "\"" << text << "\" is not to be seen over the box while the menu is open";
            seen = true;
            for (auto* row : list->getRows())
                if (auto* label = dynamic_cast<juce::Label*> (row); label != nullptr && label->getText() == text)
                    return clickAt (*label, label->getLocalBounds().getCentre());
            ADD_FAILURE() << "no item " << text;
        } });
        click (box);
        ASSERT_TRUE (runUntil ([&] { return seen && ! box.isShowingList(); }));
        EXPECT_EQ (box.getText(), text);

        // The folder fields, each left after a click into it (Tab moves on), show the end of
        // their paths, where the folder's own name is, with the whole path as the tooltip.
        pressKey (*window, juce::KeyPress ('p', juce::ModifierKeys::commandModifier, 0));
        ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel != nullptr && peer->preferencesPanel->isShowing(); }));
        auto& panel = *dynamic_cast<CustomPreferencesPanel*> (peer->preferencesPanel.get());
        click (*panel.getTabbedComponent().getTabButton (2));
        auto& files = *dynamic_cast<FileReportPage*> (panel.getTabbedComponent().getPage (2));
        ASSERT_TRUE (runUntil ([&] { return files.isShowing() && files.getAlpha() >= 1.0f; }));
        click (files.enableWatchFolderCheckBox); // the watch folder's fields take clicks too
        juce::TextEditor* fields[] = { &files.audioOutputPathEditor, &files.reportPerFilePathEditor, &files.summaryReportPathEditor,
                                             &files.watchfolderInputEditor, &files.watchfolderOutputEditor };
        for (auto* field : fields)
        {
            auto& f = *field;
            ASSERT_TRUE (f.isEnabled());
            click (f);
            ASSERT_TRUE (f.hasKeyboardFocus (false));
            pressKey (f, juce::KeyPress (juce::KeyPress::tabKey));
            ASSERT_FALSE (f.hasKeyboardFocus (false));
        }
        ASSERT_TRUE (flushMessages());
        keepImage ("12-folder-fields" + suffix, window->createComponentSnapshot (window->getLocalBounds()));
        for (auto* field : fields)
        {
            const auto path = field->getText();
            SCOPED_TRACE (path.toStdString());
            EXPECT_EQ (field->getTooltip(), path);
            ASSERT_GT (field->getTextWidth(), field->getWidth()) << "the whole path fits: the field is no test of its end";
            const int middle = field->getHeight() / 2;
            EXPECT_GE (field->getTextIndexAt (field->getWidth() - 2, middle), path.length() - 1) << "the end of the path is cut";
        }
        click (panel.getCancelButton());
        ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel == nullptr; }));
    }
}

TEST_F (MainWindowStates, TheQuestionsAndAPasswordPromptWithTheButtonReturnPresses)
{
    // The window has the keyboard, as after the user clicked into it: the dialogs take it.
    parkPointer();
    window->toFront (true);
    ASSERT_TRUE (runUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
    peer->importFiles ({ coretest::writeWav (dir.getChildFile ("music/Interview.wav"), 1.0).getFullPathName(),
                         coretest::writeWav (dir.getChildFile ("music/Trailer.wav"), 1.0).getFullPathName() });
    ASSERT_TRUE (coretest::pumpUntil ([&] { return peer->tableModel.getNumRows() == 2 && ImportFilesTask::getNumTasks() == 0; }, 10000));

    auto shown = [this]() -> kelvane::Dialog* {
        auto* current = peer->overlay.getCurrent();
        return current != nullptr && peer->overlay.isShowingOverlay() ? dynamic_cast<kelvane::Dialog*> (current->getContent()) : nullptr;
    };
    auto focusedButtonText = [&]() -> juce::String {
        if (auto* d = shown())
            for (auto* b : d->getButtons())
                if (b->hasKeyboardFocus (false))
                    return b->getButtonText();
        return {};
    };
    auto cancelAndWait = [&] {
        ASSERT_NE (shown(), nullptr);
        click (*shown()->getButtons()[0]);
        ASSERT_TRUE (runUntil ([&] { return shown() == nullptr; }));
    };

    // Both rows selected, Delete: "Remove entries", Return on "Cancel".
    peer->perform (juce::ApplicationCommandTarget::InvocationInfo (Peer::selectAll));
    peer->perform (juce::ApplicationCommandTarget::InvocationInfo (Peer::removeSelected));
    ASSERT_TRUE (runUntil ([&] { return shown() != nullptr && focusedButtonText() == "Cancel"; }));
    EXPECT_EQ (shown()->getTitle().getText(), "Remove entries");
    keep ("13-remove-entries");
    cancelAndWait();

    // The quit question while the watch folder is on, Return on "Cancel".
    core->setWatchfolderEnabled (true);
    QuitConfirmation::request (engine->getCoreView(), nullptr, peer, [] {});
    ASSERT_TRUE (runUntil ([&] { return shown() != nullptr && focusedButtonText() == "Cancel"; }));
    EXPECT_EQ (shown()->getTitle().getText(), QuitConfirmation::dialogTitle);
    keep ("14-quit-question");
    cancelAndWait();
    core->setWatchfolderEnabled (false);

    // A password prompt: Return in its field presses nothing, so no button is marked; once the
    // keyboard is on "Cancel" (Tab), Return presses that, and it is marked.
    AccessManager::getInstance()->enterPasswordRoutine ({});
    ASSERT_TRUE (runUntil ([&] {
        auto* prompt = dynamic_cast<kelvane::AdministratorDialog*> (shown());
        return prompt != nullptr && prompt->getTextEditor().hasKeyboardFocus (false);
    }));
    keep ("15-password-prompt");
    shown()->getButtons()[0]->grabKeyboardFocus();
    ASSERT_EQ (focusedButtonText(), "Cancel");
    keep ("16-password-prompt-on-cancel");
    cancelAndWait();
}
