#pragma once
// The header row of the job table: one cell per column with the model's title and unit.
// It owns the column widths: resizable columns take up the free width, and with more than
// one resizable column the user can drag their edges. Its listener (the table) copies every
// width change into the rows.
#include "table/TableRow.h"

class TableHeader;

class TableHeaderCell : public TableCell,
                        public juce::SettableTooltipClient
{
public:
    /** A cell of the header; TableHeader::addColumn creates it and gives it to the header. */
    TableHeaderCell (TableHeader& header, const juce::String& text, int column, int width, bool resizable);
    ~TableHeaderCell() override;

    void mouseUp (const juce::MouseEvent&) override {}
    bool hitTest (int, int) override { return true; }
    void paint (juce::Graphics&) override;

    /** The text drawn: the model's header text with its unit, " - " without a model. The
        backspace guards of the status titles become zero-width spaces, which keep the padding. */
    juce::String getDrawnText() const;

    juce::String name;
    bool resizable;

private:
    juce::TableHeaderComponent headerForDrawing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableHeaderCell)
};

class TableHeader : public TableRow
{
public:
    static constexpr int headerHeight = 36;
    static constexpr int rightMargin = 13;

    class TableHeaderListener
    {
    public:
        virtual ~TableHeaderListener() = default;
        virtual void columnsChanged() = 0;
    };

    TableHeader();
    ~TableHeader() override;

    void addColumn (const juce::String& name, int columnId, int width, bool resizable);
    void stretchColumns();
    void setListener (TableHeaderListener* l) noexcept { listener = l; }
    bool isResizingEnabled() const noexcept { return resizingEnabled; }
    TableHeaderCell* getHeaderCell (int index) const { return dynamic_cast<TableHeaderCell*> (cells[index]); }
    int getNumColumns() const noexcept { return cells.size(); }

    void update (bool) override { repaint(); }
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

protected:
    bool widensToFitCells() const override { return false; }

private:
    bool inRightZone (const TableHeaderCell&, juce::Point<int>) const;
    bool inLeftZone (const TableHeaderCell&, juce::Point<int>) const;
    TableHeaderCell* predecessorOf (const TableHeaderCell&) const;

    TableHeaderCell* resizeTarget = nullptr;
    int resizeIndex = -1;
    int minimumWidth = 0;
    int startWidth = 0;
    juce::Component::SafePointer<juce::Component> cursorComponent;
    TableHeaderListener* listener = nullptr;
    bool resizingEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableHeader)
};
