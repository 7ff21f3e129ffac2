/*
 * Frames the job table with a column of two tool buttons, remove and summary report, at its right.
 * The frame listens to the table: on each change it enables removal only while no user run is
 * active, shows the buttons while rows are selected, moves them level with the selected row
 * nearest the viewport's middle and redraws the count badge over the remove button. Removal is put
 * to the user through the ask handler, with the removal itself in the question's confirm callback.
 */
#include "table/TableToolFrame.h"

#include "KelvaneArtwork.h"
#include "style/StyleConstants.h"

using namespace kelvane::style;

TableToolFrame::TableToolFrame (juce::ApplicationCommandManager* commands)
    : commandManager (commands)
{
    setName ("TableToolFrame");
    setWantsKeyboardFocus (false);

    removeButton.setImagesFromMemory (KelvaneArtwork::removeRowsButton_png, KelvaneArtwork::removeRowsButton_pngSize);
    reportButton.setImagesFromMemory (KelvaneArtwork::summaryReportButton_png, KelvaneArtwork::summaryReportButton_pngSize);
    removeButton.tooltipWhenOn = removeButton.tooltipWhenOff = "Remove selected files from list";
    reportButton.tooltipWhenOn = reportButton.tooltipWhenOff = "create summary report for selected files";
    // The buttons trigger commands only when a manager was given; addChildComponent leaves them
    // hidden until a selection appears.
    if (commandManager != nullptr)
    {
        removeButton.setCommandToTrigger (commandManager, removeSelectedCommand, true);
        reportButton.setCommandToTrigger (commandManager, summaryReportCommand, true);
    }
    addChildComponent (removeButton);
    addChildComponent (reportButton);
}

TableToolFrame::~TableToolFrame()
{
    if (table != nullptr)
        table->removeChangeListener (this);
}

void TableToolFrame::setTable (std::unique_ptr<Table> newTable)
{
    // The old table stops notifying this frame before it is replaced and destroyed.
    if (table != nullptr)
    {
        table->removeChangeListener (this);
        removeChildComponent (table.get());
    }
    table = std::move (newTable);
    if (table != nullptr)
    {
        table->addChangeListener (this);
        addAndMakeVisible (*table);
        // Sent to the back so the tool buttons stay in front of it.
        table->toBack();
    }
    resized();
}

void TableToolFrame::resized()
{
    const int w = getWidth(), h = getHeight();
    const auto removeImage = removeButton.getImageBounds();
    const auto reportImage = reportButton.getImageBounds();
    // The button column is as wide as the remove image, capped by the frame width; the buttons
    // stack from buttonTop, each clipped to the space left below.
    const int c = juce::jmin (w, removeImage.getWidth());
    if (removeButton.isVisible() || reportButton.isVisible())
    {
        const int top = juce::jmin (buttonTop, h);
        const int rest = h - top;
        const int h1 = juce::jmin (rest, removeImage.getHeight());
        removeButton.setBounds (w - c, top, c, h1);
        const int h2 = juce::jmin (rest - h1, reportImage.getHeight());
        reportButton.setBounds (w - c, top + h1, c, h2);
    }
    if (table != nullptr)
    {
        // The table's left margin equals the button column's width, so it is inset equally on both
        // sides. Example: width 800 and a 40 px image put the table at x 40, 720 wide, with the
        // buttons at x 760.
        const int m = juce::jmin (w - c, removeImage.getWidth());
        table->setBounds (m, 0, w - c - m, h);
    }
}

void TableToolFrame::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (table == nullptr)
        return;
    auto& body = table->getBody();
    const auto selection = body.getSelectedRows();
    const int previous = selectedCount;
    selectedCount = selection.size();

    auto* model = table->getModel();
    removeButton.setEnabled (model == nullptr || (model->getCore().getRunFlags() & CoreView::userRunActive) == 0);

    if (! selection.isEmpty())
    {
        const int middle = table->getViewport().getHeight() / 2;
        const int offset = table->getViewport().getY() + body.getY();
        int anchor = 0, best = -1;
        for (auto index : selection)
        {
            // Each selected row's top, in frame coordinates, is measured against half the viewport
            // height; rows farther than the body's height are skipped and the nearest wins. If
            // none is left the anchor stays 0.
            const int y = body.getRowBounds (index).getY() + offset;
            const int d = std::abs (middle - y);
            if (d >= body.getHeight())
                continue;
            if (best < 0 || d < best)
            {
                best = d;
                anchor = y;
            }
        }
        // Example: frame height 400 with two 40 px images: anchor 10 gives 36, anchor 500 gives
        // 302. When the room is smaller than 36 the upper limit wins.
        const int newTop = juce::jmin (juce::jmax (anchor, 36),
                                       getHeight() - removeButton.getImageBounds().getHeight()
                                           - reportButton.getImageBounds().getHeight() - 18);
        if (newTop != buttonTop)
        {
            buttonTop = newTop;
            resized();
            repaint();
        }
        if (! removeButton.isVisible() || ! reportButton.isVisible())
        {
            removeButton.setVisible (true);
            reportButton.setVisible (true);
            resized();
            repaint();
        }
    }
    else if (removeButton.isVisible() || reportButton.isVisible())
    {
        removeButton.setVisible (false);
        reportButton.setVisible (false);
        resized();
        repaint();
    }

    // The badge is redrawn whenever the count changed, even if the buttons stayed put.
    if (selectedCount != previous)
        repaint();
}

juce::Rectangle<int> TableToolFrame::getBadgeBounds() const
{
    if (selectedCount <= 0)
        return {};
    const auto font = fontForTextStyle (textLight14OffWhite);
    // Example: a 14 px font gives H 15; text 24 px wide gives W = 7.5 + 24, truncated to 31. Short
    // text never makes the badge narrower than high; it overhangs the button's bottom by 3 px.
    const int H = (int) (font.getHeight() + 1.0f);
    const int W = juce::jmax (H, (int) (0.5f * (float) H + std::ceil (font.getStringWidthFloat (juce::String (selectedCount)))));
    return { removeButton.getRight() - W - 1, removeButton.getBottom() - H + 3, W, H };
}

void TableToolFrame::paintOverChildren (juce::Graphics& g)
{
    const auto badge = getBadgeBounds();
    if (badge.isEmpty())
        return;
    const auto area = badge.toFloat();
    const float corner = (float) badge.getHeight() / 4.0f;
    g.setColour (badgeRedColour);
    g.fillRoundedRectangle (area, corner);
    g.setColour (badgeOutlineColour);
    g.drawRoundedRectangle (area, corner, 0.5f);
    g.setColour (textLight14OffWhite.colour);
    g.setFont (fontForTextStyle (textLight14OffWhite));
    g.drawText (juce::String (selectedCount), badge, juce::Justification::centred, false);
}

std::unique_ptr<kelvane::Dialog> TableToolFrame::createDialog (Question q)
{
    kelvane::Dialog::Config config { q.kind, q.title, q.message };
    // A plain message gets an OK dialog; a question gets a yes/no dialog labelled OK and Cancel
    // that is handed onConfirm.
    if (! q.isQuestion)
        return kelvane::Dialog::createOkDialog (config);
    return kelvane::Dialog::createYesNoDialog (config, std::move (q.onConfirm), {}, "OK", "Cancel");
}

void TableToolFrame::removeSelectRows()
{
    auto* model = table != nullptr ? table->getModel() : nullptr;
    if (model == nullptr || ! ask)
        return;

    // During a user run the removal is refused at once with a plain message instead of a question.
    if ((model->getCore().getRunFlags() & CoreView::userRunActive) != 0)
    {
        const juce::String word = model->getNumSelectedRows() > 1 ? "entries" : "entry";
        ask ({ 2, "Remove " + word, "Cannot remove " + word + " while processing.", false, {} });
        return;
    }

    // The count comes from the body's selection, while the removal works on job keys, which still
    // name the same jobs if the rows are re-sorted before the answer.
    const int n = table->getBody().getSelectedRows().size();
    const juce::String word = n > 1 ? "entries" : "entry";
    auto keys = model->getSelectedJobKeys();
    std::reverse (keys.begin(), keys.end()); // from the last selected row to the first
    // The question may be answered after the model or this frame is gone; the weak reference and
    // the safe pointer let the callback detect that.
    juce::WeakReference<TableModel> weakModel (model);
    juce::Component::SafePointer<TableToolFrame> safeThis (this);
    ask ({ 1, "Remove " + word, "Are you sure you want to remove " + juce::String (n) + " " + word + " from the table?",
           true, [weakModel, keys, safeThis, word] {
               auto* m = weakModel.get();
               if (m == nullptr)
                   return;
               // Keys stay live under the question: a run may have started meanwhile.
               if ((m->getCore().getRunFlags() & CoreView::userRunActive) != 0)
               {
                   // Asked from the message loop: this runs inside the question's callback.
                   juce::MessageManager::callAsync ([safeThis, word] {
                       if (auto* frame = safeThis.getComponent(); frame != nullptr && frame->ask)
                           frame->ask ({ 2, "Remove " + word, "Cannot remove " + word + " while processing.", false, {} });
                   });
                   return;
               }
               m->removeJobs (keys);
           } });
}
