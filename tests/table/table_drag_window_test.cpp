// The table in a real window (label "window", under Xvfb): rows reordered by dragging them
// with the mouse, every event going through the framework's own mouse and drag-and-drop
// dispatch (the drop target is found by the framework, not called by the test); dragging
// that scrolls the view; drags that end badly; and columns wider than the table, which then
// scrolls sideways with its header.
#include "table/Table.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/table/TableWidgetFixture.h"

#include <typeinfo>

using namespace kelvane::test;
using namespace tabletest;

namespace
{
struct TableOnScreen : TableWidgetFixture
{
    static constexpr int numJobs = 40;

    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        TableWidgetFixture::SetUp();
        parkPointer();
        for (int i = 0; i < numJobs; ++i)
            addJob ("job" + juce::String (i).paddedLeft ('0', 3) + ".wav");
        model->coreChanged (3);
        model->setSortState (3, true, true, true); // by name: job000, job001, ...
        model->dispatchPendingMessages();

        // The window is taller than the table: below it lies window that is no drop target.
        window = std::make_unique<TestWindow> (juce::Rectangle<int> (10, 10, 1250, 460), "Table drag");
        table = std::make_unique<Table>();
        table->setModel (model.get());
        table->addStandardColumns();
        window->addAndMakeVisible (*table);
        table->setBounds (0, 0, window->getWidth(), 400);
        table->updateRows();
        model->dispatchPendingMessages();
        ASSERT_TRUE (flushMessages());
    }

    void TearDown() override
    {
        if (table != nullptr)
            dragEnded();
        table.reset();
        window.reset();
        TableWidgetFixture::TearDown();
    }

    Table::TableBody& body() { return table->getBody(); }

    static std::string str (const juce::StringArray& a) { return a.joinIntoString (" ").toStdString(); }

    juce::StringArray names() const
    {
        juce::StringArray n;
        for (int i = 0; i < model->getNumRows(); ++i)
            n.add (model->getRow (i)->job.jobName.upToFirstOccurrenceOf (".", false, false));
        return n;
    }

    /** A point of a model row (which must be in view), in table coordinates. */
    juce::Point<int> rowPoint (int index, int y = 10)
    {
        const auto b = body().getRowBounds (index);
        EXPECT_FALSE (b.isEmpty()) << "row " << index << " has no place";
        return table->getLocalPoint (&body(), juce::Point<int> (200, b.getY() + y));
    }

    /** Mouse moves with the button held, in steps of at most 8 px, to a table point. */
    void dragTo (juce::Point<int> from, juce::Point<int> to)
    {
        const int steps = juce::jmax (1, (int) std::ceil (from.getDistanceFrom (to) / 8.0));
        for (int k = 1; k <= steps; ++k)
            mouseDragTo (*table, from + (to - from) * k / steps);
    }

    /** The framework's drag image, wherever it lives. */
    juce::Component* findDragImage (juce::Component& root)
    {
        for (auto* c : root.getChildren())
        {
            if (juce::String (typeid (*c).name()).contains ("DragImageComponent"))
                return c;
            if (auto* found = findDragImage (*c))
                return found;
        }
        return nullptr;
    }

    /** Where the drop goes now: the row below the gap, the row count for the end. */
    int gapRow()
    {
        int previousBottom = 0;
        for (int i = 0; i < model->getNumRows(); ++i)
        {
            const auto b = body().getRowBounds (i);
            if (b.getHeight() == 0)
                continue;
            if (b.getY() - previousBottom >= 2)
                return i;
            previousBottom = b.getBottom();
        }
        return model->getNumRows();
    }

    /** The order a move of the given rows before row `before` gives. */
    juce::StringArray moved (juce::StringArray order, const juce::StringArray& moving, int before)
    {
        const auto target = before < order.size() ? order[before] : juce::String();
        for (auto& m : moving)
            order.removeString (m);
        int at = target.isEmpty() ? order.size() : order.indexOf (target);
        for (auto& m : moving)
            order.insert (at++, m);
        return order;
    }

    /** Waits until the framework has let go of the last drag (its image lives on a moment
        after the release, and a new drag from the same row waits for it). */
    bool dragEnded()
    {
        return runUntil ([this] {
            auto* container = juce::DragAndDropContainer::findParentDragContainerFor (&body());
            return container == nullptr || ! container->isDragAndDropActive();
        },
                         3000);
    }

    void startRun()
    {
        core->startProcessing (true);
        model->sendChangeMessage();
        model->dispatchPendingMessages();
    }

    void stopRun()
    {
        core->stopProcessing (true);
        model->sendChangeMessage();
        model->dispatchPendingMessages();
    }

    std::unique_ptr<TestWindow> window;
    std::unique_ptr<Table> table;
};
} // namespace

TEST_F (TableOnScreen, DraggedRowDropsIntoTheGapAndTheImageKeepsTheGrab)
{
    const auto before = names();
    const auto down = rowPoint (5);
    mouseDownAt (*table, down);
    const auto target = rowPoint (1);
    dragTo (down, target);
    ASSERT_TRUE (body().isDraggingRows());
    EXPECT_EQ (gapRow(), 1);

    // The image hangs where the row was grabbed: 200, 10 inside it.
    auto* image = findDragImage (*window);
    ASSERT_NE (image, nullptr) << "no drag image: the framework's drag did not start";
    EXPECT_EQ (image->getScreenPosition(), table->localPointToGlobal (target) - juce::Point<int> (200, 10));

    mouseUpAt (*table, target);
    EXPECT_FALSE (body().isDraggingRows());
    EXPECT_EQ (str (names()), str (moved (before, { "job005" }, 1)));
    EXPECT_EQ (model->getSortState(), 0) << "a drop makes the order manual";
    EXPECT_EQ (body().getSelectedRows(), juce::Array<int> ({ 1 }));
    ASSERT_TRUE (dragEnded());

    // Two picked rows, dropped below the last row, where the body ends and the view goes on.
    clickAt (*table, rowPoint (2));
    clickAt (*table, rowPoint (4), juce::ModifierKeys::ctrlModifier);
    ASSERT_EQ (body().getSelectedRows(), juce::Array<int> ({ 2, 4 }));

    // Only as many rows as fit: with fewer, the empty part of the view lies below them.
    model->setStringProperty (TableModel::filterText, "job00");
    model->dispatchPendingMessages();
    ASSERT_EQ (model->getNumRows(), 10);
    ASSERT_LT (body().getHeight(), table->getViewport().getHeight());
    const auto filtered = names();
    juce::StringArray picked;
    for (int i : body().getSelectedRows())
        picked.add (filtered[i]);
    ASSERT_EQ (picked, juce::StringArray ({ "job001", "job003" }));
    const auto grab = rowPoint (filtered.indexOf ("job001"));
    mouseDownAt (*table, grab);
    const auto empty = table->getLocalPoint (&table->getViewport(), juce::Point<int> (200, table->getViewport().getHeight() - 20));
    dragTo (grab, empty);
    ASSERT_TRUE (body().isDraggingRows());
    mouseUpAt (*table, empty);
    EXPECT_EQ (str (names()), str (moved (filtered, picked, 10)));
}

TEST_F (TableOnScreen, DraggingThatScrollsMovesOnlyThePickedRow)
{
    const auto before = names();
    const auto down = rowPoint (3);
    mouseDownAt (*table, down);
    dragTo (down, down.translated (0, 40));
    ASSERT_TRUE (body().isDraggingRows());

    // Hold the mouse at the bottom of the view: every drag event scrolls by up to 10 px, and
    // row components are rebound to the rows that come into view.
    const auto& viewport = table->getViewport();
    const auto edge = table->getLocalPoint (&viewport, juce::Point<int> (200, viewport.getHeight() - 8));
    dragTo (down.translated (0, 40), edge);
    for (int step = 0; step < 30; ++step)
    {
        // (the framework passes on a move only: the pointer trembles by a pixel)
        mouseDragTo (*table, edge.translated (0, step % 2));
        EXPECT_EQ (model->getNumSelectedRows(), 1) << "after scroll step " << step;
    }
    EXPECT_GT (viewport.getViewPositionY(), 200);

    // Back into the middle of the view, where the scrolling stops, and drop.
    const auto middle = table->getLocalPoint (&viewport, juce::Point<int> (200, viewport.getHeight() / 2));
    dragTo (edge, middle);
    EXPECT_EQ (model->getNumSelectedRows(), 1);
    const int gap = gapRow();
    ASSERT_GT (gap, 4);
    ASSERT_LT (gap, numJobs);
    mouseUpAt (*table, middle);
    EXPECT_EQ (str (names()), str (moved (before, { "job003" }, gap)));
    EXPECT_EQ (model->getNumSelectedRows(), 1);
}

TEST_F (TableOnScreen, DragsThatEndBadlyMoveNothing)
{
    const auto before = names();

    // Released below the table, on the header, and outside the window.
    for (auto end : { juce::Point<int> (200, 430), juce::Point<int> (200, 20), juce::Point<int> (200, -40) })
    {
        SCOPED_TRACE (end.toString());
        const auto down = rowPoint (2);
        mouseDownAt (*table, down);
        dragTo (down, rowPoint (6));
        ASSERT_TRUE (body().isDraggingRows());
        dragTo (rowPoint (6), end);
        mouseUpAt (*table, end);
        EXPECT_FALSE (body().isDraggingRows());
        EXPECT_EQ (str (names()), str (before));
        EXPECT_EQ (body().getRowBounds (2).getHeight(), 32) << "the dragged row is shown again";
        ASSERT_TRUE (dragEnded());
        table->getViewport().setViewPosition (0, 0);
    }

    // A run starts during the drag: its order is the list's, the drop does nothing.
    {
        const auto down = rowPoint (2);
        mouseDownAt (*table, down);
        dragTo (down, rowPoint (6));
        ASSERT_TRUE (body().isDraggingRows());
        startRun();
        EXPECT_FALSE (body().isDraggingRows());
        mouseDragTo (*table, rowPoint (6, 14));
        mouseUpAt (*table, rowPoint (6, 14));
        stopRun();
        EXPECT_EQ (str (names()), str (before));
        ASSERT_TRUE (dragEnded());
    }

    // A run ends while the mouse is held: a press made during the run reorders nothing.
    {
        startRun();
        const auto down = rowPoint (3);
        mouseDownAt (*table, down);
        dragTo (down, rowPoint (1));
        stopRun();
        dragTo (rowPoint (1), rowPoint (7));
        EXPECT_FALSE (body().isDraggingRows());
        mouseUpAt (*table, rowPoint (7));
        EXPECT_EQ (str (names()), str (before));
        ASSERT_TRUE (dragEnded());
    }

    // Another job is removed during the drag: only the picked row moves.
    {
        const auto down = rowPoint (2);
        mouseDownAt (*table, down);
        dragTo (down, rowPoint (6));
        ASSERT_TRUE (body().isDraggingRows());
        model->removeJobs ({ model->getRow (8)->key });
        model->coreChanged (3);
        model->dispatchPendingMessages();
        ASSERT_EQ (model->getNumRows(), numJobs - 1);
        auto remaining = before;
        remaining.removeString ("job008");
        dragTo (rowPoint (6), rowPoint (5));
        const int gap = gapRow();
        mouseUpAt (*table, rowPoint (5));
        EXPECT_EQ (str (names()), str (moved (remaining, { "job002" }, gap)));
        ASSERT_TRUE (dragEnded());
    }

    // The dragged job itself is removed: nothing moves, nothing is left hidden.
    {
        const auto now = names();
        const auto down = rowPoint (6);
        const auto draggedName = now[6];
        mouseDownAt (*table, down);
        dragTo (down, rowPoint (2));
        ASSERT_TRUE (body().isDraggingRows());
        model->removeJobs ({ model->getRow (6)->key });
        model->coreChanged (3);
        model->dispatchPendingMessages();
        dragTo (rowPoint (2), rowPoint (1));
        mouseUpAt (*table, rowPoint (1));
        auto remaining = now;
        remaining.removeString (draggedName);
        EXPECT_EQ (str (names()), str (remaining));
        EXPECT_FALSE (body().isDraggingRows());
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (body().getRowBounds (i).getHeight(), 32) << i;
    }
}

TEST_F (TableOnScreen, ColumnsWiderThanTheTableScrollSidewaysWithTheirHeader)
{
    // All eight columns (as in "Scan & Normalize") in a table narrower than they are.
    table->setBounds (0, 0, 900, 400);
    ASSERT_TRUE (flushMessages());
    auto& header = table->getHeader();
    auto& viewport = table->getViewport();
    int columns = 0;
    for (int c = 0; c < header.getNumColumns(); ++c)
    {
        auto* cell = header.getHeaderCell (c);
        ASSERT_TRUE (cell->isVisible());
        EXPECT_GE (cell->getWidth(), cell->initialWidth) << "column " << c << " keeps its width";
        columns += cell->getWidth();
    }
    ASSERT_GT (columns, 900);
    ASSERT_TRUE (viewport.getHorizontalScrollBar().isVisible());

    // The user drags the scroll bar's thumb all the way to the right.
    auto& bar = viewport.getHorizontalScrollBar();
    const auto thumb = juce::Point<int> (30, bar.getHeight() / 2);
    mouseDownAt (bar, thumb);
    mouseDragTo (bar, thumb.translated (bar.getWidth(), 0));
    mouseUpAt (bar, thumb.translated (bar.getWidth(), 0));
    ASSERT_TRUE (runUntil ([&] { return viewport.getViewPositionX() > 0; })) << "the view does not scroll sideways";

    // The last column ("Max. True Peak") is in view, in header and rows alike.
    auto* last = header.getHeaderCell (header.getNumColumns() - 1);
    const auto lastInTable = table->getLocalArea (last, last->getLocalBounds());
    EXPECT_GE (lastInTable.getX(), 0);
    EXPECT_LE (lastInTable.getRight(), table->getWidth() - Table::scrollBarThickness);
    auto* row = body().getRowComponent (0);
    ASSERT_NE (row, nullptr);
    auto* rowCell = row->getCells()[header.getNumColumns() - 1];
    const auto cellInTable = table->getLocalArea (rowCell, rowCell->getLocalBounds());
    EXPECT_EQ (cellInTable.getX(), lastInTable.getX());
    EXPECT_EQ (cellInTable.getWidth(), lastInTable.getWidth());
    saveImageForInspection (window->createComponentSnapshot (window->getLocalBounds()), "table-scrolled-sideways");

    // In "Scan" mode (no normalisation column) the columns fit: no sideways scrolling, the
    // file column takes up the room.
    model->setColumnsVisibility (model->getIntProperty (TableModel::columnMask) & ~(1 << TableModel::normalisationStatusColumn));
    model->dispatchPendingMessages();
    table->setBounds (0, 0, 1250, 400);
    ASSERT_TRUE (flushMessages());
    EXPECT_FALSE (viewport.getHorizontalScrollBar().isVisible());
    EXPECT_EQ (header.getX(), 0);
    EXPECT_EQ (header.getWidth(), 1250);
}
