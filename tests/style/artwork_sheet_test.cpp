// One sheet of every embedded image (each frame of each strip) and a sample of each widget
// state the look-and-feels draw, for a person to look at. The test always renders it (so the
// sheet keeps working); scripts/render-artwork-sheet.sh sets KELVANE_ARTWORK_SHEET to the PNG
// file to write.
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/style/ArtworkCatalogue.h"
#include "style/DrawHelperLookAndFeel.h"
#include "style/DrawableHelpers.h"
#include "style/ImageStrip.h"
#include "style/PanelPainting.h"

#include <cstdlib>

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
/** Cells laid out left to right in rows, each with a caption above its drawing. */
class Sheet
{
public:
    // The sheet has a fixed width; cells wrap before crossing width - margin, and captionHeight is
    // reserved above every drawing for its caption.
    static constexpr int width = 1400, margin = 16, captionHeight = 16;

    // Closes any open row, then takes the whole inner width as a 24-pixel heading cell with no
    // painter; y moves on by 30, leaving 6 pixels before the next row.
    void heading (const juce::String& text)
    {
        newRow();
        cells.push_back ({ text, { margin, y, width - 2 * margin, 24 }, nullptr, true });
        y += 30;
    }

    // Places one cell at the cursor, first wrapping to a new row if the wider of drawing and
    // caption would cross the right margin; for example, at x = 1300 a 100-wide cell would end at
    // 1400 > 1384, so it starts the next row. The stored area is only the drawing, shifted down by
    // captionHeight.
    void add (const juce::String& caption, int w, int h, std::function<void (juce::Graphics&)> paint)
    {
        // Measured in the same font that render uses for captions, so a caption longer than its
        // drawing reserves enough room and the next cell does not overlap it.
        const int captionWidth = (int) std::ceil (style::fontForTextStyle (style::textLight11OffWhite).getStringWidthFloat (caption));
        const int cellWidth = juce::jmax (w, captionWidth);
        // On a row that is still empty, newRow leaves y unchanged, so a cell wider than the inner
        // width is placed alone at the left margin.
        if (x + cellWidth > width - margin)
            newRow();
        cells.push_back ({ caption, { x, y + captionHeight, w, h }, std::move (paint), false });
        x += cellWidth + margin;
        // The row's height grows to its tallest cell plus caption and margin; newRow adds it to y
        // when the row is closed.
        rowHeight = juce::jmax (rowHeight, h + captionHeight + margin);
    }

    // Must run after every heading and add call: it closes the last row so y covers it, sizes the
    // image to that height plus a bottom margin, and paints the cells in the order they were
    // added.
    juce::Image render()
    {
        newRow();
        // Created cleared to transparent, then filled with the window background so the sheet has
        // no transparent areas of its own.
        juce::Image image (juce::Image::ARGB, width, y + margin, true);
        juce::Graphics g (image);
        g.fillAll (style::windowBackgroundColour);
        for (auto& c : cells)
        {
            g.setColour (c.isHeading ? style::offWhiteColour : style::lightGreyColour);
            g.setFont (style::fontForTextStyle (c.isHeading ? style::textMedium19OffWhite : style::textLight11OffWhite));
            if (c.isHeading)
            {
                g.drawText (c.caption, c.area, juce::Justification::centredLeft, true);
                continue;
            }
            // The caption sits in the band above the drawing and may run to the right margin
            // rather than stopping at the drawing's width, with 2 pixels left between caption and
            // drawing.
            g.drawText (c.caption, c.area.getX(), c.area.getY() - captionHeight, width - margin - c.area.getX(), captionHeight - 2,
                        juce::Justification::bottomLeft, false);
            // Saved per cell so the clip and origin set for one painter are undone at the end of
            // the iteration and do not carry over to the next cell.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (c.area);
            // Each painter draws in cell-local coordinates starting at (0, 0) and cannot paint
            // outside its own area.
            g.setOrigin (c.area.getPosition());
            c.paint (g);
        }
        return image;
    }

private:
    // Heading cells have no painter; the isHeading branch in render skips to the next cell before
    // the empty paint function could be called.
    struct Cell
    {
        juce::String caption;
        juce::Rectangle<int> area;
        std::function<void (juce::Graphics&)> paint;
        bool isHeading;
    };

    // Adds the finished row's height to y only if something was placed in it (x moved past the
    // margin), so a heading after a heading, or render after a heading, adds no empty row.
    void newRow()
    {
        if (x > margin)
            y += rowHeight;
        x = margin;
        rowHeight = 0;
    }

    std::vector<Cell> cells;
    // The cursor for the next cell and the height of the row being filled; both are reset by
    // newRow.
    int x = margin, y = margin, rowHeight = 0;
};

/** The checkerboard behind images, so transparency shows. */
void checkerboard (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Draws a 6 by 6 checker pattern of two colours in the given area, so transparent parts of the
    // frame drawn on top remain visible.
    g.fillCheckerBoard (area.toFloat(), 6.0f, 6.0f, juce::Colour (0xFF5A5A5A), juce::Colour (0xFF4A4A4A));
}

// One cell per catalogue row, showing its frames as a grid, with as many frames on each grid row
// as fit in the sheet's inner width and 4 pixels between frames.
void addImages (Sheet& sheet)
{
    sheet.heading ("Embedded images: every frame at its stored size (drawn at half size)");
    for (auto& e : expectedImages)
    {
        const auto bytes = resource (e.resource);
        // The strip is held by a shared_ptr because the painter is copied into a std::function and
        // only runs in render, after this loop has ended; the shared_ptr keeps the strip alive
        // until then.
        auto frames = std::shared_ptr<quorix::ImageStrip> (quorix::loadImageStripFromMemory (bytes.getData(), (int) bytes.getSize(), e.frames));
        const auto frame = frames->frameBounds;
        // Example: the pie strips have 48x48 frames, so (1400 - 32) / 52 = 26 fit per row, giving
        // two rows and a 1352 by 104 cell. The jmax keeps perRow at least 1 when a frame is wider
        // than the sheet.
        const int perRow = juce::jmax (1, juce::jmin (e.frames, (Sheet::width - 2 * Sheet::margin) / (frame.getWidth() + 4)));
        const int rows = (e.frames + perRow - 1) / perRow;
        const int w = perRow * (frame.getWidth() + 4), h = rows * (frame.getHeight() + 4);
        // The caption shows the catalogue's expected size and frame count, not the ones read from
        // the image.
        sheet.add (juce::String (e.resource) + " " + juce::String (e.width) + "x" + juce::String (e.height) + " / " + juce::String (e.frames),
                   w, h, [frames, perRow, frame] (juce::Graphics& g) {
                       // Iterates over the frames actually loaded, which need not equal the
                       // catalogue's frame count.
                       for (int i = 0; i < frames->frames.size(); ++i)
                       {
                           const juce::Rectangle<int> cell ((i % perRow) * (frame.getWidth() + 4), (i / perRow) * (frame.getHeight() + 4),
                                                            frame.getWidth(), frame.getHeight());
                           checkerboard (g, cell);
                           g.drawImageAt (frames->frames[i], cell.getX(), cell.getY());
                       }
                   });
    }
}

// Samples drawn by the kit look-and-feel. It is held by a shared_ptr so that every painter can
// keep it alive until render calls them.
void addKitSamples (Sheet& sheet)
{
    sheet.heading ("Kit look-and-feel");
    auto kit = std::make_shared<quorix::qrxLookAndFeel>();

    // If the kit returns no logo drawable, the cell is left with only its caption.
    sheet.add ("maker's logo (recoloured)", 420, 120, [kit] (juce::Graphics& g) {
        if (auto* logo = kit->getLogoDrawable())
            logo->drawWithin (g, { 0.0f, 0.0f, 420.0f, 120.0f }, juce::RectanglePlacement::centred, 1.0f);
    });
    sheet.add ("information panel background (300 x 300, version shown)", 300, 300, [kit] (juce::Graphics& g) {
        quorix::paintPanelBackground (g, 300, 300);
        quorix::paintPanelOutline (g, 300, 300);
        quorix::UnityBackgroundComponent background (quorix::createTwoWeightTitle ("About", "kelvane"));
        background.setSize (300, 300);
        kit->drawUnityBackground (g, background, true);
    });
    // The init-captures copy the structured bindings, because lambdas before C++20 cannot capture
    // structured bindings directly.
    for (auto [caption, highlighted, down] : { std::tuple { "button", false, false }, std::tuple { "button highlighted", true, false },
                                               std::tuple { "button down", false, true } })
        sheet.add (caption, 100, 24, [kit, highlighted = highlighted, down = down] (juce::Graphics& g) {
            // A fresh button in each paint supplies only the size that the background call reads;
            // its highlighted and down states are passed as arguments instead.
            juce::TextButton b;
            b.setSize (100, 24);
            kit->drawButtonBackground (g, b, {}, highlighted, down);
        });
    sheet.add ("popup menu", 160, 90, [kit] (juce::Graphics& g) {
        // These colours are set on the kit when render runs this painter, just before the items
        // are drawn, not when the cell is added.
        kit->setColour (juce::PopupMenu::textColourId, style::lightGreyColour);
        kit->setColour (juce::PopupMenu::highlightedTextColourId, style::offWhiteColour);
        kit->drawPopupMenuBackground (g, 160, 90);
        g.setFont (style::fontForTextStyle (style::textLight14LightGrey));
        kit->drawPopupMenuItem (g, { 0, 4, 160, 24 }, false, true, false, false, false, "Item", {}, nullptr, nullptr);
        kit->drawPopupMenuItem (g, { 0, 28, 160, 24 }, false, true, true, false, false, "Highlighted", {}, nullptr, nullptr);
        // The first bool argument marks a separator, so this 12-pixel item is drawn as a divider
        // with no text.
        kit->drawPopupMenuItem (g, { 0, 52, 160, 12 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    });

    // One box style, handed to the helper inside a deque; the samples below draw it plain,
    // highlighted, on, and connected on both sides.
    quorix::DrawHelperLookAndFeel::Style s;
    s.fillColour = style::darkGreyColour;
    s.topShadowColour = juce::Colours::black.withAlpha (0.6f);
    s.sideShadowColour = juce::Colours::black.withAlpha (0.3f);
    s.outlineColour = style::kitOutlineColour;
    s.outlineColourHighlighted = style::kitOutlineHighlightedColour;
    s.outlineColourOn = style::logoRingsColour;
    s.cornerRadius = 5.0f;
    s.shadowDepth = 5.0f;
    auto helper = std::make_shared<quorix::DrawHelperLookAndFeel> (std::deque<quorix::DrawHelperLookAndFeel::Style> { s });
    for (auto [caption, on, highlighted, flags] : { std::tuple { "styled box", false, false, 0 }, std::tuple { "highlighted", false, true, 0 },
                                                    std::tuple { "on", true, false, 0 },
                                                    std::tuple { "connected left+right", false, false, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight } })
        sheet.add (caption, 100, 24, [helper, on = on, highlighted = highlighted, flags = flags] (juce::Graphics& g) { helper->drawBox (g, { 0.0f, 0.0f, 100.0f, 24.0f }, on, highlighted, flags); });
}

// Painters hold lf by reference; this is sound only because render runs within the same test,
// while the fixture's look-and-feel still exists.
void addApplicationSamples (Sheet& sheet, kelvane::KelvaneLookAndFeel& lf)
{
    sheet.heading ("Application look-and-feel");
    // Builds a painter that applies the given text, toggle state and enabled state to a fresh 110
    // by 24 button, then lets lf draw its background and text.
    auto button = [&lf] (const juce::String& text, bool on, bool highlighted, bool enabled) {
        return [&lf, text, on, highlighted, enabled] (juce::Graphics& g) {
            juce::TextButton b (text);
            b.setSize (110, 24);
            b.setToggleState (on, juce::dontSendNotification);
            b.setEnabled (enabled);
            // The down flag is always false, so the "on/down" sample shows only the toggle-on
            // state.
            lf.drawButtonBackground (g, b, {}, highlighted, false);
            lf.drawButtonText (g, b, highlighted, false);
        };
    };
    sheet.add ("button", 110, 24, button ("Apply", false, false, true));
    sheet.add ("button hover/focus", 110, 24, button ("Apply", false, true, true));
    sheet.add ("button on/down", 110, 24, button ("Apply", true, false, true));
    sheet.add ("button disabled", 110, 24, button ("Apply", false, false, false));
    sheet.add ("text field", 140, 24, [&lf] (juce::Graphics& g) { lf.drawTextFieldBackground (g, 140, 24, false); });
    sheet.add ("text field hover", 140, 24, [&lf] (juce::Graphics& g) { lf.drawTextFieldBackground (g, 140, 24, true); });
    for (double p : { 0.0, 0.35, 1.0 })
        sheet.add ("progress " + juce::String (p, 2), 200, 20, [&lf, p] (juce::Graphics& g) {
            // ProgressBar holds a reference to its value, so a local copy is made that lives as
            // long as the bar; the label rounds p * 100, so 0.35 becomes "35%".
            double v = p;
            juce::ProgressBar bar (v);
            lf.drawProgressBar (g, bar, 200, 20, p, juce::String (juce::roundToInt (p * 100)) + "%");
        });

    auto combo = [&lf] (bool down, bool enabled) {
        return [&lf, down, enabled] (juce::Graphics& g) {
            juce::ComboBox box;
            box.setBounds (0, 0, 150, 21);
            box.setEnabled (enabled);
            lf.drawComboBox (g, 150, 21, down, 0, 0, 0, 0, box);
            juce::Label label;
            // positionComboBoxText gives the label the bounds and font that lf uses for combo box
            // text; the text is then drawn by hand in those bounds instead of painting the label.
            lf.positionComboBoxText (box, label);
            g.setFont (label.getFont());
            g.setColour (label.findColour (juce::Label::textColourId));
            g.drawText ("EBU R128", label.getBounds(), juce::Justification::centredLeft);
        };
    };
    sheet.add ("combo box", 150, 21, combo (false, true));
    sheet.add ("combo box down", 150, 21, combo (true, true));
    sheet.add ("combo box disabled", 150, 21, combo (false, false));
    sheet.add ("custom drop-down", 150, 110, [&lf] (juce::Graphics& g) {
        juce::ComboBox owner;
        owner.setBounds (0, 0, 150, 21);
        // The drop-down's background is drawn for an owner box 21 high; the items below then start
        // at y 24.
        lf.drawComboBoxMenuBackground (g, 150, 110, owner);
        lf.drawPopupMenuItem (g, { 0, 24, 150, 22 }, false, true, true, false, false, "EBU R128", {}, nullptr, nullptr);
        lf.drawPopupMenuItem (g, { 0, 46, 150, 22 }, false, true, false, false, false, "ATSC A/85", {}, nullptr, nullptr);
        lf.drawPopupMenuItem (g, { 0, 68, 150, 12 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    });
    sheet.add ("popup menu", 160, 100, [&lf] (juce::Graphics& g) {
        lf.drawPopupMenuBackground (g, 160, 100);
        {
            juce::Graphics::ScopedSaveState s (g); // a header item paints its whole (own) area
            g.reduceClipRegion (0, 4, 160, 18);
            lf.drawPopupMenuSectionHeader (g, { 0, 4, 160, 18 }, "Section");
        }
        lf.drawPopupMenuItem (g, { 0, 24, 160, 22 }, false, true, false, false, false, "Item", {}, nullptr, nullptr);
        lf.drawPopupMenuItem (g, { 0, 46, 160, 22 }, false, true, true, false, false, "Highlighted", {}, nullptr, nullptr);
        lf.drawPopupMenuItem (g, { 0, 68, 160, 12 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
        lf.drawPopupMenuItem (g, { 0, 78, 160, 22 }, false, true, false, true, false, "Ticked", {}, nullptr, nullptr);
    });

    // Height 36 + 4 * 32 + 23 = 187: a 36-pixel header, four 32-pixel rows, and a 23-pixel footer
    // at y 164.
    sheet.add ("job table: header, rows, frame, footer", 560, 36 + 4 * 32 + 23, [&lf] (juce::Graphics& g) {
        juce::TableHeaderComponent header;
        lf.drawTableHeaderImage (g, { 0, 0, 560, 36 });
        const char* columns[] = { "Files to Process", "Integrated;LUFS", "Max. True Peak;dBTP" };
        for (int i = 0; i < 3; ++i)
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (i * 180, 0);
            // Each column is drawn 180 wide at its own origin, so the three headers cover 540 of
            // the 560-pixel width.
            lf.drawTableHeaderColumn (g, header, columns[i], i, 180, 36, false, false, 0);
        }
        for (int row = 0; row < 4; ++row)
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (0, 36 + row * 32);
            // Row 2 is passed as selected, so one highlighted row sits among the others.
            lf.drawTableRowBackground (g, 546, 32, row, row == 2);
        }
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (0, 36);
            // The frame is drawn after the rows, over the area they cover.
            lf.drawTableFrame (g, 560, 4 * 32);
        }
        lf.drawTableFooterBackground (g, { 0, 36 + 4 * 32, 560, 23 });
    });

    for (int kind : { 0, 1, 2, 3, 4 })
        sheet.add ("dialog kind " + juce::String (kind), 450, 150, [&lf, kind] (juce::Graphics& g) {
            juce::Component dialog;
            dialog.setSize (450, 150);
            lf.drawDialogBackground (g, dialog);
            juce::AttributedString title;
            title.setJustification (juce::Justification::centredTop);
            title.append ("A dialog title", lf.getDialogTitleFont(), style::textLight18OffWhite.colour);
            lf.drawDialogTitle (g, kind, title, 450, 150);
        });
    sheet.add ("tooltip", 200, 26, [&lf] (juce::Graphics& g) { lf.drawTooltip (g, "click here to get more information", 200, 26); });
    for (bool enabled : { true, false })
        sheet.add (enabled ? "label" : "label disabled", 140, 20, [&lf, enabled] (juce::Graphics& g) {
            juce::Label label ({}, "Output folder");
            label.setBounds (0, 0, 140, 20);
            label.setFont (style::fontForTextStyle (style::textLight14LightGrey));
            label.setEnabled (enabled);
            lf.drawLabel (g, label);
        });
    sheet.add ("file browser rows (folder, file, selected file)", 420, 60, [&lf] (juce::Graphics& g) {
        juce::TimeSliceThread thread ("sheet"); // never started: the rows only need a list to name
        juce::DirectoryContentsList contents (nullptr, thread);
        juce::FileListComponent listComponent (contents);
        struct Row
        {
            const char* name;
            const char* size;
            bool folder, selected;
        };
        const Row rows[] = { { "Recordings", "", true, false }, { "evening concert, second half.wav", "83.4 MB", false, false }, { "a rather long name of an interview recording.flac", "12.1 MB", false, true } };
        for (int i = 0; i < 3; ++i)
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (0, i * 20);
            // Each row is drawn at its own 20-pixel band with fixed name, size and date strings;
            // only the folder flag, selected flag and index vary.
            lf.drawFileBrowserRow (g, 420, 20, {}, rows[i].name, nullptr, rows[i].size, "24 Apr 2024 18:02", rows[i].folder,
                                   rows[i].selected, i, listComponent);
        }
    });
}
} // namespace

// Builds the whole sheet on every run; the height check confirms that rows were laid out. A file
// is written only when the variable is set and not empty.
TEST_F (AppLookAndFeel, ArtworkSheetRenders)
{
    Sheet sheet;
    addImages (sheet);
    addKitSamples (sheet);
    addApplicationSamples (sheet, lf);
    const auto image = sheet.render();
    EXPECT_GT (image.getHeight(), 1000);

    if (const char* target = std::getenv ("KELVANE_ARTWORK_SHEET"); target != nullptr && *target != 0)
    {
        // The target is resolved against the current working directory, and the written path is
        // printed so the script can find it.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (target);
        const auto bytes = encodePng (image);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
        std::cout << "artwork sheet: " << file.getFullPathName() << std::endl;
    }
}
