/*
 * Implements the job table's cells and rows. A row owns its cells, places them on a main line of
 * cellsPerLine cells and a detail line beneath it, and draws grid lines and the selection frame
 * over them; each cell fills its background and lets the model paint the content. setRowIndex
 * rebinds a row component to a model row through syncWithModel, and update() then repaints only
 * when that row's revision moves. Column widths and visibility arrive by column index and are
 * mapped to a cell and sub-column on each line.
 */
#include "table/TableRow.h"

#include "KelvaneArtwork.h"
#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "table/CellPainter.h"
#include "table/Table.h"
#include "widgets/ImageButtons.h"

using namespace kelvane::style;

//==============================================================================
TableCell::TableCell (int row, int column, int subColumns, int width, TableModel* m)
    : columnId (column)
    , model (m)
    , rowIndex (row)
    , numSubColumns (juce::jmax (1, subColumns))
    , initialWidth (width)
    , background (backgroundForRow (row))
{
    // The width is split with integer division, so the parts may sum to less than the width: 100
    // over 3 gives 33 each, 99 in all.
    for (int i = 0; i < numSubColumns; ++i)
    {
        subColumnWidths.add (width / numSubColumns);
        subColumnVisible.add (true);
    }
    setOpaque (true);
    setPaintingIsUnclipped (true);
    repaint();
}

TableCell::~TableCell() = default;

juce::Colour TableCell::backgroundForRow (int index)
{
    return (index & 1) == 0 ? darkGreyColour.toColour() : nearBlackColour.toColour();
}

void TableCell::setRowIndex (int index)
{
    rowIndex = index;
    background = backgroundForRow (index);
    repaint();
}

void TableCell::paint (juce::Graphics& g)
{
    // Painting is unclipped: fillAll would cover the cells painted before this one.
    g.setColour (background);
    g.fillRect (getLocalBounds());
    if (model != nullptr)
        model->paintCell (g, rowIndex, columnId, getWidth(), getHeight());
}

// juce::Array's operator[] yields false past the end of subColumnVisible, so a width appended by
// setSubColumnWidth without a matching flag counts as hidden.
int TableCell::getVisibleWidth() const
{
    int w = 0;
    for (int i = 0; i < subColumnWidths.size(); ++i)
        if (subColumnVisible[i])
            w += subColumnWidths[i];
    return w;
}

void TableCell::setSubColumnWidth (int width, int subIndex)
{
    // A negative index stores nothing but still resizes the cell; any gap up to subIndex is filled
    // with width 0.
    if (subIndex >= 0)
    {
        while (subColumnWidths.size() <= subIndex)
            subColumnWidths.add (0);
        subColumnWidths.set (subIndex, width);
    }
    setSize (getVisibleWidth(), getHeight());
}

void TableCell::setSubColumnVisible (int subIndex, bool visible)
{
    if (subIndex < 0)
        return;
    while (subColumnVisible.size() <= subIndex)
        subColumnVisible.add (true);
    subColumnVisible.set (subIndex, visible);
    setSize (getVisibleWidth(), getHeight());
}

juce::Rectangle<int> TableCell::getReportIconBounds() const
{
    if (columnId != TableModel::scanStatusColumn && columnId != TableModel::normalisationStatusColumn)
        return {};
    auto* painter = model != nullptr ? dynamic_cast<JobCellPainter*> (model->getCellPainter()) : nullptr;
    if (painter == nullptr)
        return {};
    const auto icon = painter->getReportIconSize();
    // The icon sits inside a 4 px inset. Example with a 16 px icon: width 30 gives avail 22 and
    // left 4; width 20 gives avail 12 and left (12 - 16) / 2 + 4 = 2. Height 32 gives top (32 - 16
    // - 8) / 2 + 4 = 8, which centres it.
    const int avail = getWidth() < 9 ? 0 : getWidth() - 8;
    const int left = avail < icon.getWidth() ? (avail - icon.getWidth()) / 2 + 4 : 4;
    const int H = juce::jmax (getHeight(), 8);
    const int top = (H - icon.getHeight() - 8) / 2 + 4;
    return { left, top, icon.getWidth(), icon.getHeight() };
}

bool TableCell::reportLinkActive() const
{
    if (model == nullptr)
        return false;
    auto* row = model->getRow (rowIndex);
    if (row == nullptr || ! row->jobExists)
        return false;
    const auto& job = row->job;
    // The scan column links only outside normalising mode and the normalisation column only inside
    // it, each once the job state has the matching bit.
    const bool normaliseMode = model->getCore().isProcessingWithNormalizing();
    if (columnId == TableModel::scanStatusColumn)
        return (job.jobState & JobState::scanned) != 0 && ! normaliseMode;
    if (columnId == TableModel::normalisationStatusColumn)
        return (job.jobState & JobState::normalised) != 0 && normaliseMode;
    return false;
}

bool TableCell::hitTest (int x, int y)
{
    // Only an active icon catches the mouse; elsewhere the cell is not hit, so the mouse goes to
    // the row instead. The hand cursor is set while the point is over the icon.
    if (! reportLinkActive() || ! getReportIconBounds().contains (x, y))
        return false;
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    return true;
}

void TableCell::mouseUp (const juce::MouseEvent&)
{
    if (model != nullptr)
        model->requestReport (rowIndex, columnId == TableModel::normalisationStatusColumn);
}

//==============================================================================
TableRow::TableRow (int index)
    : rowIndex (index)
{
    setBufferedToImage (true);
    setOpaque (true);
    setPaintingIsUnclipped (true);

    auto button = std::make_unique<LabeledImageToogleButton> (juce::String(), juce::String(), juce::String());
    button->setImagesFromMemory (KelvaneArtwork::rowDetailsButton_png, KelvaneArtwork::rowDetailsButton_pngSize);
    button->addListener (this);
    button->setClickingTogglesState (true);
    button->setToggleState (expanded, juce::dontSendNotification);
    const auto size = button->getImageBounds();
    button->setSize (size.getWidth(), size.getHeight());
    addAndMakeVisible (*button);
    detailsButton = std::move (button);
}

TableRow::~TableRow()
{
    if (detailsButton != nullptr)
        detailsButton->removeListener (this);
}

void TableRow::removeDetailsButton()
{
    if (detailsButton == nullptr)
        return;
    detailsButton->removeListener (this);
    removeChildComponent (detailsButton.get());
    detailsButton.reset();
}

int TableRow::indexInParentBody() const
{
    // Only a row the body lists gets its index; the header, the footer and detached rows pass -1
    // to the look and feel.
    if (auto* body = dynamic_cast<Table::TableBody*> (getParentComponent()))
        return body->getRows().contains (const_cast<TableRow*> (this)) ? rowIndex : -1;
    return -1;
}

void TableRow::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel()))
        lf->drawTableRowBackground (g, getWidth(), getHeight(), indexInParentBody(), selected);
}

void TableRow::paintOverChildren (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (greyColour);
    g.fillRect (0, 0, 1, h);
    for (auto* c : cells)
        if (c->isVisible() && c->getRight() < w - 13 && c->getHeight() > 0)
            g.fillRect (c->getRight() - 1, c->getY(), 1, c->getHeight());

    if (w > 0)
    {
        // y = 31 is the last pixel of a 32 px main line; further lines follow every
        // detailLineHeight, one line in all when collapsed and getNumLines() lines when expanded.
        const int lines = getNumLines();
        const int count = expanded ? lines : 1;
        for (int i = 0; i < count; ++i)
            g.fillRect (0, 31 + i * detailLineHeight, w, 1);
    }

    if (selected)
    {
        g.setColour (rowSelectionColour);
        g.drawRect (juce::Rectangle<int> (0, 0, w, h <= 1 ? h : h - 1), 2);
    }
}

void TableRow::resized()
{
    if (detailsButton != nullptr)
    {
        // Centred on y = 16, the middle of a 32 px main line; the toggle follows expanded without
        // notification, so buttonClicked is not called.
        detailsButton->setTopLeftPosition (4, 16 - detailsButton->getHeight() / 2);
        detailsButton->setToggleState (expanded, juce::dontSendNotification);
    }
}

int TableRow::getNumLines() const
{
    if (cellsPerLine <= 0)
        return 0;
    int total = 0;
    for (auto* c : cells)
        total += c->numSubColumns;
    // Example: 9 sub-columns with cellsPerLine 7 give 1.29, one line; 12 sub-columns give 1.71,
    // rounded to two lines.
    return juce::roundToInt ((float) total / (float) cellsPerLine);
}

int TableRow::getRowHeight() const
{
    // Example: baseHeight 32, two lines, detailLineHeight 38: 70 expanded, 32 collapsed. Zero
    // lines with a detail line taller than baseHeight would go negative, hence the floor.
    return juce::jmax (0, baseHeight + (expanded ? (getNumLines() - 1) * detailLineHeight : 0));
}

int TableRow::detailLineHeightFor (const TableModel& m, const TableModel::Row* row)
{
    if (row == nullptr || ! row->jobExists)
        return 0;
    // Only the low 16 bits of the channel mask count. Example: two channels with the fallback
    // frame of 20 give 2 x (10 + 5) + 8 = 38.
    const int n = juce::countNumberOfBits ((juce::uint32) (row->job.channelMask & 0xffff));
    if (n <= 1)
        return 32;
    const int frame = m.getCellPainter() != nullptr ? m.getCellPainter()->getChannelLabelFrameHeight() : 20;
    return n * (frame / 2 + 5) + 8;
}

void TableRow::update (bool force)
{
    if (model == nullptr)
        return;
    if (auto* row = model->getRow (rowIndex))
    {
        const bool changed = row->revision != seenRevision;
        if (! changed && ! force)
            return;
        seenRevision = row->revision;
        selectable = row->isSelectable();
    }
    else if (! force)
        return;

    ++repaintRequests;
    repaint();
    for (auto* c : cells)
        c->repaint();
}

void TableRow::setRowIndex (int index)
{
    rowIndex = index;
    for (auto* c : cells)
        c->setRowIndex (index);
    // Painted below in any case.
    if (auto* row = model != nullptr ? model->getRow (index) : nullptr)
    {
        // Taking the revision and key here keeps syncWithModel from issuing a second repaint for
        // the same binding.
        seenRevision = row->revision;
        boundJob = row->key;
    }
    syncWithModel();
    ++repaintRequests;
    repaint();
}

void TableRow::syncWithModel()
{
    if (model == nullptr)
        return;
    auto* row = model->getRow (rowIndex);
    expanded = row != nullptr && row->showDetails;
    selected = row != nullptr && row->isSelected;
    selectable = row != nullptr && row->isSelectable();
    detailLineHeight = detailLineHeightFor (*model, row);
    if (detailsButton != nullptr)
        detailsButton->setToggleState (expanded, juce::dontSendNotification);
    // A copy renewed since the last paint is painted now: taking its revision without a
    // repaint would leave the old picture up, and the refresh tick would find nothing to do.
    // Another job at this index (the rows were sorted) is painted whatever its revision.
    if (row != nullptr && (row->revision != seenRevision || row->key != boundJob))
    {
        seenRevision = row->revision;
        boundJob = row->key;
        ++repaintRequests;
        repaint();
    }
}

void TableRow::buttonClicked (juce::Button* b)
{
    if (b != detailsButton.get())
        return;
    // showDetails is written back so that syncWithModel restores the same state when this
    // component is later bound to the row again.
    expanded = b->getToggleState();
    setBounds (getX(), getY(), getWidth(), getRowHeight());
    if (model != nullptr)
        if (auto* row = model->getRow (rowIndex))
            row->showDetails = expanded;
    // The cells move to their new lines, and the body recomputes the row under the mouse because
    // this row's height changed.
    layoutCells();
    if (auto* body = dynamic_cast<Table::TableBody*> (getParentComponent()))
        body->updateRowUnderMouse();
}

bool TableRow::isInterestedInDragSource (const SourceDetails& details)
{
    if (auto* body = dynamic_cast<Table::TableBody*> (getParentComponent()))
        return body->isInterestedInDragSource (details);
    return false;
}

void TableRow::itemDropped (const SourceDetails& details)
{
    if (auto* body = dynamic_cast<Table::TableBody*> (getParentComponent()))
    {
        SourceDetails copy (details.description, details.sourceComponent.get(),
                            body->getLocalPoint (this, details.localPosition));
        body->itemDropped (copy);
    }
}

juce::String TableRow::getTooltip()
{
    return model != nullptr ? model->getCellTooltip (rowIndex) : juce::String();
}

void TableRow::addCell (std::unique_ptr<TableCell> cell)
{
    cell->setBounds (cell->getX(), cell->getY(), cell->initialWidth, getHeight());
    addAndMakeVisible (*cell);
    cells.add (cell.release());
    // The cells are opaque and the file cell lies under the details button: the button stays
    // in front of them, or it would take clicks without being seen.
    if (detailsButton != nullptr)
        detailsButton->toFront (false);
}

void TableRow::layoutCells()
{
    // Cells 1 to cellsPerLine form the main line at y = 0; all later cells share one detail line
    // at y = baseHeight, since line never passes 1. Hidden cells take no space but still count
    // toward the break.
    int x = 0, line = 0, mainWidth = 0;
    for (int k = 1; k <= cells.size(); ++k)
    {
        auto* c = cells[k - 1];
        if (c->isVisible())
        {
            const int y = line == 0 ? 0 : baseHeight + (line - 1) * detailLineHeight;
            const int h = line == 0 ? baseHeight : detailLineHeight;
            c->setBounds (x, y, c->getVisibleWidth(), h);
            x += c->getVisibleWidth();
        }
        if (k == cellsPerLine)
        {
            // Example: widths 100, 50 (hidden) and 80 with cellsPerLine 3 give a main width of
            // 180.
            mainWidth = x;
            line = 1;
            x = 0;
        }
    }
    // With fewer cells than cellsPerLine the break never comes, so the final x is taken.
    if (cells.size() < cellsPerLine)
        mainWidth = x;
    if (widensToFitCells())
        setBounds (getX(), getY(), juce::jmax (mainWidth, getWidth()), getHeight());
}

TableCell* TableRow::cellForColumn (int line, int column, int& subColumn) const
{
    const int start = (line - 1) * cellsPerLine;
    const int limit = juce::jmin (cells.size(), line * cellsPerLine);
    int total = 0;
    for (int i = 0; i < limit; ++i)
    {
        const int begin = total;
        total += cells[i]->numSubColumns;
        if (total > start + column)
        {
            subColumn = start + column - begin;
            return cells[i];
        }
    }
    // An unmatched column falls back to the first cell's first sub-column; only a row without
    // cells yields nullptr.
    subColumn = 0;
    return cells.isEmpty() ? nullptr : cells[0];
}

void TableRow::setColumnVisible (int column, bool visible)
{
    // The column index is applied on each line in turn, so the matching position on the detail
    // line changes too; one relayout follows.
    for (int l = 1; l <= getNumLines(); ++l)
    {
        int sub = 0;
        if (auto* c = cellForColumn (l, column, sub))
            c->setSubColumnVisible (sub, visible);
    }
    layoutCells();
}

void TableRow::setColumnWidth (int column, int width)
{
    for (int l = 1; l <= getNumLines(); ++l)
    {
        int sub = 0;
        if (auto* c = cellForColumn (l, column, sub))
            c->setSubColumnWidth (width, sub);
    }
    layoutCells();
}
