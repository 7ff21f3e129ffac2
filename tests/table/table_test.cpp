// The table component with its header, rows and footer over a headless core: layout, the
// flag protocol with the model, the refresh timer, row heights and separators, column widths.
#include "core/TimeFormat.h"
#include "tests/table/TableFixture.h"

using namespace tabletest;
using namespace kelvane::style;

namespace
{
struct TableTest : TableFixture
{};
} // namespace

TEST_F (TableTest, LayoutOfHeaderViewportAndFooter)
{
    table->setSize (1600, 300);
    EXPECT_EQ (table->getHeader().getBounds(), juce::Rectangle<int> (0, 0, 1600, 36));
    EXPECT_EQ (table->getFooter().getBounds(), juce::Rectangle<int> (0, 282, 1600, 18));
    EXPECT_EQ (table->getViewport().getBounds(), juce::Rectangle<int> (0, 36, 1600, 248)); // 2 px into the footer
    EXPECT_EQ (table->getBody().getWidth(), 1600 - 14);

    // Columns that do not fit run past a narrow table's right edge.
    table->setSize (400, 300);
    EXPECT_GE (table->getHeader().getWidth(), 400);
    EXPECT_EQ (table->getHeader().getHeight(), 36);

    table->setSize (400, 30);
    EXPECT_EQ (table->getHeader().getHeight(), 30);
    EXPECT_EQ (table->getFooter().getHeight(), 0);
    EXPECT_EQ (table->getViewport().getHeight(), 2);

    // The rule above the footer only when the table is at least 14 px wide.
    table->setSize (13, 100);
    auto narrow = kelvane::test::paintImage (13, 100, [&] (juce::Graphics& g) { table->paintOverChildren (g); });
    EXPECT_TRUE (kelvane::test::isClear (narrow, { 0, 0, 13, 100 }));
    table->setSize (200, 100);
    auto wide = kelvane::test::paintImage (200, 100, [&] (juce::Graphics& g) { table->paintOverChildren (g); });
    EXPECT_EQ (kelvane::test::pixelAt (wide, 10, 84), greyColour.toColour());
    EXPECT_TRUE (kelvane::test::isClear (wide, { 187, 84, 13, 1 }));
}

TEST_F (TableTest, HeaderStretchesTheResizableColumn)
{
    table->setSize (1600, 600);
    auto& header = table->getHeader();
    const int W = Table::standardColumnWidth();
    ASSERT_EQ (header.getNumColumns(), 8);
    EXPECT_FALSE (header.isResizingEnabled()); // one resizable column only

    auto othersWidth = [&] {
        int sum = 0;
        for (int c = 1; c < 8; ++c)
            if (header.getHeaderCell (c)->isVisible())
                sum += header.getHeaderCell (c)->getWidth();
        return sum;
    };
    EXPECT_EQ (header.getHeaderCell (1)->getWidth(), (int) (1.2f * (float) W));
    EXPECT_EQ (header.getHeaderCell (3)->getWidth(), W);
    EXPECT_EQ (header.getHeaderCell (0)->getWidth(), 1600 - 13 - othersWidth());

    // Hiding a fixed column gives its width to column 0; showing it takes it back.
    const int before = header.getHeaderCell (0)->getWidth();
    model->setColumnsVisibility (TableModel::initialColumnMask & ~(1 << 4));
    deliver();
    EXPECT_FALSE (header.getHeaderCell (4)->isVisible());
    EXPECT_EQ (header.getHeaderCell (0)->getWidth(), before + W);
    model->setColumnsVisibility (TableModel::initialColumnMask);
    deliver();
    EXPECT_EQ (header.getHeaderCell (0)->getWidth(), before);

    // Never below its initial width when the others fill the header.
    table->setSize (300, 600);
    EXPECT_EQ (header.getHeaderCell (0)->getWidth(), header.getHeaderCell (0)->initialWidth);

    // Without a model every header cell shows " - ".
    TableHeader bare;
    bare.addColumn ("x", 3, 50, false);
    EXPECT_EQ (bare.getHeaderCell (0)->getDrawnText(), " - ");
    EXPECT_EQ (header.getHeaderCell (1)->getDrawnText(), juce::String::fromUTF8 ("\xe2\x80\x8b     Scan Status     \xe2\x80\x8b;"));
    EXPECT_FALSE (header.getHeaderCell (1)->getDrawnText().containsChar ((juce::juce_wchar) 8));
}

TEST_F (TableTest, RowsAreThirtyTwoPixelsAndExpandedStereoRowsSeventy)
{
    addJob ("stereo.wav", 5.0, 3);
    addJob ("mono.wav", 5.0, 4);
    addJob ("six.wav", 5.0, 0x3f);
    rebuild();
    auto& stereo = rowComponent (0);
    EXPECT_EQ (stereo.getHeight(), 32);
    EXPECT_EQ (stereo.detailLineHeight, 38);
    EXPECT_EQ (rowComponent (1).detailLineHeight, 32);
    EXPECT_EQ (rowComponent (2).detailLineHeight, 6 * 15 + 8);
    EXPECT_EQ (rowComponent (1).getY(), 32);

    auto lines = [] (TableRow& r) {
        auto image = kelvane::test::paintImage (r.getWidth(), r.getHeight(), [&] (juce::Graphics& g) { r.paintOverChildren (g); });
        juce::Array<int> ys;
        for (int y = 0; y < r.getHeight(); ++y)
            if (kelvane::test::pixelAt (image, r.getWidth() / 2, y) == greyColour.toColour())
                ys.add (y);
        return ys;
    };
    EXPECT_EQ (lines (stereo), juce::Array<int> ({ 31 }));

    stereo.getDetailsButton()->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    auto& expanded = rowComponent (0);
    EXPECT_TRUE (model->getRow (0)->showDetails);
    EXPECT_EQ (expanded.getHeight(), 70);
    EXPECT_EQ (lines (expanded), juce::Array<int> ({ 31, 69 }));
    EXPECT_EQ (rowComponent (1).getY(), 70); // the rows below moved down

    // The detail line's cells sit under the main line: the details cell spans columns 0 to 2.
    auto& cells = expanded.getCells();
    EXPECT_EQ (cells[8]->getY(), 32);
    EXPECT_EQ (cells[8]->getWidth(), cells[0]->getWidth() + cells[1]->getWidth() + cells[2]->getWidth());
    EXPECT_EQ (cells[9]->getX(), cells[3]->getX());

    // Hiding column 4 narrows both lines.
    const int spanned = cells[9]->getWidth();
    model->setColumnsVisibility (TableModel::initialColumnMask & ~(1 << 4));
    deliver();
    EXPECT_FALSE (expanded.getCells()[4]->getWidth() > 0 && expanded.getCells()[4]->getVisibleWidth() > 0);
    EXPECT_EQ (expanded.getCells()[9]->getWidth(), spanned - Table::standardColumnWidth());

    // All rows at once (the show and hide details commands).
    table->showDetailsOfAllRows (true);
    EXPECT_EQ (rowComponent (1).getHeight(), 64);
    EXPECT_EQ (table->getBody().getTotalHeight(), 70 + 64 + 32 + 98);
    table->showDetailsOfAllRows (false);
    EXPECT_EQ (table->getBody().getTotalHeight(), 3 * 32);
}

TEST_F (TableTest, SelectedRowIsOutlinedAndLastColumnHasNoSeparator)
{
    addJobsAndRebuild (2);
    auto& row = rowComponent (0);
    row.selected = true;
    auto image = kelvane::test::paintImage (row.getWidth(), row.getHeight(), [&] (juce::Graphics& g) { row.paintOverChildren (g); });
    EXPECT_EQ (kelvane::test::pixelAt (image, row.getWidth() / 2, 0), rowSelectionColour.toColour());
    EXPECT_EQ (kelvane::test::pixelAt (image, 0, 10), rowSelectionColour.toColour());
    // The last cell ends within 13 px of the row's right edge: no separator at its right.
    auto* last = row.getCells()[7];
    EXPECT_GE (last->getRight(), row.getWidth() - 13);
}

TEST_F (TableTest, FlagProtocolWithTheModel)
{
    addJobsAndRebuild (3);
    EXPECT_FALSE (model->getBoolProperty (TableModel::numRowsHasChanged));

    // Both flags set: only the rebuild runs; the repaint flag waits for the next message.
    model->writePropertyQuietly (TableModel::numRowsHasChanged, true);
    model->writePropertyQuietly (TableModel::tableShouldUpdateOnce, true);
    model->sendChangeMessage();
    deliver();
    EXPECT_FALSE (model->getBoolProperty (TableModel::numRowsHasChanged));
    EXPECT_TRUE (model->getBoolProperty (TableModel::tableShouldUpdateOnce));

    const int before = rowComponent (0).getNumRepaintRequests();
    model->sendChangeMessage();
    deliver();
    EXPECT_FALSE (model->getBoolProperty (TableModel::tableShouldUpdateOnce));
    EXPECT_GT (rowComponent (0).getNumRepaintRequests(), before);
}

TEST_F (TableTest, RefreshTimerRunsOnlyDuringRunsAndATickRepaintsOnlyChangedRows)
{
    std::vector<Job*> jobs;
    for (int i = 0; i < 5; ++i)
        jobs.push_back (addJob ("tick" + juce::String (i) + ".wav"));
    rebuild();
    EXPECT_FALSE (table->isRefreshing());
    EXPECT_TRUE (table->getBody().isReorderAllowed());

    core->startProcessing (false); // a watch-folder run: flag 4
    model->sendChangeMessage();
    deliver();
    EXPECT_TRUE (table->isRefreshing());
    EXPECT_FALSE (table->getBody().isReorderAllowed());

    juce::Array<int> before;
    for (int i = 0; i < 5; ++i)
        before.add (rowComponent (i).getNumRepaintRequests());
    touch (*jobs[2], [] (Job& j) { j.inputProgress = 0.5f; j.jobState = JobState::scanning; });
    table->refreshTick();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (rowComponent (i).getNumRepaintRequests() - before[i], i == 2 ? 1 : 0) << i;
    table->refreshTick(); // nothing changed since
    EXPECT_EQ (rowComponent (2).getNumRepaintRequests() - before[2], 1);

    core->stopProcessing (false);
    model->sendChangeMessage();
    deliver();
    EXPECT_FALSE (table->isRefreshing());
    EXPECT_TRUE (table->getBody().isReorderAllowed());
}

// The model renews a row's copy on the core's notification, and the table is scrolled before
// its next tick: the row bound again in passing still paints the new copy.
TEST_F (TableTest, ARowRenewedBeforeAScrollIsRepaintedAllTheSame)
{
    addJobsAndRebuild (40, "scroll");
    core->startProcessing (false); // a watch-folder run: the refresh tick runs
    model->sendChangeMessage();
    deliver();
    ASSERT_TRUE (table->isRefreshing());

    const int before = rowComponent (5).getNumRepaintRequests();
    auto* job = core->getJobList().findJob (model->getRow (5)->jobIdentifier());
    ASSERT_NE (job, nullptr);
    touch (*job, [] (Job& j) { j.inputProgress = 1.0f; j.jobState = JobState::scanned; });
    model->coreChanged (4);
    deliver();
    table->getViewport().setViewPosition (0, 1);
    table->refreshTick();
    EXPECT_EQ (model->getRow (5)->job.jobState, JobState::scanned);
    EXPECT_GT (rowComponent (5).getNumRepaintRequests(), before);

    core->stopProcessing (false);
}

TEST_F (TableTest, ManyJobsKeepFewRowComponents)
{
    addJobsAndRebuild (500);
    EXPECT_EQ (table->getBody().getTotalHeight(), 500 * 32);
    const int shown = table->getBody().getRows().size();
    EXPECT_LE (shown, 600 / 32 + 2);

    table->getViewport().setViewPosition (0, 32 * 300);
    EXPECT_NE (table->getBody().getRowComponent (300), nullptr);
    EXPECT_EQ (table->getBody().getRowComponent (0), nullptr);
    EXPECT_LE (table->getBody().getRows().size(), shown + 2);

    // A rebuild keeps the scroll position.
    addJob ("zzz.wav");
    rebuild();
    EXPECT_EQ (table->getViewport().getViewPositionY(), 32 * 300);
}

TEST_F (TableTest, FooterPlacementAndText)
{
    const auto time = formatTimeSpan (0.0f);
    auto wide = TableFooter::placeTexts (900, "3 of 12 Item(s) processed", "-");
    EXPECT_EQ (wide.boxLeft + wide.boxWidth, 300 + 900 - 300 - 17);
    EXPECT_LT (wide.statusX, wide.boxLeft);
    EXPECT_GE (wide.timeX, wide.boxLeft);

    // No room: everything at a third of the width, the time centred on it.
    auto narrow = TableFooter::placeTexts (20, "long status text", time);
    EXPECT_EQ (narrow.boxWidth, 0);
    EXPECT_EQ (narrow.statusX, 6);
    EXPECT_LE (narrow.timeX, 6);

    addJobsAndRebuild (2);
    table->getFooter().setSize (900, 18);
    auto image = kelvane::test::renderComponent (table->getFooter());
    EXPECT_GT (kelvane::test::countPixels (image, { 0, 0, 200, 18 }, [] (juce::Colour c) { return c.getBrightness() > 0.8f; }), 5);
}

TEST_F (TableTest, ReportLinkHitsOnlyForTheSideOfTheCurrentMode)
{
    auto* job = addJob ("report.wav");
    touch (*job, [] (Job& j) { j.jobState = JobState::scanned; });
    rebuild();
    auto& row = rowComponent (0);
    auto* scanCell = row.getCells()[1];
    auto* normaliseCell = row.getCells()[2];
    const auto icon = scanCell->getReportIconBounds();
    ASSERT_FALSE (icon.isEmpty());
    EXPECT_EQ (icon.getX(), 4);
    const auto centre = icon.getCentre();

    core->setProcessingWithNormalizing (false);
    EXPECT_TRUE (scanCell->hitTest (centre.x, centre.y));
    EXPECT_FALSE (scanCell->hitTest (icon.getRight() + 2, centre.y)); // beside the icon: the row's
    EXPECT_FALSE (normaliseCell->hitTest (centre.x, centre.y));

    // Scanned, but in normalise mode and not normalised yet: the click selects the row instead.
    core->setProcessingWithNormalizing (true);
    EXPECT_FALSE (scanCell->hitTest (centre.x, centre.y));
    EXPECT_FALSE (row.getCells()[3]->hitTest (centre.x, centre.y));
}

TEST_F (TableTest, HeaderEdgesResizeOnlyWithSeveralResizableColumns)
{
    TableHeader header;
    header.addColumn ("a", 0, 100, true);
    header.addColumn ("b", 1, 100, true);
    header.addColumn ("c", 2, 100, false);
    ASSERT_TRUE (header.isResizingEnabled());
    auto* a = header.getHeaderCell (0);
    auto* b = header.getHeaderCell (1);
    EXPECT_EQ (a->getWidth(), 100); // no room: the initial widths
    // The free width is shared by the resizable columns: 513 - 13 - 300 over two.
    header.setSize (513, 36);
    EXPECT_EQ (a->getWidth(), 200);
    EXPECT_EQ (b->getWidth(), 200);

    // Dragging a's right edge to the right takes width from b, down to b's initial width.
    const juce::Point<int> edge (a->getWidth() - 2, 10);
    header.mouseDown (mouseEvent (*a, edge, juce::ModifierKeys::leftButtonModifier, edge));
    header.mouseDrag (mouseEvent (*a, edge.translated (40, 0), juce::ModifierKeys::leftButtonModifier, edge, true));
    EXPECT_EQ (a->getWidth(), 240);
    EXPECT_EQ (b->getWidth(), 160);
    header.mouseDrag (mouseEvent (*a, edge.translated (400, 0), juce::ModifierKeys::leftButtonModifier, edge, true));
    EXPECT_EQ (a->getWidth(), 240); // b has too little left to give
    EXPECT_EQ (b->getWidth(), 160);
    header.mouseUp (mouseEvent (*a, edge, juce::ModifierKeys::leftButtonModifier, edge));

    // One resizable column: the edges never become resize handles.
    TableHeader single;
    single.setSize (600, 36);
    single.addColumn ("a", 0, 100, true);
    single.addColumn ("c", 1, 100, false);
    auto* only = single.getHeaderCell (0);
    single.mouseMove (mouseEvent (*only, { only->getWidth() - 2, 10 }));
    EXPECT_EQ (only->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

namespace
{
bool near (juce::Colour c, ArgbColour expected, int tolerance = 40)
{
    return std::abs (c.getRed() - expected.red()) <= tolerance && std::abs (c.getGreen() - expected.green()) <= tolerance
        && std::abs (c.getBlue() - expected.blue()) <= tolerance;
}

/** Pixels of the area close to a colour. */
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, ArgbColour colour, int tolerance = 40)
{
    return kelvane::test::countPixels (image, area, [&] (juce::Colour c) { return near (c, colour, tolerance); });
}

/** An area of a cell, in row coordinates. */
juce::Rectangle<int> inCell (const TableCell& cell, juce::Rectangle<int> area)
{
    return area + cell.getPosition();
}
} // namespace

TEST_F (TableTest, RowOfAJobAWorkerProcessesShowsItsPieReportIconAndFormatPillOpaque)
{
    auto* job = addJob ("busy.wav");
    rebuild();
    touch (*job, [] (Job& j) {
        j.inProcess = true;
        j.jobState = JobState::scanning;
        j.inputProgress = 1.0f; // the whole pie
    });
    model->refreshRowsFromCore();
    auto& row = rowComponent (0);
    row.update (true);
    const auto image = kelvane::test::renderComponent (row);

    // The tint is there, under the content.
    auto& scan = *row.getCells()[TableModel::scanStatusColumn];
    const auto tinted = kelvane::test::pixelAt (image, scan.getX() + 30, 2);
    EXPECT_LT (tinted.getBlue(), tinted.getRed()) << tinted.toDisplayString (true);

    // Scan status: the green pie at the right (24 x 24, 4 from the edge) and the green report
    // icon at x = 4 (12 x 16), drawn as they are on an idle row, not at the tint's opacity.
    const auto pie = inCell (scan, { scan.getWidth() - 28, 4, 24, 24 });
    EXPECT_GT (pixelsNear (image, pie, compliantGreenColour), 150) << pie.toString();
    EXPECT_TRUE (near (kelvane::test::pixelAt (image, pie.getCentreX(), pie.getCentreY()), compliantGreenColour, 10));
    const auto icon = inCell (scan, { 4, 8, 12, 16 });
    EXPECT_GT (pixelsNear (image, icon, compliantGreenColour), 40) << icon.toString();

    // The normalisation status of a busy job before its normalisation: the idle ring, grey.
    auto& normalisation = *row.getCells()[TableModel::normalisationStatusColumn];
    EXPECT_GT (pixelsNear (image, inCell (normalisation, { normalisation.getWidth() - 28, 4, 24, 24 }), greyColour), 40);

    // The format pill (30 x 12, in the slot of 34 after the 16 px of the details button).
    auto& file = *row.getCells()[TableModel::fileColumn];
    const auto pill = inCell (file, { 22, 10, 30, 12 });
    EXPECT_TRUE (near (kelvane::test::pixelAt (image, pill.getX() + 3, pill.getCentreY()), lightGreyColour, 10))
        << kelvane::test::pixelAt (image, pill.getX() + 3, pill.getCentreY()).toDisplayString (true);
}

TEST_F (TableTest, FormatPillTextOfEveryJobStandsOutFromThePill)
{
    auto* interleaved = addJob ("stereo.wav");
    auto* multiMono = addJob ("pair_L.wav", 10.0, 3);
    setResult (*multiMono, ResultField::multiMono, true);
    juce::ignoreUnused (interleaved);
    rebuild();

    for (int i : { 0, 1 })
    {
        auto& row = rowComponent (i);
        const auto image = kelvane::test::renderComponent (row);
        auto& file = *row.getCells()[TableModel::fileColumn];
        // The straight middle of the pill (30 x 12 at x = 22), away from its rounded ends.
        const auto middle = inCell (file, { 28, 12, 18, 8 });
        EXPECT_GT (pixelsNear (image, middle, lightGreyColour, 10), 20) << "row " << i;
        // "WAV" on it in a colour far from the pill's: dark on the light grey.
        const int text = kelvane::test::countPixels (image, middle, [] (juce::Colour c) { return c.getBrightness() < 0.35f; });
        EXPECT_GT (text, 10) << "row " << i;
    }
}

TEST_F (TableTest, DetailsButtonIsDrawnAtTheRowsLeftInItsState)
{
    addJob ("stereo.wav", 5.0, 3);
    rebuild();
    auto& row = rowComponent (0);
    auto* button = row.getDetailsButton();
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getX(), 4);
    EXPECT_EQ (button->getBounds().getCentreY(), 16);

    // Collapsed: the grey triangle pointing right, on the button's place in the row.
    const auto area = button->getBounds();
    auto collapsed = kelvane::test::renderComponent (row);
    EXPECT_GT (pixelsNear (collapsed, area, greyColour, 20), 10) << area.toString();
    EXPECT_EQ (pixelsNear (collapsed, area, offWhiteColour, 20), 0);

    // A click there expands the row; the triangle turns down and light.
    button->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    auto& expandedRow = rowComponent (0);
    ASSERT_TRUE (expandedRow.expanded);
    auto expanded = kelvane::test::renderComponent (expandedRow);
    EXPECT_GT (pixelsNear (expanded, area, offWhiteColour, 20), 10);
    EXPECT_GT (kelvane::test::compareImages (collapsed.getClippedImage (area), expanded.getClippedImage (area)).differing, 10);
}

TEST_F (TableTest, FooterTextsStayApartDownToNarrowTables)
{
    addJobsAndRebuild (3);
    model->getRow (0)->isSelected = true;
    model->getRow (1)->isSelected = true;
    model->setStringProperty (TableModel::filterText, "job");
    auto& footer = table->getFooter();
    const auto font = fontForTextStyle (textLight14OffWhite);

    // Each text alone at the place the footer gives it.
    auto alone = [&] (int w, const juce::String& text, int x) {
        const int baseline = (18 - (int) font.getAscent()) / 2 + (int) font.getAscent();
        return kelvane::test::paintedBounds (kelvane::test::paintImage (w, 18, [&] (juce::Graphics& g) {
            g.setFont (font);
            g.setColour (juce::Colours::white);
            g.drawSingleLineText (text, x, baseline);
        }));
    };

    // From a wide table to narrower than the one of the main window at its minimum size.
    for (int w : { 1600, 1200, 900, 650, 600, 520, 420 })
    {
        footer.setSize (w, TableFooter::footerHeight);
        const auto texts = model->getFooterTexts();
        const auto l = TableFooter::layoutTexts (w, texts);
        ASSERT_TRUE (l.status.endsWith ("Done in: ")) << w << ": " << l.status;
        EXPECT_TRUE (l.status.contains ("Item(s) processed")) << w << ": " << l.status;
        if (w >= 1600)
        {
            EXPECT_EQ (l.status, texts.status);
            EXPECT_EQ (l.profile, texts.profile);
        }

        const auto profile = alone (w, l.profile, 4);
        const auto status = alone (w, l.status, l.placement.statusX);
        const auto time = alone (w, l.time, l.placement.timeX);
        EXPECT_LE (profile.getRight() + TableFooter::textGap / 2, status.getX()) << w << ": " << l.profile << " | " << l.status;
        EXPECT_LE (status.getRight() + 4, time.getX()) << w << ": " << l.status << " | " << l.time;
        EXPECT_LE (time.getRight(), w);

        // What the footer paints is just these three texts.
        const auto painted = kelvane::test::renderComponent (footer);
        const auto expected = kelvane::test::paintImage (w, 18, [&] (juce::Graphics& g) {
            if (auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&footer.getLookAndFeel()))
                lf->drawTableFooterBackground (g, footer.getLocalBounds());
            const int baseline = (18 - (int) font.getAscent()) / 2 + (int) font.getAscent();
            g.setFont (font);
            g.setColour (textLight14OffWhite.colour);
            g.drawSingleLineText (l.profile, 4, baseline);
            g.drawSingleLineText (l.status, l.placement.statusX, baseline);
            g.drawSingleLineText (l.time, l.placement.timeX, baseline);
        });
        EXPECT_EQ (kelvane::test::compareImages (painted, expected).largest, 0) << w;
    }

    // Parts left out make room: what is left is shown whole, and so is the profile, down to
    // the table of the main window at its minimum size.
    model->getRow (0)->isSelected = false;
    model->getRow (1)->isSelected = false;
    model->setStringProperty (TableModel::filterText, {});
    for (int w : { 650, 600, 590 })
    {
        const auto texts = model->getFooterTexts();
        const auto l = TableFooter::layoutTexts (w, texts);
        EXPECT_TRUE (l.status.startsWith ("0 of 3 Item(s) processed")) << w << ": " << l.status;
        EXPECT_FALSE (l.status.contains ("...")) << w << ": " << l.status;
        EXPECT_EQ (l.profile, texts.profile) << w << ": " << l.profile << " | " << l.status;
    }
}
