#pragma once
// The job table: header, a scrolling body of rows and the footer line. It follows the
// model's change messages (rebuilding its rows when the model's list was rebuilt, repainting
// visible rows when asked), shows the model's column mask, and while a run is active
// refreshes the visible rows and the footer every 50 ms.
//
// The body keeps only as many row components as fit into the viewport and binds them to the
// model rows that are visible, like the framework's list box: ten thousand jobs cost ten
// thousand small row records in the model, not ten thousand components. Selection and
// details live in the model rows.
//
// The table is the drag-and-drop container of its rows: the dragged image is its child, so
// the framework looks for the drop target among the table's own components (rows, body,
// viewport). When the columns are wider than the table, header and body scroll sideways
// together.
#include "table/TableFooter.h"
#include "table/TableHeader.h"

class Table : public juce::Component,
              public juce::ChangeListener,
              public juce::ChangeBroadcaster,
              public TableHeader::TableHeaderListener,
              public juce::DragAndDropContainer,
              private juce::Timer
{
public:
    static constexpr int refreshPeriodMs = 50;
    static constexpr int scrollBarThickness = 14;

    //==============================================================================
    /** Also a drop target, so that rows dropped below the last row (where the body ends)
        go to the end of the list. */
    class TableViewport : public juce::Viewport,
                          public juce::DragAndDropTarget
    {
    public:
        TableViewport();
        void resized() override;
        void visibleAreaChanged (const juce::Rectangle<int>&) override;
        bool isInterestedInDragSource (const SourceDetails&) override;
        void itemDropped (const SourceDetails&) override;
    };

    //==============================================================================
    class TableBody : public juce::Component,
                      public juce::DragAndDropTarget
    {
    public:
        explicit TableBody (Table& owner);
        ~TableBody() override;

        /** Lays the rows out (with the drop gap while rows are dragged), sizes the body to
            them and binds row components to the visible rows. */
        void updateRowUnderMouse();
        /** The selected model rows, in row order. */
        juce::Array<int> getSelectedRows() const;
        void setRowRangeSelected (int first, int last, bool select);
        void setModel (TableModel* m);

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void resized() override;
        void moved() override;
        /** Only in a row drag of this body that may still drop. */
        bool isInterestedInDragSource (const SourceDetails&) override;
        void itemDropped (const SourceDetails&) override;
        /** Leaves the dragging state (rows shown again, gap closed) without moving anything. */
        void endDrag();
        /** The framework's drag with this description is over (dismissed or dropped). */
        void dragEnded (const juce::var& description);

        /** The rows' places in body coordinates (index past the end: empty). */
        juce::Rectangle<int> getRowBounds (int index) const;
        /** The model row at a y position of the body, or -1. */
        int getRowAt (int y) const;
        /** The row components bound to visible rows (a few; reused). */
        const juce::OwnedArray<TableRow>& getRows() const noexcept { return rows; }
        /** The component showing a model row, or null when that row is not visible. */
        TableRow* getRowComponent (int index) const;
        juce::Rectangle<int> getVisibleArea() const noexcept { return visibleArea; }
        int getTotalHeight() const noexcept { return totalHeight; }
        int getMaxRowWidth() const noexcept { return maxRowWidth; }
        bool isDraggingRows() const noexcept { return dragging; }
        /** Forbidding it (a run started) ends a drag in progress without a drop. */
        void setReorderAllowed (bool allowed);
        bool isReorderAllowed() const noexcept { return reorderAllowed; }
        /** Rebinds every row component (after a rebuild or a reorder) and lays out. */
        void rebindAllRows();
        /** Calls update on the row components of the visible rows. */
        void updateVisibleRows (bool force);
        /** Applies the header's column visibility and widths to a row component. */
        void applyColumns (TableRow&) const;
        /** The width the body needs: the viewport's less the scroll bar, or the columns' when
            they do not fit into the table. */
        int getWantedWidth() const;

    private:
        void layout (juce::Point<int> mouse);
        int columnsWidth() const;
        void bindVisibleRows (bool forceRebind);
        std::unique_ptr<TableRow> createRow (int index) const;
        void footerAndNotify();
        int rowIndexOfEvent (const juce::MouseEvent&) const;
        /** The model row pressed last, by its job: the row component under the mouse may show
            another row by now (scrolling rebinds it). -1 when none or gone. */
        int pressedRowIndex() const;
        int rowHeightOf (int index) const;
        juce::Image createDragImage (const juce::Array<int>& selection) const;

        Table& owner;
        TableModel* model = nullptr;
        juce::OwnedArray<TableRow> rows;
        std::vector<int> rowTops; // n + 1 entries: where each row starts, then the end
        int maxRowWidth = 0;
        int totalHeight = 0;
        bool wasSelectedAtMouseDown = false;
        bool reorderAllowed = true;
        bool dragging = false;
        bool pressed = false;
        TableModel::JobKey pressedKey;
        bool reorderAllowedAtPress = true;
        bool draggedSincePress = false;
        int dragSerial = 0; // names the framework's drag of the current gesture
        bool layingOut = false;
        int dropBefore = -1; // the row the gap opened above while dragging; -1 none
        juce::Point<int> dragPosition;
        juce::Rectangle<int> visibleArea;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableBody)
    };

    //==============================================================================
    Table();
    ~Table() override;

    /** Gives the model to the table, the header and its cells, the body and the footer, installs
        the cell painter when the model has none, and follows the model's change messages.
        The table stops following in its destructor (or when given another model); the model
        may die first. */
    void setModel (TableModel* model);
    TableModel* getModel() const noexcept { return model; }

    /** The eight columns of the job list, as the main window shows them: W is the widest
        title in Roboto Light 16 plus 8; the file and status columns are 1.2 W, only the file
        column is resizable. */
    void addStandardColumns();
    /** Width of the measurand columns for the given titles (the file column gets 1.2 times). */
    static int standardColumnWidth();

    void updateRows();
    /** Shows or hides the detail lines of every row (the show and hide details commands). */
    void showDetailsOfAllRows (bool show);

    TableHeader& getHeader() noexcept { return header; }
    TableViewport& getViewport() noexcept { return viewport; }
    TableBody& getBody() noexcept { return body; }
    TableFooter& getFooter() noexcept { return footer; }
    bool isRefreshing() const noexcept { return isTimerRunning(); }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void columnsChanged() override;
    /** One 50 ms refresh (tests call it instead of waiting). */
    void refreshTick() { timerCallback(); }

protected:
    void dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&) override;

private:
    void timerCallback() override;
    /** Header bounds: as wide as the table, or as its columns need; moved with the body's
        horizontal scroll position. */
    void layoutHeader();

    TableHeader header;
    TableViewport viewport;
    TableBody body;
    TableFooter footer;
    TableModel* model = nullptr;
    juce::WeakReference<TableModel> modelReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Table)
};
