#pragma once
// One row of the job table: a main line of cells and, when expanded with its details
// button, a detail line. Rows are few and reused: the body binds a row component to whichever
// model row is visible in its place (setRowIndex), so the cells paint that row's copy. The
// header and the footer are rows too.
#include <juce_gui_basics/juce_gui_basics.h>

#include "table/model/TableModel.h"

class TableRow;

//==============================================================================
/** One cell: fills its background and lets the model paint its content. A cell may span
    several columns (sub-columns). The status cells are also links to the job's report. */
class TableCell : public juce::Component
{
public:
    TableCell (int rowIndex, int columnId, int numSubColumns, int width, TableModel* model);
    ~TableCell() override;

    void paint (juce::Graphics&) override;
    bool hitTest (int x, int y) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** Stores the width of a sub-column (appending past the end) and resizes the cell to the
        sum of its visible sub-columns. */
    void setSubColumnWidth (int width, int subIndex);
    void setSubColumnVisible (int subIndex, bool visible);
    int getVisibleWidth() const;
    /** Row index and the background that goes with it. */
    void setRowIndex (int index);
    /** 0xFF363636 for even rows, 0xFF282828 for odd ones. */
    static juce::Colour backgroundForRow (int index);
    /** The report icon of a status cell, in cell coordinates (empty for other cells). */
    juce::Rectangle<int> getReportIconBounds() const;

    int columnId;
    TableModel* model;
    int rowIndex;
    juce::Array<int> subColumnWidths;
    juce::Array<bool> subColumnVisible;
    int numSubColumns;
    int initialWidth;
    juce::Colour background;

private:
    bool reportLinkActive() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableCell)
};

//==============================================================================
class TableRow : public juce::Component,
                 public juce::Button::Listener,
                 public juce::DragAndDropTarget,
                 public juce::TooltipClient
{
public:
    static constexpr int defaultBaseHeight = 32;

    explicit TableRow (int rowIndex);
    ~TableRow() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** Repaints when forced or when the model row's copy changed since the last repaint. */
    virtual void update (bool force);
    void buttonClicked (juce::Button*) override;
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    juce::String getTooltip() override;
    virtual void layoutCells();

    void addCell (std::unique_ptr<TableCell> cell);
    void setColumnVisible (int column, bool visible);
    void setColumnWidth (int column, int width);

    /** Binds the row to another model row: index, cells, flags and detail line height. */
    void setRowIndex (int index);
    int getRowIndex() const noexcept { return rowIndex; }
    /** The job of the model row this component was bound to (rows move when they are
        sorted: the same index may stand for another job by now). */
    const TableModel::JobKey& getBoundJob() const noexcept { return boundJob; }
    /** Reads expanded, selected, selectable and the detail line height from the model row;
        repaints when the row's copy was renewed since it was last painted. */
    void syncWithModel();
    /** Total of the cells' sub-columns over cells per line, rounded. */
    int getNumLines() const;
    /** baseHeight, plus (lines - 1) x detailLineHeight when expanded; not below 0. */
    int getRowHeight() const;
    /** The detail line height of a job: 15 px per channel plus 8 for several channels,
        32 for one, 0 without a job. */
    static int detailLineHeightFor (const TableModel&, const TableModel::Row*);
    /** Takes the details button away (the header and the footer have none). */
    void removeDetailsButton();
    juce::Button* getDetailsButton() const noexcept { return detailsButton.get(); }
    const juce::OwnedArray<TableCell>& getCells() const noexcept { return cells; }
    /** How often update() asked for a repaint. */
    int getNumRepaintRequests() const noexcept { return repaintRequests; }

    TableModel* model = nullptr;
    int cellsPerLine = 1;
    int detailLineHeight = 0;
    bool expanded = false;
    bool selected = false;
    bool selectable = true;
    int baseHeight = defaultBaseHeight;

protected:
    /** Rows widen to hold their main line; the header keeps the width the table gives it
        (its resizable column takes up what is free). */
    virtual bool widensToFitCells() const { return true; }

    int rowIndex;
    juce::OwnedArray<TableCell> cells;
    std::unique_ptr<juce::Button> detailsButton;
    juce::uint32 seenRevision = 0;
    TableModel::JobKey boundJob;
    int repaintRequests = 0;

private:
    int indexInParentBody() const;
    TableCell* cellForColumn (int line, int column, int& subColumn) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableRow)
};
