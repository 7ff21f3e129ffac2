// Selection by mouse and reordering by drag and drop in the table body.
#include "tests/table/TableFixture.h"

using namespace tabletest;

namespace
{
struct TableBodyTest : TableFixture
{
    void SetUp() override
    {
        TableFixture::SetUp();
        addJobsAndRebuild (6);
        model->setSortState (3, true, true, true); // by name: job000 .. job005
        deliver();
    }

    juce::StringArray names()
    {
        juce::StringArray n;
        for (int i = 0; i < model->getNumRows(); ++i)
            n.add (model->getRow (i)->job.jobName.upToFirstOccurrenceOf (".", false, false));
        return n;
    }

    /** Presses on a row and drags it vertically by dy (relative to the press). */
    void pressAndDrag (int index, int dy)
    {
        auto& r = rowComponent (index);
        auto& body = table->getBody();
        const juce::Point<int> down (200, 10);
        body.mouseDown (mouseEvent (r, down, juce::ModifierKeys::leftButtonModifier, down));
        body.mouseDrag (mouseEvent (r, down.translated (0, dy), juce::ModifierKeys::leftButtonModifier, down, true));
    }

    static constexpr auto ctrl = juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier;
    static constexpr auto shift = juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier;
};
} // namespace

TEST_F (TableBodyTest, ClickControlAndShiftSelection)
{
    tabletest::ChangeCounter tableChanges (*table);
    click (2);
    EXPECT_EQ (selected(), juce::Array<int> ({ 2 }));
    EXPECT_TRUE (rowComponent (2).selected);
    EXPECT_GT (tableChanges.take(), 0); // the tool frame hears of it

    click (4); // a plain click selects exactly the clicked row
    EXPECT_EQ (selected(), juce::Array<int> ({ 4 }));
    click (1, ctrl);
    EXPECT_EQ (selected(), juce::Array<int> ({ 1, 4 }));
    click (4, ctrl); // Control on a selected row removes it
    EXPECT_EQ (selected(), juce::Array<int> ({ 1 }));
    click (3, shift); // from the topmost selected row down
    EXPECT_EQ (selected(), juce::Array<int> ({ 1, 2, 3 }));
    click (2); // any click on a selected row deselects it
    EXPECT_EQ (selected(), juce::Array<int> ({ 1, 3 }));

    table->getBody().setRowRangeSelected (0, 5, false);
    click (2, shift); // nothing selected: from row 0
    EXPECT_EQ (selected(), juce::Array<int> ({ 0, 1, 2 }));
    table->getBody().setRowRangeSelected (0, 5, false);
    click (4);
    click (1, shift); // above the topmost selected row: from the clicked row down to it
    EXPECT_EQ (selected(), juce::Array<int> ({ 1, 2, 3, 4 }));

    // A press while every row is selected clears everything, the pressed row too.
    table->getBody().setRowRangeSelected (0, 5, true);
    click (3);
    EXPECT_TRUE (selected().isEmpty());

    // A right press only clears a full selection; otherwise it leaves the selection alone.
    click (0);
    click (5, juce::ModifierKeys::rightButtonModifier);
    // On a display it opens the row's menu (a window of its own): closed again, so that no
    // window outlives the test.
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_EQ (selected(), juce::Array<int> ({ 0 }));
    EXPECT_EQ (model->getNumSelectedRows(), 1);
}

TEST_F (TableBodyTest, RangesAreClampedAndBusyRowsAreNotSelectable)
{
    table->getBody().setRowRangeSelected (-10, 100, true);
    EXPECT_EQ (selected().size(), 6);
    table->getBody().setRowRangeSelected (100, -10, false);
    EXPECT_TRUE (selected().isEmpty());

    // A job a worker processes cannot be selected.
    for (auto& s : core->getJobStamps())
        if (core->getJobView (s.identifier)->jobName == "job002.wav")
            touch (*core->getJobList().findJob (s.identifier), [] (Job& j) { j.inProcess = true; });
    model->refreshRowsFromCore();
    table->getBody().setRowRangeSelected (0, 5, true);
    EXPECT_EQ (selected(), juce::Array<int> ({ 0, 1, 3, 4, 5 }));
    table->getBody().setRowRangeSelected (0, 5, false);
    click (2);
    EXPECT_TRUE (selected().isEmpty());

    TableModel empty (engine->getCoreView());
    Table bare;
    bare.getBody().setRowRangeSelected (0, 3, true); // no model: nothing
    EXPECT_TRUE (bare.getBody().getSelectedRows().isEmpty());
}

TEST_F (TableBodyTest, DragStartsBeyondFivePixels)
{
    pressAndDrag (1, 5);
    EXPECT_FALSE (table->getBody().isDraggingRows());
    EXPECT_EQ (selected(), juce::Array<int> ({ 1 }));
    table->getBody().mouseUp (mouseEvent (rowComponent (1), { 200, 15 }));

    pressAndDrag (1, -6);
    EXPECT_TRUE (table->getBody().isDraggingRows());
    // The dragged row takes no space while dragged.
    EXPECT_EQ (table->getBody().getRowBounds (1).getHeight(), 0);
    table->getBody().mouseUp (mouseEvent (*table->getBody().getRows()[0], { 200, 4 }));
    EXPECT_FALSE (table->getBody().isDraggingRows());
    EXPECT_EQ (table->getBody().getRowBounds (1).getHeight(), 32);
}

TEST_F (TableBodyTest, DropsMoveTheSelectedRowsAndMakeTheOrderManual)
{
    click (3);
    click (4, ctrl);
    // Drag row 3 up onto row 0: the gap opens above row 0.
    pressAndDrag (3, -(3 * 32) + 2);
    ASSERT_TRUE (table->getBody().isDraggingRows());
    table->getBody().itemDropped ({ juce::var(), nullptr, {} });
    table->getBody().mouseUp (mouseEvent (*table->getBody().getRows()[0], { 200, 4 }));
    EXPECT_EQ (names(), juce::StringArray ({ "job003", "job004", "job000", "job001", "job002", "job005" }));
    EXPECT_EQ (model->getSortState(), 0);

    // Cell backgrounds alternate again from row 0.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (rowComponent (i).getCells()[0]->background, TableCell::backgroundForRow (i));

    // Below the last row: to the end.
    table->getBody().setRowRangeSelected (0, 5, false);
    click (0);
    pressAndDrag (0, 6 * 32);
    table->getBody().itemDropped ({ juce::var(), nullptr, {} });
    table->getBody().mouseUp (mouseEvent (*table->getBody().getRows()[0], { 200, 4 }));
    EXPECT_EQ (names(), juce::StringArray ({ "job004", "job000", "job001", "job002", "job005", "job003" }));
}

TEST_F (TableBodyTest, NoDraggingDuringARun)
{
    table->getBody().setReorderAllowed (false);
    pressAndDrag (2, 40);
    EXPECT_FALSE (table->getBody().isDraggingRows());
}
