// The custom combo box's list: a desktop window over the box with its own modal loop (label
// "window": run under Xvfb). Clicks go through the windows' peers as the windowing system
// would send them; a driver acts from inside the list's loop.
#include "widgets/CustomizedComboBox.h"
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
/** Row heights easy to add up: items 20, separators and headings 10. */
struct RowHeights : kelvane::KelvaneLookAndFeel
{
    void getIdealPopupMenuItemSize (const juce::String&, bool isSeparator, int, int& w, int& h) override
    {
        w = 100;
        // Every expected height in this file is built from these two values; the fixture's open
        // list, for instance, is 24 + 20 * 4 + 10 + 10 + 6 = 140 px tall.
        h = isSeparator ? 10 : 20;
    }
};

struct ComboList : AppLookAndFeel
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
        box = std::make_unique<CustomizedComboBox> ("sort");
        // All row sizes come from heights; TearDown clears this pointer before the box is
        // destroyed.
        box->setLookAndFeel (&heights);
        box->addItem ("By name", 1);
        box->addItem ("By date", 2);
        // Id 2 stays in the list but disabled, for the test that tries to pick it.
        box->setItemEnabled (2, false);
        box->addSeparator();
        box->addSectionHeading ("Custom");
        box->addItem ("Manual", 3);
        // A negative id, so picking is checked for ids below zero as well as above.
        box->addItem ("Negative", -3);
        // Set without notification so changes starts at 0 and every test can count picks from
        // there.
        box->setSelectedId (1, juce::dontSendNotification);
        // Relative to the window at screen (100, 100), so the box sits at screen (140, 130), which
        // is where the list is expected to appear.
        box->setBounds (40, 30, 200, 24);
        box->onChange = [this] { ++changes; };
        window.addAndMakeVisible (*box);
    }

    void TearDown() override
    {
        // A list that a failed step left open is dismissed, and its pending messages are handled,
        // before the box goes away.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessages();
        // A test may already have destroyed the box from inside its own list's loop.
        if (box != nullptr)
            box->setLookAndFeel (nullptr);
        box.reset();
    }

    /** The list open now (checked), and a row of it by its text. */
    CustomComboBoxMenu& list()
    {
        // The list counts as open only if the box reports one and that list is the component
        // currently modal.
        auto* open = box->getOpenList();
        EXPECT_NE (open, nullptr);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), open);
        return *open;
    }

    juce::Component* row (const juce::String& text)
    {
        // Rows that are not labels, such as the separator, are skipped; the first label with
        // exactly this text wins, and no match gives nullptr.
        for (auto* r : list().getRows())
            if (auto* label = dynamic_cast<juce::Label*> (r); label != nullptr && label->getText() == text)
                return r;
        return nullptr;
    }

    /** Opens the list and runs the steps inside its loop; returns when it has closed. */
    int openWith (std::vector<ModalDriver::Step> steps)
    {
        // The driver has to exist before showPopup, which blocks in the list's modal loop until
        // the list closes; the steps run from inside that loop.
        ModalDriver driver (std::move (steps));
        box->showPopup();
        // The steps must close the list themselves; hitting the driver's time limit means they did
        // not.
        EXPECT_FALSE (driver.hitTimeLimit());
        EXPECT_FALSE (box->isShowingList());
        return driver.getStepsRun();
    }

    // Window point (450, 350) is screen (550, 450), outside the list's screen span of x 140 to 340
    // and y 130 to 270.
    TestWindow window { { 100, 100, 500, 400 }, "Main" };
    RowHeights heights;
    std::unique_ptr<CustomizedComboBox> box;
    int changes = 0;
};
} // namespace

TEST_F (ComboList, LiesOverTheBoxAndAddsUpItsRowHeights)
{
    // Three items and a separator under a 24 px box: 20 x 3 + 10 + 24 + 6.
    juce::ComboBox plain;
    plain.setLookAndFeel (&heights);
    plain.addItem ("a", 1);
    plain.addItem ("b", 2);
    plain.addSeparator();
    plain.addItem ("c", 3);
    plain.setBounds (10, 20, 150, 24);
    window.addAndMakeVisible (plain);
    {
        // The inner block destroys the menu while plain still has its look and feel, which is
        // cleared at the end.
        CustomComboBoxMenu menu (nullptr, &plain);
        menu.addItemsOf (plain);
        const auto bounds = menu.computeBounds();
        // Window (100, 100) plus box (10, 20) gives the screen corner (110, 120).
        EXPECT_EQ (bounds, juce::Rectangle<int> (110, 120, 150, 100));
        menu.setBounds (bounds);
        const auto& rows = menu.getRows();
        ASSERT_EQ (rows.size(), 4);
        // Rows start below the 24 px box area: items at y 24 and 44, the separator at 64, the last
        // item at 74, leaving a 6 px margin down to 100.
        EXPECT_EQ (rows[0]->getBounds(), juce::Rectangle<int> (0, 24, 150, 20));
        EXPECT_EQ (rows[2]->getBounds(), juce::Rectangle<int> (0, 64, 150, 10));
        EXPECT_EQ (rows[3]->getBounds(), juce::Rectangle<int> (0, 74, 150, 20));
        EXPECT_EQ (dynamic_cast<juce::Label*> (rows[0])->getBorderSize().getLeft(), 20);
    }
    plain.setLookAndFeel (nullptr);
}

TEST_F (ComboList, ShowsTheTickedItemBoldAndCannotPickADisabledOne)
{
    const int steps = openWith ({ [&] (juce::Component&) {
                                     EXPECT_EQ (list().getScreenBounds(), juce::Rectangle<int> (140, 130, 200, 24 + 20 * 4 + 10 + 10 + 6));
                                     auto* ticked = dynamic_cast<juce::Label*> (row ("By name"));
                                     auto* disabled = dynamic_cast<juce::Label*> (row ("By date"));
                                     ASSERT_NE (ticked, nullptr);
                                     ASSERT_NE (disabled, nullptr);
                                     EXPECT_TRUE (ticked->getFont().isBold());
                                     EXPECT_FALSE (disabled->getFont().isBold());
                                     EXPECT_EQ (disabled->findColour (juce::Label::textColourId), juce::Colour (style::greyColour));
                                     EXPECT_EQ (ticked->findColour (juce::Label::textColourId), juce::Colour (style::lightGreyColour));
                                     EXPECT_FALSE (disabled->isEnabled());
                                     click (*disabled); // nothing happens
                                 },
                                  [&] (juce::Component&) {
                                      // Still open, and the mouse over a row draws the bar under it.
                                      auto* ticked = row ("By name");
                                      mouseDownAt (*ticked, { 30, 10 });
                                      EXPECT_EQ (list().getHighlightCentreY(), ticked->getBounds().getCentreY());
                                      mouseUpAt (*ticked, { 30, 10 });
                                  } });
    // Two steps ran, so the click on the disabled row left the list open; releasing over the
    // ticked row then closed it without counting a change.
    EXPECT_EQ (steps, 2);
    // Combo box change messages may arrive through the message loop, so the queue is drained
    // before changes is read.
    runMessages();
    EXPECT_EQ (box->getSelectedId(), 1);
    EXPECT_EQ (changes, 0);
    EXPECT_FALSE (box->isPopupActive());
}

TEST_F (ComboList, PickingAnItemSelectsItOnce)
{
    for (auto pick : { std::pair<const char*, int> { "Manual", 3 }, { "Negative", -3 } })
    {
        // Reset before each pick, so each pick must give exactly one onChange call.
        changes = 0;
        openWith ({ [&] (juce::Component&) { click (*row (pick.first)); } });
        runMessages();
        EXPECT_EQ (box->getSelectedId(), pick.second);
        EXPECT_EQ (changes, 1);
    }
}

TEST_F (ComboList, AClickAnywhereButOnAnEnabledItemClosesItAndChangesNothing)
{
    // Row 2 is the separator and row 3 the heading; y 12 falls in the 24 px strip over the box,
    // and height - 2 falls in the 6 px bottom margin.
    for (auto where : { "outside", "heading", "separator", "box area", "margin" })
    {
        openWith ({ [&] (juce::Component&) {
            auto& l = list();
            const juce::String w (where);
            if (w == "outside")
                clickAt (window, { 450, 350 });
            else if (w == "heading")
                click (*l.getRows()[3]);
            else if (w == "separator")
                click (*l.getRows()[2]);
            else if (w == "box area")
                clickAt (l, { 100, 12 });
            else
                clickAt (l, { 100, l.getHeight() - 2 });
        } });
        runMessages();
        EXPECT_EQ (box->getSelectedId(), 1) << where;
        EXPECT_EQ (changes, 0) << where;
    }
}

TEST_F (ComboList, TheOpeningClickSelectsNothing)
{
    bool opened = false;
    // A click on the box opens the list only later, from the message loop, so openWith cannot be
    // used here; the step records that the list really opened.
    ModalDriver driver ({ [&] (juce::Component&) {
        opened = box->isShowingList();
        EXPECT_EQ (box->getSelectedId(), 1);
        clickAt (window, { 450, 350 });
    } });
    clickAt (*box, { 100, 12 }); // the list opens from the message loop
    EXPECT_TRUE (runUntil ([&] { return opened && ! box->isShowingList(); }));
    runMessages();
    EXPECT_EQ (box->getSelectedId(), 1);
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (driver.getStepsRun(), 1);
}

TEST_F (ComboList, ShowingItAgainFromInsideItsLoopDoesNothing)
{
    openWith ({ [&] (juce::Component&) {
        auto* open = box->getOpenList();
        // A second showPopup from inside the loop must not open another list.
        box->showPopup(); // returns at once
        EXPECT_EQ (box->getOpenList(), open);
        clickAt (window, { 450, 350 });
    } });
    EXPECT_EQ (box->getSelectedId(), 1);
}

TEST_F (ComboList, TheBoxGoingAwayWhileItsListIsOpenIsSafe)
{
    ModalDriver driver ({ [&] (juce::Component&) {
        box->setLookAndFeel (nullptr);
        box.reset();
    } });
    // The pointer is taken before the call because the step resets box while showPopup is still
    // running.
    auto* raw = box.get();
    raw->showPopup(); // returns with the box gone
    EXPECT_EQ (box, nullptr);
    EXPECT_EQ (driver.getStepsRun(), 1);
    runMessages();
}
