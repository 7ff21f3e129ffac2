/*
 * Draws the table's column header and lets the user resize columns by dragging cell edges.
 * addColumn adds a header cell per column; stretchColumns spreads the spare width over the
 * resizable visible columns and tells the listener, which passes widths on to the rows. Cells'
 * mouse events arrive here: mouseMove sets the resize cursor near a cell's edges, mouseDown picks
 * the column to resize, mouseDrag resizes it and mouseUp clears that state, so the drag relies on
 * mouseDown having run first.
 */
#include "table/TableHeader.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"

using namespace kelvane::style;

//==============================================================================
TableHeaderCell::TableHeaderCell (TableHeader& header, const juce::String& text, int column, int width, bool canResize)
    : TableCell (0, column, 1, width, header.model)
    , name (text)
    , resizable (canResize)
{
    setTooltip ({});
    setOpaque (false);
}

TableHeaderCell::~TableHeaderCell() = default;

juce::String TableHeaderCell::getDrawnText() const
{
    // Without a model the header shows a dash.
    if (model == nullptr)
        return " - ";
    // Each character with code 8 in the model's text becomes U+200B, a zero-width space.
    return model->getColumnHeaderText (columnId, true)
        .replaceCharacter ((juce::juce_wchar) 8, (juce::juce_wchar) 0x200B);
}

void TableHeaderCell::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel()))
        lf->drawTableHeaderColumn (g, headerForDrawing, getDrawnText(), 0, getWidth(), getHeight(), false, false, 0);
}

//==============================================================================
TableHeader::TableHeader()
    : TableRow (0)
{
    baseHeight = headerHeight;
    setOpaque (false);
    setBufferedToImage (false);
    removeDetailsButton();
    setSize (0, headerHeight);
}

TableHeader::~TableHeader()
{
    for (auto* c : cells)
        c->removeMouseListener (this);
}

void TableHeader::addColumn (const juce::String& name, int columnId, int width, bool resizable)
{
    auto cell = std::make_unique<TableHeaderCell> (*this, name, columnId, width, resizable);
    cell->setBounds (cell->getX(), cell->getY(), width, getHeight());
    cell->addMouseListener (this, true);
    addCell (std::move (cell));
    // All header cells sit on one line.
    cellsPerLine = cells.size();
    stretchColumns();
    if (listener != nullptr)
        listener->columnsChanged();

    int numResizable = 0;
    for (auto* c : cells)
        if (auto* hc = dynamic_cast<TableHeaderCell*> (c); hc != nullptr && hc->resizable)
            ++numResizable;
    // Resizing is on only with two or more resizable columns.
    resizingEnabled = numResizable > 1;
}

void TableHeader::stretchColumns()
{
    int k = 0, flexible = 0, fixed = 0;
    for (auto* c : cells)
    {
        if (! c->isVisible())
            continue;
        auto* hc = dynamic_cast<TableHeaderCell*> (c);
        if (hc != nullptr && hc->resizable)
        {
            ++k;
            flexible += c->getVisibleWidth();
        }
        else
            fixed += c->getVisibleWidth();
    }

    if (k > 0)
    {
        // Example: header 1000 wide, visible cells totalling 900, right margin 20, two resizable
        // columns: extra 80 gives each +40. A negative extra shrinks them, though none goes below
        // its initial width.
        const int extra = getWidth() - (flexible + fixed) - rightMargin;
        if (extra != 0)
        {
            const int share = juce::roundToInt ((double) extra / k);
            for (int i = 0; i < cells.size(); ++i)
            {
                auto* hc = dynamic_cast<TableHeaderCell*> (cells[i]);
                if (hc != nullptr && hc->isVisible() && hc->resizable)
                    setColumnWidth (i, juce::jmax (hc->getVisibleWidth() + share, hc->initialWidth));
            }
        }
    }
    layoutCells();
    if (listener != nullptr)
        listener->columnsChanged();
}

bool TableHeader::inRightZone (const TableHeaderCell& c, juce::Point<int> p) const
{
    // The last 4 px of a resizable cell.
    return c.resizable && p.x >= c.getWidth() - 4 && p.x < c.getWidth() && p.y >= 0 && p.y < c.getHeight();
}

bool TableHeader::inLeftZone (const TableHeaderCell& c, juce::Point<int> p) const
{
    // The first 4 px of any cell; callers use it only when the previous cell is resizable, and
    // that cell is resized.
    return p.x >= 0 && p.x <= 3 && p.y >= 0 && p.y < c.getHeight();
}

TableHeaderCell* TableHeader::predecessorOf (const TableHeaderCell& c) const
{
    const int i = getIndexOfChildComponent (&c);
    return i > 0 ? dynamic_cast<TableHeaderCell*> (getChildComponent (i - 1)) : nullptr;
}

void TableHeader::mouseMove (const juce::MouseEvent& e)
{
    auto* cell = dynamic_cast<TableHeaderCell*> (e.eventComponent);
    if (cell == nullptr)
        return;
    const auto p = e.getEventRelativeTo (cell).getPosition();
    auto* before = predecessorOf (*cell);
    if (resizingEnabled && (inRightZone (*cell, p) || (inLeftZone (*cell, p) && before != nullptr && before->resizable)))
    {
        cell->setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        cursorComponent = cell;
        return;
    }
    // Leaving both zones resets the cursor of the cell that last got the resize cursor.
    if (cursorComponent != nullptr)
        cursorComponent->setMouseCursor (juce::MouseCursor::NormalCursor);
}

void TableHeader::mouseExit (const juce::MouseEvent& e)
{
    if (e.eventComponent != nullptr)
        e.eventComponent->setMouseCursor (juce::MouseCursor::NormalCursor);
}

void TableHeader::mouseDown (const juce::MouseEvent& e)
{
    auto* cell = dynamic_cast<TableHeaderCell*> (e.eventComponent);
    if (cell == nullptr || ! resizingEnabled)
        return;
    const auto p = e.getEventRelativeTo (cell).getPosition();
    TableHeaderCell* target = nullptr;
    if (inRightZone (*cell, p))
        target = cell;
    else if (auto* before = predecessorOf (*cell); before != nullptr && before->resizable && inLeftZone (*cell, p))
        target = before;
    if (target == nullptr)
        return;
    resizeTarget = target;
    resizeIndex = cells.indexOf (target);
    // A column's initial width is its minimum; minimumWidth 0 tells mouseDrag that no resize is
    // running.
    minimumWidth = target->initialWidth;
    startWidth = target->getWidth();
}

void TableHeader::mouseDrag (const juce::MouseEvent& e)
{
    if (minimumWidth == 0 || resizeTarget == nullptr)
        return;
    const int newWidth = juce::jmax (startWidth + juce::roundToInt ((float) e.getDistanceFromDragStartX()), minimumWidth);
    int total = 0;
    for (auto* c : cells)
        if (c->isVisible())
            total += c->getWidth();
    // Overflow is how far the cells' total would pass the header width less its right margin;
    // while it is negative the drag changes nothing.
    int overflow = total + newWidth - resizeTarget->getWidth() - getWidth() + rightMargin;
    if (overflow < 0)
        return;
    // The next cell takes the overflow only when it has more than that above its initial width.
    // Example: overflow 30, next cell 150 with initial 100: it becomes 120 and the target gets its
    // full new width; otherwise the target is cut by the overflow.
    if (overflow > 0)
        if (auto* next = cells[resizeIndex + 1]; next != nullptr && next->getWidth() - next->initialWidth > overflow)
        {
            next->setSubColumnWidth (next->getWidth() - overflow, 0);
            overflow = 0;
        }
    resizeTarget->setSubColumnWidth (newWidth - overflow, 0);
    layoutCells();
    if (listener != nullptr)
        listener->columnsChanged();
}

void TableHeader::mouseUp (const juce::MouseEvent& e)
{
    if (dynamic_cast<TableHeaderCell*> (e.eventComponent) == nullptr)
        return;
    resizeTarget = nullptr;
    resizeIndex = -1;
    minimumWidth = 0;
    startWidth = 0;
}

void TableHeader::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel()))
        lf->drawTableHeaderImage (g, getLocalBounds());
}

void TableHeader::paintOverChildren (juce::Graphics& g)
{
    g.setColour (greyColour);
    // A 1 px separator at the right edge of each shown cell that ends before the right margin.
    for (auto* c : cells)
        if (c->isVisible() && c->getRight() < getWidth() - rightMargin && c->getHeight() > 1)
            g.fillRect (c->getRight() - 1, c->getY(), 1, c->getHeight() - 1);
}

void TableHeader::resized()
{
    stretchColumns();
}
