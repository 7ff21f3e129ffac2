// The table's body: row layout over the model rows, the few row components bound to the
// visible ones, selection by mouse and reordering by drag and drop.
#include "table/Table.h"

#include <algorithm>

namespace
{
// Vertical mouse travel, in pixels, that a press must exceed before mouseDrag starts a reorder
// drag.
constexpr int dragThresholdPx = 5;
// Caps the rows drawn into the drag image: a selection of 40 rows still gives an image 16 base
// heights tall.
constexpr int maxRowsInDragImage = 16;
} // namespace

Table::TableBody::TableBody (Table& t)
    : owner (t)
{
    setWantsKeyboardFocus (false);
    // rowTops always holds one entry more than the row count, the last being the bottom of the
    // last row; {0} means zero rows to getRowAt and bindVisibleRows.
    rowTops.assign (1, 0);
}

Table::TableBody::~TableBody()
{
    // Each row component got this body as mouse listener when bindVisibleRows created it, so it is
    // detached here.
    for (auto* r : rows)
        r->removeMouseListener (this);
}

// Row components and their cells each hold their own model pointer, so a new model is pushed down
// to all existing ones; components made later take it in createRow.
void Table::TableBody::setModel (TableModel* m)
{
    model = m;
    for (auto* r : rows)
    {
        r->model = m;
        for (auto* c : r->getCells())
            c->model = m;
    }
}

//==============================================================================
int Table::TableBody::rowHeightOf (int index) const
{
    auto* row = model != nullptr ? model->getRow (index) : nullptr;
    // A missing model or row gives height 0, which layout, getRowAt and bindVisibleRows treat as a
    // row that takes no space.
    if (row == nullptr)
        return 0;
    // Two lines: the main line and the detail line (16 sub-columns over 8 columns).
    const int height = TableRow::defaultBaseHeight + (row->showDetails ? TableRow::detailLineHeightFor (*model, row) : 0);
    return juce::jmax (height, TableRow::defaultBaseHeight);
}

// While dragging, selected rows collapse to height 0, and the first shown row whose span (top, top
// + h] holds the mouse y is pushed down by one base height per selected row; its index becomes
// dropBefore. Example: base 20, three selected, mouse at y 45 over a row at 40..60: that row's top
// becomes 100 and the next row starts at 160.
void Table::TableBody::layout (juce::Point<int> mouse)
{
    const int n = model != nullptr ? model->getNumRows() : 0;
    const int numSelected = dragging && model != nullptr ? model->getNumSelectedRows() : 0;
    rowTops.assign ((size_t) n + 1, 0);
    // Stays -1 when not dragging or when no row holds the mouse y, and itemDropped then drops at
    // the end.
    dropBefore = -1;

    int top = 0;
    for (int i = 0; i < n; ++i)
    {
        const bool hidden = dragging && model->getRow (i)->isSelected; // dragged rows take no space
        const int h = hidden ? 0 : rowHeightOf (i);
        int gap = 0;
        if (dragging && h > 0 && dropBefore < 0 && top < mouse.y && mouse.y <= top + h)
        {
            gap = TableRow::defaultBaseHeight * numSelected;
            dropBefore = i;
        }
        rowTops[(size_t) i] = top + gap;
        top += h + gap;
    }
    rowTops[(size_t) n] = top;
    totalHeight = top;
    // An empty table gets zero width, so nothing scrolls sideways.
    maxRowWidth = n > 0 ? juce::jmax (getWantedWidth(), columnsWidth()) : 0;
}

int Table::TableBody::columnsWidth() const
{
    int width = 0;
    for (auto* c : owner.header.getCells())
        if (c->isVisible())
            width += c->getWidth();
    return width;
}

int Table::TableBody::getWantedWidth() const
{
    // Where the header holds its columns (its right margin lies over the scroll bar), the
    // body keeps the viewport's width less the scroll bar; wider columns make it scroll.
    const int view = owner.viewport.getWidth();
    const int columns = columnsWidth();
    const int width = juce::jmax (0, view - Table::scrollBarThickness);
    // Example: with a viewport 600 wide and visible columns totalling 800 (more than 600 less the
    // header's right margin), the body is 800 wide; with columns of 300 it is the viewport width
    // less the scroll bar.
    return columns > view - TableHeader::rightMargin ? juce::jmax (width, columns) : width;
}

void Table::TableBody::updateRowUnderMouse()
{
    // setSize below calls resized and moved, which call back here; the guard stops that recursion,
    // and moved also skips its own bind while it is set.
    if (layingOut)
        return;
    const juce::ScopedValueSetter<bool> guard (layingOut, true);

    // During a drag, dragPosition is used because mouseDrag keeps it corrected after autoscroll.
    const auto mouse = dragging ? dragPosition
                                : getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt();
    layout (mouse);
    // Without a parent the width is kept and the whole body counts as visible, so every row with
    // height gets a component.
    setSize (getParentComponent() != nullptr ? getWantedWidth() : getWidth(), totalHeight);
    if (getParentComponent() == nullptr)
        visibleArea = getLocalBounds();
    bindVisibleRows (false);
}

juce::Rectangle<int> Table::TableBody::getRowBounds (int index) const
{
    // Indices outside 0..n-1 give an empty rectangle; a dragged row keeps its top but has zero
    // height.
    if (! juce::isPositiveAndBelow (index, (int) rowTops.size() - 1))
        return {};
    const bool hidden = dragging && model != nullptr && model->getRow (index)->isSelected;
    return { 0, rowTops[(size_t) index], maxRowWidth, hidden ? 0 : rowHeightOf (index) };
}

int Table::TableBody::getRowAt (int y) const
{
    const int n = (int) rowTops.size() - 1;
    // No rows, or y above the first row, gives -1.
    if (n <= 0 || y < 0)
        return -1;
    // upper_bound finds the first top greater than y, so i is the last row whose top is at or
    // above... at or before y. Example: tops {0, 20, 20, 50} with row 1 hidden: y 25 gives i 2
    // (row 2 spans 20..50); y 10 gives row 0. A y inside the drop gap reaches a row whose bottom
    // is above y and yields -1.
    auto it = std::upper_bound (rowTops.begin(), rowTops.begin() + n, y);
    int i = (int) (it - rowTops.begin()) - 1;
    // Rows of zero height share their top with the next one: take the last that holds y.
    for (; i >= 0; --i)
    {
        const auto b = getRowBounds (i);
        if (b.getHeight() > 0)
            return y < b.getBottom() ? i : -1;
    }
    return -1;
}

TableRow* Table::TableBody::getRowComponent (int index) const
{
    // Only shown components count: hidden ones sit in the free pool and may still carry a stale
    // index.
    for (auto* r : rows)
        if (r->isVisible() && r->getRowIndex() == index)
            return r;
    return nullptr;
}

std::unique_ptr<TableRow> Table::TableBody::createRow (int index) const
{
    auto row = std::make_unique<TableRow> (index);
    // At least one cell per line, even before the header has columns.
    row->cellsPerLine = juce::jmax (1, owner.header.getNumColumns());
    row->model = model;
    // The third arguments of the cells, eight times 1, then 3, 4 and 1, add up to 16.
    for (int c = 0; c < 8; ++c)
        row->addCell (std::make_unique<TableCell> (index, c, 1, 100, model));
    row->addCell (std::make_unique<TableCell> (index, TableModel::detailsColumn, 3, 100, model));
    row->addCell (std::make_unique<TableCell> (index, -1, 4, 100, model));
    row->addCell (std::make_unique<TableCell> (index, TableModel::truePeakPerChannelColumn, 1, 100, model));
    row->syncWithModel();
    // A width of at least 1 gives the row non-empty bounds before the body has a width.
    row->setSize (juce::jmax (getWidth(), 1), row->getRowHeight());
    applyColumns (*row);
    return row;
}

void Table::TableBody::applyColumns (TableRow& row) const
{
    // Bit c of the mask shows column c; example: mask 5 (binary 101) shows columns 0 and 2. With
    // no model every column shows; widths always come from the matching header cell, 0 when there
    // is none.
    const int mask = model != nullptr ? model->getIntProperty (TableModel::columnMask) : -1;
    for (int c = 0; c < owner.header.getNumColumns(); ++c)
    {
        row.setColumnVisible (c, model == nullptr || (mask & (1 << c)) != 0);
        auto* cell = owner.header.getHeaderCell (c);
        row.setColumnWidth (c, cell != nullptr ? cell->getWidth() : 0);
    }
}

// Lists the rows with height that overlap visibleArea, keeps components already showing the same
// job at the same index, and hands the other indices to free components, creating new ones only
// when none are left; nothing is deleted here.
void Table::TableBody::bindVisibleRows (bool forceRebind)
{
    const int n = (int) rowTops.size() - 1;
    std::vector<int> wanted;
    if (n > 0 && ! visibleArea.isEmpty())
    {
        int first = getRowAt (juce::jmax (0, visibleArea.getY()));
        // When the area's top lies in the drop gap or in a zero-height stretch, getRowAt gives -1;
        // this falls back to the last row whose top is at or above that y, so the scan still
        // starts near the top.
        if (first < 0)
            first = (int) (std::upper_bound (rowTops.begin(), rowTops.begin() + n, visibleArea.getY()) - rowTops.begin()) - 1;
        // The scan stops at the first row whose top is below the visible area.
        for (int i = juce::jmax (0, first); i < n && rowTops[(size_t) i] < visibleArea.getBottom(); ++i)
            if (getRowBounds (i).getHeight() > 0 && getRowBounds (i).getBottom() > visibleArea.getY())
                wanted.push_back (i);
    }

    // A component stays where it is only while it shows the same job at the same index.
    juce::Array<TableRow*> free;
    std::vector<TableRow*> bound ((size_t) wanted.size(), nullptr);
    for (auto* r : rows)
    {
        auto it = std::find (wanted.begin(), wanted.end(), r->getRowIndex());
        // Kept only when not forced, shown, wanted, not yet claimed by another component, and
        // still bound to the model row's job key; a second claim on the same index goes to the
        // free pool.
        if (! forceRebind && r->isVisible() && it != wanted.end() && bound[(size_t) (it - wanted.begin())] == nullptr
            && model->getRow (*it)->key == r->getBoundJob())
            bound[(size_t) (it - wanted.begin())] = r;
        else
            free.add (r);
    }

    for (size_t k = 0; k < wanted.size(); ++k)
    {
        const int index = wanted[k];
        auto* r = bound[k];
        const bool rebound = r == nullptr;
        if (r == nullptr)
        {
            if (! free.isEmpty())
            {
                // Free components are taken from the back of the pool and pointed at the new
                // index.
                r = free.removeAndReturn (free.size() - 1);
                r->setRowIndex (index);
            }
            else
            {
                // The rows array owns the new component, which starts hidden through
                // addChildComponent and is shown below.
                r = rows.add (createRow (index).release());
                r->addMouseListener (this, false);
                addChildComponent (*r);
            }
        }
        else
            r->syncWithModel();

        const auto b = getRowBounds (index);
        const bool heightChanged = r->getHeight() != b.getHeight();
        r->setBounds (b);
        // Cells are laid out again only when the height changed or the component took a new row,
        // not on every scroll.
        if (heightChanged || rebound)
            r->layoutCells();
        r->setVisible (true);
    }
    // Unwanted components stay alive but hidden, ready for reuse.
    for (auto* r : free)
        r->setVisible (false);
}

// Relayout first, so rowTops matches the model, then a forced bind rebinds every wanted index even
// where the job key still matches.
void Table::TableBody::rebindAllRows()
{
    updateRowUnderMouse();
    bindVisibleRows (true);
}

void Table::TableBody::updateVisibleRows (bool force)
{
    // Only shown components overlapping visibleArea are updated; with force each also resyncs from
    // the model.
    for (auto* r : rows)
        if (r->isVisible() && r->getBounds().intersects (visibleArea))
        {
            r->update (force);
            if (force)
                r->syncWithModel();
        }
}

void Table::TableBody::resized()
{
    for (auto* r : rows)
        if (r->isVisible() && r->getBounds().intersects (visibleArea))
            r->update (false);
    // This bind still uses the old visibleArea; moved then recomputes it and binds again.
    updateRowUnderMouse();
    moved();
}

void Table::TableBody::moved()
{
    if (auto* parent = getParentComponent())
        visibleArea = { -getX(), -getY(), parent->getWidth(), parent->getHeight() };
    else
        visibleArea = getLocalBounds();
    if (! layingOut)
        bindVisibleRows (false);
}

//==============================================================================
juce::Array<int> Table::TableBody::getSelectedRows() const
{
    return model != nullptr ? model->getSelectedRowIndices() : juce::Array<int>();
}

void Table::TableBody::setRowRangeSelected (int first, int last, bool select)
{
    const int n = model != nullptr ? model->getNumRows() : 0;
    if (n == 0)
        return;
    // Ends may come in either order and are clamped to existing rows: (7, 2) with 5 rows covers
    // 2..4.
    const int from = juce::jlimit (0, n - 1, juce::jmin (first, last));
    const int to = juce::jlimit (0, n - 1, juce::jmax (first, last));
    for (int i = from; i <= to; ++i)
    {
        auto* row = model->getRow (i);
        if (! row->isSelectable())
            continue;
        row->isSelected = select;
        if (auto* r = getRowComponent (i))
        {
            r->selected = select;
            r->repaint();
        }
    }
}

void Table::TableBody::footerAndNotify()
{
    owner.footer.update (false);
    owner.sendChangeMessage();
}

int Table::TableBody::rowIndexOfEvent (const juce::MouseEvent& e) const
{
    // -1 when the event did not come from one of this body's row components.
    for (auto* r : rows)
        if (e.eventComponent == r)
            return r->getRowIndex();
    return -1;
}

int Table::TableBody::pressedRowIndex() const
{
    if (! pressed || model == nullptr)
        return -1;
    // Found by job key rather than index, so the gesture follows the job if rows move during it;
    // -1 when nothing is pressed or the job is gone.
    for (int i = 0; i < model->getNumRows(); ++i)
        if (model->getRow (i)->key == pressedKey)
            return i;
    return -1;
}

void Table::TableBody::mouseDown (const juce::MouseEvent& e)
{
    const int n = model != nullptr ? model->getNumRows() : 0;
    const int idx = rowIndexOfEvent (e);
    auto* row = model != nullptr ? model->getRow (idx) : nullptr;

    // The rest of this gesture acts on the job pressed now, whichever row the pressed
    // component shows later, and reorders only if it may now.
    pressed = row != nullptr;
    if (row != nullptr)
        pressedKey = row->key;
    reorderAllowedAtPress = reorderAllowed;
    draggedSincePress = false;

    // A press outside any row, or any press while every row is selected, clears the whole
    // selection; with no rows nothing is sent.
    if (row == nullptr || (n > 0 && model->getNumSelectedRows() == n))
    {
        setRowRangeSelected (0, n - 1, false);
        if (n > 0)
            footerAndNotify();
        return;
    }
    // Right presses and unselectable rows leave the selection alone; a right release is handled in
    // mouseUp.
    if (! row->isSelectable() || ! e.mods.isLeftButtonDown())
        return;

    wasSelectedAtMouseDown = row->isSelected;
    if (! row->isSelected)
    {
        const bool shift = e.mods.isShiftDown();
        // A plain click replaces the selection; Ctrl adds to it.
        if (! shift && ! e.mods.isCtrlDown())
        {
            setRowRangeSelected (0, n - 1, false);
            footerAndNotify();
        }
        int from = idx;
        // Shift extends from the first selected row: with {5, 9} selected, Shift-click on row 2
        // selects 2..5 and 9 stays selected; with nothing selected it starts at row 0.
        if (shift)
        {
            const auto selection = getSelectedRows();
            from = selection.isEmpty() ? 0 : selection.getFirst();
        }
        setRowRangeSelected (from, idx, true);
    }
    else
        setRowRangeSelected (idx, idx, false);
    footerAndNotify();
}

void Table::TableBody::mouseDrag (const juce::MouseEvent& e)
{
    if (rowIndexOfEvent (e) < 0)
        return;
    const int idx = pressedRowIndex();
    auto* row = model != nullptr ? model->getRow (idx) : nullptr;
    // If the pressed job is gone or unselectable, or reordering was off at the press or is now, a
    // drag in progress ends.
    if (row == nullptr || ! row->isSelectable() || ! reorderAllowed || ! reorderAllowedAtPress)
    {
        endDrag(); // the pressed job went away or got busy: nothing to drop
        return;
    }

    // The dragged job always joins the selection that moves.
    row->isSelected = true;
    if (auto* r = getRowComponent (idx))
    {
        r->selected = true;
        r->repaint();
    }
    wasSelectedAtMouseDown = false;
    dragPosition = e.getEventRelativeTo (this).getPosition();

    // One drag per press: one that was dismissed (Escape, a run starting) does not come back.
    if (! dragging && ! draggedSincePress && std::abs (e.getDistanceFromDragStartY()) > dragThresholdPx)
    {
        dragging = true;
        draggedSincePress = true;
        // The serial tags this drag's description, so dragEnded for an older drag is ignored.
        ++dragSerial;
        const auto selection = getSelectedRows();

        // A real drag needs a window and a pressed mouse; without them (tests) the rows are
        // reordered by the same drop all the same.
        if (isShowing() && e.source.isDragging())
        {
            // The image keeps the grab: the mouse holds it where it held the row.
            const auto offset = -e.getEventRelativeTo (e.eventComponent).getMouseDownPosition();
            // Counted before startDragging, to tell whether the framework actually started a drag.
            const int drags = owner.getNumCurrentDrags();
            owner.startDragging (juce::var (dragSerial), e.eventComponent, juce::ScaledImage (createDragImage (selection), 1.0),
                                 false, &offset, &e.source);
            // The framework refuses while the image of the last drag from this row is still
            // being dismissed: no drag then, rather than hidden rows that nothing can drop.
            if (owner.getNumCurrentDrags() == drags)
            {
                dragging = draggedSincePress = false;
                return;
            }
        }
        // Repeating drag events every 20 ms keep autoscroll going while the mouse rests.
        beginDragAutoRepeat (20);
        updateRowUnderMouse();
    }

    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
    {
        // The screen position is kept so the same mouse spot can be mapped back after autoScroll
        // moves the body.
        const auto screen = localPointToGlobal (dragPosition);
        const auto p = viewport->getLocalPoint (this, dragPosition);
        viewport->autoScroll (p.x, p.y, 30, 10);
        // The body may have moved under the mouse: the gap belongs where the mouse is now.
        dragPosition = getLocalPoint (nullptr, screen);
    }
    updateRowUnderMouse();
}

void Table::TableBody::mouseUp (const juce::MouseEvent& e)
{
    if (rowIndexOfEvent (e) < 0)
        return;
    const int idx = pressedRowIndex();
    auto* row = model != nullptr ? model->getRow (idx) : nullptr;
    // From here pressedRowIndex gives -1, so an itemDropped that arrives later only ends the drag.
    pressed = false;

    if (! dragging)
    {
        // Without a drag, only a right-button release on a selectable row reaches the model.
        if (row != nullptr && row->isSelectable() && e.mods.isRightButtonDown())
            model->rightMouseButtonUpOnRow (e, idx);
        return;
    }

    if (row != nullptr && row->isSelected && wasSelectedAtMouseDown)
    {
        row->isSelected = false;
        if (auto* r = getRowComponent (idx))
        {
            r->selected = false;
            r->repaint();
        }
        footerAndNotify();
    }
    endDrag();
}

void Table::TableBody::endDrag()
{
    // A second call does nothing; the relayout closes the gap and gives dragged rows back their
    // heights.
    if (! dragging)
        return;
    dragging = false;
    dropBefore = -1;
    updateRowUnderMouse();
}

void Table::TableBody::dragEnded (const juce::var& description)
{
    if (description == juce::var (dragSerial))
        endDrag();
}

void Table::TableBody::setReorderAllowed (bool allowed)
{
    reorderAllowed = allowed;
    if (! allowed)
        endDrag(); // a run started: its order is not changed under it
}

bool Table::TableBody::isInterestedInDragSource (const SourceDetails& details)
{
    auto* source = details.sourceComponent.get();
    // Accepts only this body's own drags of its rows, and only while reordering is allowed.
    return dragging && reorderAllowed && source != nullptr && (source == this || isParentOf (source));
}

void Table::TableBody::itemDropped (const SourceDetails&)
{
    // Only a drag of this body's rows that is still on drops: a run may have started (the
    // order is then the run's), or the drag may have ended already.
    if (model == nullptr || ! dragging || ! reorderAllowed || pressedRowIndex() < 0)
    {
        endDrag();
        return;
    }
    const auto selection = getSelectedRows();
    const int n = model->getNumRows();
    // Without a gap (dropBefore -1) the selection moves to the end.
    const int target = dropBefore >= 0 ? dropBefore : n;
    if (! selection.isEmpty())
    {
        model->moveRowsBefore (selection, target);
        // After a manual move the model's sort state goes back to column 0, keeping its stored
        // sort order flag.
        model->setSortState (0, model->getBoolProperty (TableModel::tableSortOrder), true, true);
    }
    dropBefore = -1;
    // Forced rebind, since jobs now sit at other indices.
    rebindAllRows();
    footerAndNotify();
}

juce::Image Table::TableBody::createDragImage (const juce::Array<int>& selection) const
{
    // Up to 16 selected rows are painted at base height with throwaway components from createRow;
    // an empty selection still gives a 1-pixel-high image.
    const int count = juce::jmin (selection.size(), maxRowsInDragImage);
    const int width = juce::jmax (1, maxRowWidth);
    juce::Image image (juce::Image::ARGB, width, juce::jmax (1, TableRow::defaultBaseHeight * count), true);
    {
        juce::Graphics g (image);
        for (int k = 0; k < count; ++k)
        {
            auto row = createRow (selection[k]);
            row->setBounds (0, 0, width, TableRow::defaultBaseHeight);
            row->layoutCells();
            // Origin and clip are restored after each row, so the offsets do not add up.
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (0, TableRow::defaultBaseHeight * k);
            g.reduceClipRegion (0, 0, width, TableRow::defaultBaseHeight);
            row->paintEntireComponent (g, true);
        }
    }
    // Half alpha lets the rows under the image show through.
    image.multiplyAllAlphas (0.5f);
    return image;
}
