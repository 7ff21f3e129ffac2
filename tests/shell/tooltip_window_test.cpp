// Tooltips of the main component on a display (label "window", under Xvfb), with the real
// pointer moved by the X server (the framework learns of it from its own X events, as from a
// user's mouse): a tooltip that showed goes away when the pointer leaves the window, also while
// a run repaints the table every few ticks. While the pointer is elsewhere, neither the tooltip
// window nor the framework looks where it is.
#include "shell/Peer.h"
#include "shell/SortListSection.h"
#include "shell/ViewSections.h"
#include "style/KelvaneLookAndFeel.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/shell/ShellFixture.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;

namespace
{
struct TooltipsOnScreen : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("tooltips"));
        parkPointer();

        // Workers that report progress every few milliseconds until the test ends, as a scan
        // of long files does: the table repaints their rows at each refresh.
        engine = makeEngineWithScriptedWorkers (dir, [this] (coretest::ScriptedWorker& w) {
            auto* job = w.job;
            job->jobState = JobState::scanning;
            for (int i = 0; ! release.load() && ! w.stopRequested(); ++i)
            {
                job->inputProgress = (float) (i % 100) / 100.0f;
                job->lastUpdateTime = juce::Time::currentTimeMillis();
                juce::Thread::sleep (5);
            }
        });
        core = &engine->getCore();

        // Away from the screen's edges: the pointer can leave it on every side.
        screen = std::make_unique<TestWindow> (juce::Rectangle<int> (100, 100, 1100, 700), "Main");
        peer = makePeerIn (*screen, *engine);
        for (int i = 0; i < 12; ++i)
            core->getJobList().addJob (coretest::makeJob (coretest::writeWav (dir.getChildFile ("in/take" + juce::String (i) + ".wav"), 0.1)));
        core->triggerChange (3);
        ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getNumRows() == 12; }));
    }

    void TearDown() override
    {
        release = true;
        parkPointer();
        if (peer != nullptr && screen != nullptr)
            screen->removeChildComponent (peer.get());
        peer.reset();
        engine.reset();
        screen.reset();
        IOProvider::resetToDefaults();
    }

    bool runIsActive() const { return (core->getRunFlags() & Core::userRunActive) != 0; }

    juce::File dir;
    std::atomic<bool> release { false };
    kelvane::KelvaneLookAndFeel lookAndFeel;
    ScopedDefaultLookAndFeel scopedLookAndFeel { lookAndFeel };
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::unique_ptr<TestWindow> screen;
    std::unique_ptr<Peer> peer;
};
} // namespace

TEST_F (TooltipsOnScreen, ATooltipGoesWhenThePointerLeavesTheWindowAlsoDuringARun)
{
    auto* measurands = dynamic_cast<MeasurandSection*> (peer->menuBar.findSection (MeasurandSection::name));
    ASSERT_NE (measurands, nullptr);
    auto& truePeak = measurands->getColumnButton (MeasurandSection::numButtons - 1);
    auto& tooltip = peer->tooltipWindow;

    struct Case
    {
        const char* where;
        bool duringARun;
        std::function<juce::Component&()> target;
    };
    const Case cases[] = {
        { "the True Peak column's button, idle", false, [&]() -> juce::Component& { return truePeak; } },
        { "the True Peak column's button, during a run", true, [&]() -> juce::Component& { return truePeak; } },
        { "a row, during a run", true, [&]() -> juce::Component& {
             return *peer->tableToolFrame.getTable()->getBody().getRowComponent (9);
         } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        if (c.duringARun && ! runIsActive())
        {
            core->startProcessing (true);
            ASSERT_TRUE (runUntil ([&] { return peer->tableToolFrame.getTable()->isRefreshing(); }));
        }
        ASSERT_EQ (runIsActive(), c.duringARun);

        // The pointer rests on it until its tooltip shows.
        auto& target = c.target();
        movePointerTo (target.getScreenBounds().getCentre());
        ASSERT_TRUE (runUntil ([&] { return tooltip.isVisible(); }, 15000)) << "no tooltip";
        EXPECT_EQ (tooltip.getTipFor (target), dynamic_cast<juce::TooltipClient&> (target).getTooltip());
        if (&target == &truePeak)
        {
            EXPECT_EQ (truePeak.getTooltip(), "hide Max. True Peak column");
        }

        if (c.duringARun && &target == &truePeak)
            saveImageForInspection (screen->createComponentSnapshot (screen->getLocalBounds()), "tooltip-during-a-run");

        // The pointer leaves the window: the tooltip goes at its next look (a few ticks).
        movePointerTo ({ 1250, 950 });
        EXPECT_TRUE (runUntil ([&] { return ! tooltip.isVisible(); }, 3000)) << "the tooltip stays after the pointer left";
        EXPECT_EQ (runIsActive(), c.duringARun);
    }
}

// The tooltip window looks at the pointer (a round trip to the X server each time) only while
// the pointer is over the window, and the framework's own look at the pointer for its mouse
// listeners stops too once it left; the pointer coming back starts them, and tips still show.
TEST_F (TooltipsOnScreen, NothingLooksAtThePointerWhileItIsElsewhere)
{
    auto* measurands = dynamic_cast<MeasurandSection*> (peer->menuBar.findSection (MeasurandSection::name));
    ASSERT_NE (measurands, nullptr);
    auto& truePeak = measurands->getColumnButton (MeasurandSection::numButtons - 1);
    auto& tooltip = peer->tooltipWindow;
    // (the framework's look is its desktop's timer, a private base)
    auto& frameworkLook = *(juce::Timer*) &juce::Desktop::getInstance();
    const auto nothingLooks = [&] { return ! peer->tooltipTimerSwitch.isLooking() && ! frameworkLook.isTimerRunning(); };

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        EXPECT_TRUE (runUntil (nothingLooks, 3000)) << "something looks at the pointer while it is away";

        movePointerTo (truePeak.getScreenBounds().getCentre());
        EXPECT_TRUE (runUntil ([&] { return peer->tooltipTimerSwitch.isLooking(); }, 3000));
        ASSERT_TRUE (runUntil ([&] { return tooltip.isVisible(); }, 15000)) << "no tooltip";

        movePointerTo ({ 1250, 950 });
        EXPECT_TRUE (runUntil ([&] { return ! tooltip.isVisible(); }, 3000)) << "the tooltip stays after the pointer left";
    }
    EXPECT_TRUE (runUntil (nothingLooks, 3000)) << "something looks at the pointer while it is away";
}

// A row's tip, then a click on the sort list: its list opens in a window of its own, over
// which the tooltip window no longer looks, and the row's tip is not left on screen beside it.
TEST_F (TooltipsOnScreen, ATooltipGoesWhenTheSortListOpens)
{
    auto* sortList = dynamic_cast<SortListSection*> (peer->menuBar.findSection (SortListSection::name));
    ASSERT_NE (sortList, nullptr);
    auto& box = sortList->getSortKeyBox();
    auto& tooltip = peer->tooltipWindow;
    auto& row = *peer->tableToolFrame.getTable()->getBody().getRowComponent (9);

    movePointerTo (row.getScreenBounds().getCentre());
    ASSERT_TRUE (runUntil ([&] { return tooltip.isVisible(); }, 15000)) << "no tooltip";
    ASSERT_EQ (tooltip.getTipFor (row), dynamic_cast<juce::TooltipClient&> (row).getTooltip());

    bool listOpen = false, tipShownBesideIt = true;
    ModalDriver driver ({ [&] (juce::Component&) {
        listOpen = box.getOpenList() != nullptr;
        tipShownBesideIt = tooltip.isVisible();
        saveImageForInspection (screen->createComponentSnapshot (screen->getLocalBounds()), "tooltip-sort-list");
    } });
    movePointerTo (box.getScreenBounds().getCentre());
    click (box);
    ASSERT_TRUE (runUntil ([&] { return driver.getStepsRun() == 1 && ! box.isShowingList(); }));
    EXPECT_TRUE (listOpen) << "the sort list did not open";
    EXPECT_FALSE (tipShownBesideIt) << "the row's tip stayed on screen beside the open list";
}

// The walk: the pointer resting on the footer showed the first row's tip. The footer stands for
// no row: moved there from a row whose tip shows, the pointer takes the tip away at the tooltip
// window's next look instead of showing another row's.
TEST_F (TooltipsOnScreen, TheFooterShowsNoRowsTip)
{
    auto& table = *peer->tableToolFrame.getTable();
    auto& footer = table.getFooter();
    auto& tooltip = peer->tooltipWindow;
    auto& row = *table.getBody().getRowComponent (9);

    for (const auto at : { footer.getLocalBounds().getCentre(), juce::Point<int> (3, footer.getHeight() / 2) })
    {
        SCOPED_TRACE ("at " + at.toString() + " in the footer");
        const auto point = footer.localPointToGlobal (at);
        ASSERT_EQ (screen->getComponentAt (screen->getLocalPoint (nullptr, point)), &footer) << "something else lies under the pointer there";

        movePointerTo (row.getScreenBounds().getCentre());
        ASSERT_TRUE (runUntil ([&] { return tooltip.isVisible(); }, 15000)) << "no tooltip on the row";
        const auto rowsTip = tooltip.getBounds();

        movePointerTo (point);
        ASSERT_TRUE (runUntil ([&] { return ! tooltip.isVisible() || tooltip.getBounds() != rowsTip; }, 5000))
            << "the tooltip window did not look again";
        EXPECT_FALSE (tooltip.isVisible()) << "a tip shows over the footer: \"" << tooltip.getTipFor (footer) << "\"";
        EXPECT_EQ (tooltip.getTipFor (footer), juce::String());
    }
}
