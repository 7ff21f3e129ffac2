// The job table's order as a user changes it in the main component on a display (label
// "window", under Xvfb): keys chosen in the sort list with the mouse, rows opened by their
// details button, dragged to another place and scrolled, through the framework's own mouse
// dispatch. An opened row stays with its job through every re-sort, rebuild and scroll
// (during a run too), and the sort list shows the order the table really has.
#include "shell/Peer.h"
#include "shell/ProcessingSections.h"
#include "shell/SortListSection.h"
#include "style/KelvaneLookAndFeel.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/shell/ShellFixture.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"

#include <set>

using namespace kelvane::test;

namespace
{
struct TableOrderOnScreen : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("order"));
        parkPointer();

        // Workers that hold each job until the test hands out a token, as a long scan would.
        engine = makeEngineWithScriptedWorkers (dir, [this] (coretest::ScriptedWorker& w) { process (w); });
        core = &engine->getCore();

        screen = std::make_unique<TestWindow> (juce::Rectangle<int> (0, 0, 1250, 700), "Main");
        peer = makePeerIn (*screen, *engine);
        ASSERT_TRUE (flushMessages());
    }

    void TearDown() override
    {
        tokens = 1 << 20;
        if (peer != nullptr && screen != nullptr)
            screen->removeChildComponent (peer.get());
        peer.reset();
        engine.reset();
        screen.reset();
        IOProvider::resetToDefaults();
    }

    /** As the worker does: the state, then the stamp that tells readers the job changed. */
    static void setState (Job& job, int state)
    {
        job.jobState = state;
        job.lastUpdateTime = juce::Time::currentTimeMillis();
    }

    void process (coretest::ScriptedWorker& w)
    {
        auto* job = w.job;
        setState (*job, JobState::scanning);
        for (;;)
        {
            if (w.stopRequested())
            {
                setState (*job, job->jobState.load() | JobState::aborted);
                return;
            }
            int t = tokens.load();
            if (t > 0 && tokens.compare_exchange_weak (t, t - 1))
                break;
            juce::Thread::sleep (1);
        }
        job->inputProgress = 1.0f;
        setState (*job, JobState::scanned);
    }

    /** Jobs of the given names and lengths (stereo), added as the import adds them. */
    void addJobs (const std::vector<std::pair<juce::String, double>>& jobs)
    {
        const int before = model().getNumRows();
        for (auto& [name, seconds] : jobs)
            core->getJobList().addJob (coretest::makeJob (coretest::writeWav (dir.getChildFile ("in/" + name), seconds)));
        core->triggerChange (3);
        ASSERT_TRUE (runUntil ([&] { return model().getNumRows() == before + (int) jobs.size(); }));
        runMessages (30);
    }

    TableModel& model() { return peer->tableModel; }
    Table& table() { return *peer->tableToolFrame.getTable(); }
    Table::TableBody& body() { return table().getBody(); }

    SortListSection& sortList()
    {
        return *dynamic_cast<SortListSection*> (peer->menuBar.findSection (SortListSection::name));
    }

    juce::StringArray names()
    {
        juce::StringArray n;
        for (int i = 0; i < model().getNumRows(); ++i)
            n.add (model().getRow (i)->job.jobName.upToFirstOccurrenceOf (".", false, false));
        return n;
    }

    int rowOf (const juce::String& name)
    {
        return names().indexOf (name);
    }

    /** Opens the sort list with a click and clicks the item with that text in it; returns
        once the model has that key and the table has taken the change. */
    void chooseSortKey (const juce::String& text, int key)
    {
        auto& box = sortList().getSortKeyBox();
        bool clicked = false;
        ModalDriver driver ({ [&] (juce::Component&) {
            auto* list = box.getOpenList();
            ASSERT_NE (list, nullptr) << "the sort list did not open";
            for (auto* r : list->getRows())
                if (auto* label = dynamic_cast<juce::Label*> (r); label != nullptr && label->getText() == text)
                {
                    ASSERT_TRUE (label->isEnabled()) << text;
                    clickAt (*label, label->getLocalBounds().getCentre());
                    clicked = true;
                    return;
                }
            ADD_FAILURE() << "no item " << text;
        } });
        clickAt (box, box.getLocalBounds().getCentre());
        ASSERT_TRUE (runUntil ([&] { return clicked && ! box.isShowingList(); })) << text;
        ASSERT_TRUE (runUntil ([&] { return model().getSortState() == key; })) << text << ": the key is " << model().getSortState();
        delivered();
        parkPointer();
    }

    /** Whatever the model has still to tell the table and the sort list, delivered now. */
    void delivered()
    {
        model().dispatchPendingMessages();
    }

    /** Clicks the details button of the row showing that job. */
    void openDetails (const juce::String& name)
    {
        auto* r = body().getRowComponent (rowOf (name));
        ASSERT_NE (r, nullptr) << name << " is not in view";
        auto* button = r->getDetailsButton();
        ASSERT_NE (button, nullptr);
        clickAt (*button, button->getLocalBounds().getCentre());
        ASSERT_TRUE (runUntil ([&] { return model().getRow (rowOf (name))->showDetails; })) << name;
        parkPointer();
    }

    /** Every row component in view shows the row at its place: its bounds, its height and its
        arrow are those of the job there; the opened jobs are exactly `opened`, each with its
        band under its own main line. Empty when all holds, else what is wrong. */
    std::string rowsDisagree (const std::set<juce::String>& opened)
    {
        std::string wrong;
        auto add = [&wrong] (const juce::String& s) { wrong += s.toStdString() + "\n"; };
        for (int i = 0; i < model().getNumRows(); ++i)
        {
            auto* row = model().getRow (i);
            const auto name = row->job.jobName.upToFirstOccurrenceOf (".", false, false);
            if (row->showDetails != (opened.count (name) > 0))
                add (name + (row->showDetails ? " is open" : " is closed"));
            const int wanted = TableRow::defaultBaseHeight + (row->showDetails ? TableRow::detailLineHeightFor (model(), row) : 0);
            if (body().getRowBounds (i).getHeight() != wanted)
                add (name + ": its place is " + juce::String (body().getRowBounds (i).getHeight()) + " px high");
        }
        for (auto* r : body().getRows())
        {
            if (! r->isVisible())
                continue;
            const int i = r->getRowIndex();
            auto* row = model().getRow (i);
            if (row == nullptr)
            {
                add ("a row component shows row " + juce::String (i) + " of " + juce::String (model().getNumRows()));
                continue;
            }
            const auto name = row->job.jobName.upToFirstOccurrenceOf (".", false, false);
            const int wanted = TableRow::defaultBaseHeight + (row->showDetails ? TableRow::detailLineHeightFor (model(), row) : 0);
            if (r->getBounds() != body().getRowBounds (i))
                add ("row " + juce::String (i) + " (" + name + ") is drawn at " + r->getBounds().toString() + ", its place is "
                     + body().getRowBounds (i).toString());
            if (r->getHeight() != wanted)
                add ("row " + juce::String (i) + " (" + name + ") is drawn " + juce::String (r->getHeight()) + " px high, not "
                     + juce::String (wanted));
            if (r->getDetailsButton()->getToggleState() != row->showDetails)
                add ("row " + juce::String (i) + " (" + name + ")'s arrow says " + (row->showDetails ? "closed" : "open"));
        }
        return wrong;
    }

    /** Drags the vertical scroll bar's thumb by dy pixels with the mouse. */
    void dragScrollBar (int dy)
    {
        auto& bar = table().getViewport().getVerticalScrollBar();
        ASSERT_TRUE (bar.isVisible());
        const auto start = table().getViewport().getViewPositionY();
        const auto thumb = juce::Point<int> (bar.getWidth() / 2, dy > 0 ? 20 : bar.getHeight() - 20);
        mouseDownAt (bar, thumb);
        for (int k = 1; k <= 10; ++k)
            mouseDragTo (bar, thumb.translated (0, dy * k / 10));
        mouseUpAt (bar, thumb.translated (0, dy));
        ASSERT_TRUE (runUntil ([&] { return table().getViewport().getViewPositionY() != start; })) << "the table does not scroll";
        runMessages (30);
    }

    juce::File dir;
    std::atomic<int> tokens { 0 };
    kelvane::KelvaneLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLookAndFeel { lookAndFeel };
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::unique_ptr<TestWindow> screen;
    std::unique_ptr<Peer> peer;
};

// Names and lengths chosen so that each order puts the jobs elsewhere.
const std::vector<std::pair<juce::String, double>> sevenJobs {
    { "Cue.wav", 1.0 },
    { "Ending.wav", 0.8 },
    { "Anthem.wav", 0.6 },
    { "Gong.wav", 0.5 },
    { "Bulletin.wav", 0.2 },
    { "Feature.wav", 0.3 },
    { "Drama.wav", 0.4 },
};
} // namespace

TEST_F (TableOrderOnScreen, AnOpenedRowMovesWithItsJobWhenAnotherKeyIsChosen)
{
    addJobs (sevenJobs);
    chooseSortKey ("Name", 3);
    ASSERT_EQ (names(), juce::StringArray ({ "Anthem", "Bulletin", "Cue", "Drama", "Ending", "Feature", "Gong" }));
    openDetails ("Bulletin");
    openDetails ("Ending");
    const std::set<juce::String> opened { "Bulletin", "Ending" };
    EXPECT_EQ (rowsDisagree (opened), "");

    chooseSortKey ("Duration", 2);
    ASSERT_EQ (names(), juce::StringArray ({ "Bulletin", "Feature", "Drama", "Gong", "Anthem", "Ending", "Cue" }));
    EXPECT_EQ (rowsDisagree (opened), "") << "after choosing Duration";
    saveImageForInspection (screen->createComponentSnapshot (screen->getLocalBounds()), "table-opened-rows-by-duration");

    chooseSortKey ("Added to list", 1);
    EXPECT_EQ (rowsDisagree (opened), "") << "after choosing Added to list";
    chooseSortKey ("Name", 3);
    EXPECT_EQ (rowsDisagree (opened), "") << "after choosing Name";

    // The direction arrow re-sorts too.
    auto& arrow = sortList().getOrderButton();
    clickAt (arrow, arrow.getLocalBounds().getCentre());
    ASSERT_TRUE (runUntil ([&] { return names()[0] == "Gong"; }));
    delivered();
    EXPECT_EQ (rowsDisagree (opened), "") << "after the arrow";

    // What the user sees: the opened job's band lies under its own main line, and closing it
    // there with its arrow closes it.
    auto* ending = body().getRowComponent (rowOf ("Ending"));
    ASSERT_NE (ending, nullptr);
    clickAt (*ending->getDetailsButton(), ending->getDetailsButton()->getLocalBounds().getCentre());
    ASSERT_TRUE (runUntil ([&] { return ! model().getRow (rowOf ("Ending"))->showDetails; }));
    EXPECT_EQ (rowsDisagree ({ "Bulletin" }), "") << "after closing Ending";
}

// A large import reaches the table a slice per turn of the message loop: a row the user
// clicks while the rows still arrive, and a row opened before, stay with their jobs as the
// later slices are merged in, and the table ends with every job.
TEST_F (TableOrderOnScreen, AClickedAndAnOpenedRowStayWithTheirJobsWhileALargeImportArrives)
{
    addJobs ({ { "m-open.wav", 0.1 }, { "m-picked.wav", 0.1 } });
    chooseSortKey ("Name", 3);
    openDetails ("m-open");

    // Names on both sides of the two (files that need not exist: the rows are what counts).
    const int n = TableModel::newRowsPerTurn * 3 + 100;
    for (int i = 0; i < n; ++i)
        core->getJobList().addJob (coretest::makeJob (dir.getChildFile ("in").getChildFile ((i % 2 == 0 ? "a" : "z") + juce::String (i).paddedLeft ('0', 5) + ".wav")));

    // The click comes while the rows arrive: once the table has been told of some of the new
    // rows and not all, at the next turn of the loop (the table has its picture by then).
    struct Click
    {
        bool due = false, ran = false;
        int rowsWhenClicked = -1;
    };
    auto state = std::make_shared<Click>();
    struct Alive
    {
        std::shared_ptr<bool> flag = std::make_shared<bool> (true);
        ~Alive() { *flag = false; }
    } alive;
    auto clickPicked = [this, state, n, flag = alive.flag] {
        if (! *flag)
            return; // the test has ended
        state->ran = true;
        delivered();
        const int rows = model().getNumRows();
        if (rows >= n + 2)
            return;
        state->rowsWhenClicked = rows;
        const int row = rowOf ("m-picked");
        ASSERT_GE (row, 0);
        table().getViewport().setViewPosition (0, body().getRowBounds (row).getY());
        auto* r = body().getRowComponent (row);
        ASSERT_NE (r, nullptr) << "m-picked is not in view";
        clickAt (*r, { r->getWidth() / 3, r->getHeight() / 2 });
        parkPointer();
    };
    struct WhileArriving : juce::ChangeListener
    {
        std::function<void()> onChange;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { onChange(); }
    } listener;
    listener.onChange = [&, state, clickPicked] {
        const int rows = model().getNumRows();
        if (! state->due && rows > 2 && rows < n + 2)
        {
            state->due = true;
            juce::MessageManager::callAsync (clickPicked);
        }
    };
    model().addChangeListener (&listener);
    core->triggerChange (3);
    const bool arrived = runUntil ([&] { return model().getNumRows() == n + 2 && (! state->due || state->ran); }, 60000);
    model().removeChangeListener (&listener);
    ASSERT_TRUE (arrived) << model().getNumRows();
    delivered();

    const int rowsWhenClicked = state->rowsWhenClicked;
    EXPECT_GT (rowsWhenClicked, 2) << "the rows all came at once";
    ASSERT_GE (rowOf ("m-picked"), 0);
    EXPECT_TRUE (model().getRow (rowOf ("m-picked"))->isSelected);
    EXPECT_EQ (model().getNumSelectedRows(), 1);
    EXPECT_TRUE (model().getRow (rowOf ("m-open"))->showDetails);
    EXPECT_EQ (rowOf ("m-open"), (n + 1) / 2);
    EXPECT_EQ (rowOf ("m-picked"), (n + 1) / 2 + 1);
    table().getViewport().setViewPosition (0, body().getRowBounds (rowOf ("m-open")).getY());
    delivered();
    EXPECT_EQ (rowsDisagree ({ "m-open" }), "");
}

TEST_F (TableOrderOnScreen, AnOpenedRowStaysWithItsJobThroughScrollingAndRebuilds)
{
    std::vector<std::pair<juce::String, double>> jobs;
    for (int i = 0; i < 40; ++i)
        jobs.push_back ({ "take" + juce::String (i).paddedLeft ('0', 2) + ".wav", 0.1 + 0.01 * ((i * 7) % 40) });
    addJobs (jobs);
    chooseSortKey ("Name", 3);
    openDetails ("take02");
    std::set<juce::String> opened { "take02" };

    // To the end of the list and back, by the scroll bar.
    dragScrollBar (400);
    EXPECT_EQ (rowsDisagree (opened), "") << "scrolled down";
    openDetails (names()[38]);
    opened.insert (names()[38]);
    dragScrollBar (-400);
    EXPECT_EQ (rowsDisagree (opened), "") << "scrolled back";

    // A re-sort while scrolled, then back to the top.
    chooseSortKey ("Duration", 2);
    EXPECT_EQ (rowsDisagree (opened), "") << "by duration";
    dragScrollBar (200);
    EXPECT_EQ (rowsDisagree (opened), "") << "by duration, scrolled";

    // Jobs added (a rebuild that re-sorts) and one removed.
    addJobs ({ { "take00a.wav", 0.05 }, { "take02a.wav", 0.5 } });
    EXPECT_EQ (rowsDisagree (opened), "") << "after a rebuild";
    core->removeJob (model().getRow (0)->key.identifier);
    core->triggerChange (3);
    ASSERT_TRUE (runUntil ([&] { return model().getNumRows() == 41; }));
    delivered();
    EXPECT_EQ (rowsDisagree (opened), "") << "after a removal";
}

TEST_F (TableOrderOnScreen, AnOpenedRowFollowsItsJobWhileARunSortsByStatusAndAfterIt)
{
    addJobs (sevenJobs);
    chooseSortKey ("Name", 3);
    openDetails ("Anthem");
    openDetails ("Drama");
    const std::set<juce::String> opened { "Anthem", "Drama" };

    core->setNumParallelWorkers (2);
    core->setNumOfWorkersRestricted (true);
    auto* processing = dynamic_cast<ProcessingSection*> (peer->menuBar.findSection (ProcessingSection::name));
    ASSERT_NE (processing, nullptr);
    clickAt (processing->getStartStopButton(), processing->getStartStopButton().getLocalBounds().getCentre());
    ASSERT_TRUE (runUntil ([&] { return (core->getRunFlags() & Core::userRunActive) != 0; }));
    parkPointer();

    // The table's copies show the first two jobs in process (the workers hold them).
    auto copiesAreCurrent = [this] {
        for (int i = 0; i < model().getNumRows(); ++i)
        {
            const auto* row = model().getRow (i);
            const auto view = core->getJobView (row->key.identifier);
            if (! view.has_value() || view->jobState != row->job.jobState)
                return false;
        }
        return true;
    };
    auto numInTable = [this] (int state) {
        int n = 0;
        for (int i = 0; i < model().getNumRows(); ++i)
            n += model().getRow (i)->job.jobState == state ? 1 : 0;
        return n;
    };
    ASSERT_TRUE (runUntil ([&] { return numInTable (JobState::scanning) == 2 && copiesAreCurrent(); }));

    // Sorted by status, the waiting jobs come first, each state's jobs in the order they were
    // added: both opened jobs move.
    chooseSortKey ("Processing Status", 4);
    EXPECT_EQ (names(), juce::StringArray ({ "Cue", "Ending", "Gong", "Feature", "Drama", "Anthem", "Bulletin" }));
    EXPECT_EQ (rowsDisagree (opened), "") << "sorted by status";

    // One job after the other ends, and the next one starts: each end sorts the list again.
    for (int done = 1; done <= 7; ++done)
    {
        ++tokens;
        ASSERT_TRUE (runUntil ([&] { return numInTable (JobState::scanned) == done && copiesAreCurrent(); }, 10000)) << done;
        delivered();
        EXPECT_EQ (rowsDisagree (opened), "") << done << " done: " << names().joinIntoString (" ");
    }
    // The end of the run reaches the table: it stops refreshing.
    ASSERT_TRUE (runUntil ([&] {
        return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0 && ! table().isRefreshing()
            && copiesAreCurrent();
    }));
    delivered();
    EXPECT_EQ (rowsDisagree (opened), "") << "after the run";
    saveImageForInspection (screen->createComponentSnapshot (screen->getLocalBounds()), "table-opened-rows-after-a-run-by-status");

    // Now that jobs were processed, "Processing Order" may be chosen.
    chooseSortKey ("Processing Order", SortListSection::processingOrderKey);
    EXPECT_EQ (rowsDisagree (opened), "") << "by processing order";
}

TEST_F (TableOrderOnScreen, ADropShowsManualOrderAtOnceAndEveryKeySortsAgain)
{
    addJobs (sevenJobs);
    chooseSortKey ("Name", 3);
    auto& box = sortList().getSortKeyBox();
    EXPECT_EQ (box.getText(), "Name");
    const auto byName = names();

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        // "Gong" dragged above "Bulletin".
        auto point = [this] (int index) {
            const auto b = body().getRowBounds (index);
            return table().getLocalPoint (&body(), juce::Point<int> (200, b.getY() + 10));
        };
        const auto from = point (6), to = point (1);
        mouseDownAt (table(), from);
        for (int k = 1; k <= 24; ++k)
            mouseDragTo (table(), from + (to - from) * k / 24);
        ASSERT_TRUE (body().isDraggingRows());
        mouseUpAt (table(), to);
        ASSERT_EQ (names(), juce::StringArray ({ "Anthem", "Gong", "Bulletin", "Cue", "Drama", "Ending", "Feature" }));
        EXPECT_EQ (model().getSortState(), 0);

        // The list says so as soon as the drop's messages are delivered, without any other change.
        EXPECT_TRUE (runUntil ([&] { return box.getText() == "manual"; }, 3000)) << "the list still shows " << box.getText();
        EXPECT_FALSE (sortList().getOrderButton().isVisible());
        if (round == 0)
            saveImageForInspection (screen->createComponentSnapshot (screen->getLocalBounds()), "table-after-a-drop-manual-order");
        EXPECT_TRUE (runUntil ([&] {
            auto* container = juce::DragAndDropContainer::findParentDragContainerFor (&body());
            return container == nullptr || ! container->isDragAndDropActive();
        }));

        // Choosing the key the list showed before the drag sorts by it again.
        chooseSortKey ("Name", 3);
        EXPECT_EQ (names(), byName);
        EXPECT_EQ (box.getText(), "Name");
        EXPECT_TRUE (sortList().getOrderButton().isVisible());
    }
}
