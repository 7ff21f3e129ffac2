#include "table/Table.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "table/CellPainter.h"

using namespace kelvane::style;

namespace
{
juce::StringArray standardColumnTitles()
{
    const juce::String b = juce::String::charToString ((juce::juce_wchar) 8);
    return { "Files to Process", b + "     Scan Status     " + b, b + "   Normalisation Status  " + b,
             "Integrated", "Max. Momentary", "Max. Short-Term", "Loudness Range", "Max. True Peak" };
}
} // namespace

//==============================================================================
Table::TableViewport::TableViewport()
    : juce::Viewport (juce::String())
{
    setScrollBarThickness (Table::scrollBarThickness);
    // The look-and-feel's thumb is the window's background, which the table's rows and the
    // empty part below them nearly match: the table's own bars stand out from them.
    for (auto* bar : { &getHorizontalScrollBar(), &getVerticalScrollBar() })
        bar->setColour (juce::ScrollBar::thumbColourId, juce::Colour (mediumGreyColour));
    setWantsKeyboardFocus (false);
    // The framework's viewport lets the mouse through where it shows no content; the empty
    // part below the last row must find this viewport as a drop target all the same.
    setInterceptsMouseClicks (true, true);
}

void Table::TableViewport::resized()
{
    if (auto* viewed = getViewedComponent())
    {
        int width = juce::jmax (0, getWidth() - Table::scrollBarThickness);
        if (auto* body = dynamic_cast<TableBody*> (viewed))
            width = body->getWantedWidth();
        viewed->setBounds (viewed->getX(), viewed->getY(), width, viewed->getHeight());
    }
    juce::Viewport::resized();
}

void Table::TableViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (auto* body = dynamic_cast<TableBody*> (getViewedComponent()))
        body->moved();
    if (auto* table = dynamic_cast<Table*> (getParentComponent()))
        table->layoutHeader();
}

bool Table::TableViewport::isInterestedInDragSource (const SourceDetails& details)
{
    auto* body = dynamic_cast<TableBody*> (getViewedComponent());
    return body != nullptr && body->isInterestedInDragSource (details);
}

void Table::TableViewport::itemDropped (const SourceDetails& details)
{
    if (auto* body = dynamic_cast<TableBody*> (getViewedComponent()))
        body->itemDropped ({ details.description, details.sourceComponent.get(), body->getLocalPoint (this, details.localPosition) });
}

//==============================================================================
Table::Table()
    : body (*this)
{
    setName ("Table");
    setWantsKeyboardFocus (false);
    setOpaque (false);
    viewport.setViewedComponent (&body, false);
    addAndMakeVisible (header);
    addAndMakeVisible (footer);
    addAndMakeVisible (viewport);
    header.setListener (this);
}

Table::~Table()
{
    stopTimer();
    header.setListener (nullptr);
    if (auto* m = modelReference.get())
        m->removeChangeListener (this);
    viewport.setViewedComponent (nullptr, false);
}

void Table::setModel (TableModel* newModel)
{
    if (auto* old = modelReference.get())
        old->removeChangeListener (this);

    model = newModel;
    modelReference = newModel;
    header.model = newModel;
    for (auto* c : header.getCells())
        c->model = newModel;
    footer.model = newModel;
    body.setModel (newModel);

    if (newModel != nullptr)
    {
        if (newModel->getCellPainter() == nullptr)
            newModel->setCellPainter (std::make_unique<JobCellPainter>());
        newModel->addChangeListener (this);
    }
}

int Table::standardColumnWidth()
{
    const auto font = fontForTextStyle (textLight16OffWhite);
    int widest = 0;
    for (auto& t : standardColumnTitles())
        widest = juce::jmax (widest, (int) std::ceil (font.getStringWidthFloat (t)));
    return widest + 8;
}

void Table::addStandardColumns()
{
    const int w = standardColumnWidth();
    const int wide = (int) (1.2f * (float) w);
    const auto titles = standardColumnTitles();
    for (int c = 0; c < titles.size(); ++c)
        header.addColumn (titles[c], c, c < 3 ? wide : w, c == 0);
}

void Table::updateRows()
{
    if (model == nullptr)
        return;
    const auto viewPosition = viewport.getViewPosition();
    body.rebindAllRows();
    footer.update (false);
    sendChangeMessage();
    viewport.setViewPosition (viewPosition);
    header.update (false);
    columnsChanged();
}

void Table::showDetailsOfAllRows (bool show)
{
    if (model == nullptr)
        return;
    for (int i = 0; i < model->getNumRows(); ++i)
        model->getRow (i)->showDetails = show;
    body.rebindAllRows();
}

void Table::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel()))
    {
        // (the frame stays put when the header scrolls sideways)
        g.setOrigin (0, header.getBottom() - 4);
        lf->drawTableFrame (g, getWidth(), getHeight() - header.getHeight() - footer.getHeight() + 7);
    }
}

void Table::paintOverChildren (juce::Graphics& g)
{
    if (getWidth() < 14)
        return;
    g.setColour (greyColour);
    g.fillRect (0, getHeight() - 16, getWidth() - 13, 1);
}

void Table::resized()
{
    const int w = getWidth(), h = getHeight();
    layoutHeader();
    const int rest = h - header.getHeight();
    const int footerHeight = juce::jmin (rest, TableFooter::footerHeight);
    footer.setBounds (0, h - footerHeight, w, footerHeight);
    viewport.setBounds (0, header.getHeight(), w, juce::jmax (rest - footerHeight, -2) + 2);
    sendChangeMessage();
}

void Table::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (model == nullptr || source != model)
        return;

    const int mask = model->getIntProperty (TableModel::columnMask);
    for (int c = 0; c < header.getNumColumns(); ++c)
    {
        const bool wanted = (mask & (1 << c)) > 0;
        auto* cell = header.getHeaderCell (c);
        if (cell != nullptr && cell->isVisible() != wanted)
        {
            cell->setVisible (wanted);
            header.layoutCells();
            layoutHeader();
            header.stretchColumns();
        }
    }
    header.repaint();
    footer.update (false);

    const bool rowsChanged = model->getBoolProperty (TableModel::numRowsHasChanged);
    const bool sortChanged = model->getBoolProperty (TableModel::tableSortHasChanged);
    model->writePropertyQuietly (TableModel::numRowsHasChanged, false);
    model->writePropertyQuietly (TableModel::tableSortHasChanged, false);
    if (rowsChanged)
        updateRows();
    else if (sortChanged || model->getBoolProperty (TableModel::tableShouldUpdateOnce))
    {
        model->setBoolProperty (TableModel::tableShouldUpdateOnce, false, true);
        // Re-sorted rows take their heights (an opened row its detail band) to their new
        // places: lay them out and bind the components again before they are painted.
        if (sortChanged)
            body.rebindAllRows();
        body.updateVisibleRows (true);
    }

    if ((model->getCore().getRunFlags() & (CoreView::userRunActive | CoreView::watchfolderRunActive)) == 0)
    {
        stopTimer();
        body.setReorderAllowed (true);
    }
    else
    {
        if (! isTimerRunning())
            startTimer (refreshPeriodMs);
        body.setReorderAllowed (false);
    }
}

void Table::layoutHeader()
{
    // The columns at their own widths (the resizable one at its least) and the margin over
    // the scroll bar: a narrower table scrolls them rather than cutting them off.
    int needed = TableHeader::rightMargin;
    for (int c = 0; c < header.getNumColumns(); ++c)
        if (auto* cell = header.getHeaderCell (c); cell != nullptr && cell->isVisible())
            needed += cell->resizable ? cell->initialWidth : cell->getVisibleWidth();
    const int width = juce::jmax (getWidth(), needed);
    header.setBounds (-juce::jmax (0, viewport.getViewPositionX()), 0, width, juce::jmin (getHeight(), TableHeader::headerHeight));
}

void Table::dragOperationEnded (const juce::DragAndDropTarget::SourceDetails& details)
{
    // Whatever ended the drag (a drop, a release elsewhere, Escape, the pressed row's
    // component going away), the rows come back; a late end of an earlier drag is ignored.
    body.dragEnded (details.description);
}

void Table::timerCallback()
{
    if (model != nullptr)
        model->refreshRowsFromCore();
    body.updateVisibleRows (false);
    footer.update (false);
}

void Table::columnsChanged()
{
    for (auto* row : body.getRows())
        body.applyColumns (*row);
    body.updateRowUnderMouse(); // (also sizes the body to the columns' width)
}
