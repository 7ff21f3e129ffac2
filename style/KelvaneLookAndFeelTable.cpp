// The job table's frame, rows, header and footer, the framework's table header columns and
// labels, and the framework's file browser.
#include "style/KelvaneLookAndFeel.h"

#include "style/StyleConstants.h"

namespace kelvane
{
using namespace kelvane::style;

// Lays the header skin's three slices over the whole area through the shared three-part painter;
// the footer below does the same with its own slices.
void KelvaneLookAndFeel::drawTableHeaderImage (juce::Graphics& g, juce::Rectangle<int> area)
{
    drawThreePartImage (g, tableHeaderImages[0], tableHeaderImages[1], tableHeaderImages[2], 0.5f, area.toFloat(),
                        transparentBlackColour);
}

void KelvaneLookAndFeel::drawTableFooterBackground (juce::Graphics& g, juce::Rectangle<int> area)
{
    drawThreePartImage (g, tableFooterImages[0], tableFooterImages[1], tableFooterImages[2], 0.5f, area.toFloat(),
                        transparentBlackColour);
}

// Paints a near-black strip 13 px wide that ends 1 px short of the right edge, then 1 px grey
// lines at the left edge, the right edge and the strip's left edge.
void KelvaneLookAndFeel::drawTableFrame (juce::Graphics& g, int width, int height)
{
    g.setColour (nearBlackColour);
    g.fillRect (width - 14, 0, 13, height);
    if (height <= 0)
        return;
    g.setColour (greyColour);
    g.fillRect (0, 0, 1, height);
    g.fillRect (width - 1, 0, 1, height);
    g.fillRect (width - 14, 0, 1, height);
}

// Odd rows are near black unless selected, while even rows and every selected row are dark grey,
// so selection shows only on odd rows. Column 0 is left unpainted.
void KelvaneLookAndFeel::drawTableRowBackground (juce::Graphics& g, int width, int height, int rowIndex, bool isSelected)
{
    const bool odd = (rowIndex & 1) != 0; // -1 counts as odd
    g.setColour (odd && ! isSelected ? nearBlackColour : darkGreyColour);
    g.fillRect (1, 0, width, height);
}

// A name without ';' is drawn centred in the light off-white style. Otherwise, for "Size;MB",
// "Size" is centred with its baseline at half the height, and "MB" is drawn in the 13 px grey
// style with its right edge on the title's right edge and its baseline one grey-style height
// lower.
void KelvaneLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                                int, int width, int height, bool, bool, int)
{
    const auto titleFont = fontForTextStyle (textLight16OffWhite);
    const int separator = columnName.indexOfChar (';');
    if (separator < 0)
    {
        g.setFont (titleFont);
        g.setColour (textLight16OffWhite.colour);
        g.drawText (columnName, 0, 0, width, height, juce::Justification::centred, false);
        return;
    }

    // "title;unit[;...]": the title centred on the middle baseline, the unit right-aligned
    // under it in the smaller grey font.
    const auto title = columnName.substring (0, separator);
    const auto afterTitle = columnName.substring (separator + 1);
    const int nextSeparator = afterTitle.indexOfChar (';');
    // A third field and anything after it are dropped.
    const auto unit = nextSeparator < 0 ? afterTitle : afterTitle.substring (0, nextSeparator);

    const int titleWidth = (int) std::ceil (titleFont.getStringWidthFloat (title));
    // E.g. width 100 and a title 41 px wide give x0 = (int) 29.5 = 29.
    const int x0 = (int) ((float) (width - titleWidth) * 0.5f);
    g.setFont (titleFont);
    g.setColour (textLight16OffWhite.colour);
    g.drawSingleLineText (title, x0, (int) ((float) height * 0.5f), juce::Justification::left);

    const auto unitFont = fontForTextStyle (textLight13Grey);
    const int unitWidth = (int) std::ceil (unitFont.getStringWidthFloat (unit));
    g.setFont (unitFont);
    g.setColour (textLight13Grey.colour);
    g.drawSingleLineText (unit, x0 + titleWidth - unitWidth, (int) ((float) height * 0.5f + textLight13Grey.height),
                          juce::Justification::left);
}

//==============================================================================
void KelvaneLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto background = label.findColour (juce::Label::backgroundColourId);
    if (! background.isTransparent())
        g.fillAll (background);

    auto colour = label.findColour (juce::Label::textColourId);
    if (! label.isEnabled())
        colour = colour.darker (0.4f);

    // The text is wrapped at word boundaries with no extra line spacing, so long text runs onto
    // further lines inside the border, whereas HackyFeel::drawLabel draws one line with an
    // ellipsis.
    juce::AttributedString text;
    text.append (label.getText(), label.getFont(), colour);
    text.setJustification (label.getJustificationType());
    text.setWordWrap (juce::AttributedString::byWord);
    text.setLineSpacing (0.0f);
    text.draw (g, label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat());
}

// Returns the label's own font, so the font drawLabel lays out is whatever the label was given.
juce::Font KelvaneLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

//==============================================================================
juce::AttributedString KelvaneLookAndFeel::createFileChooserHeaderText (const juce::String& title, const juce::String&)
{
    // Only the title is shown, centred and word-wrapped in the 14 px medium off-white style; the
    // instructions argument is ignored.
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (title, fontForTextStyle (textMedium14OffWhite), textMedium14OffWhite.colour);
    return s;
}

juce::Button* KelvaneLookAndFeel::createFileBrowserGoUpButton()
{
    // The arrow is set in a 100-unit box: a shaft from (50, 100) up to (50, 0), 40 thick, with a
    // head 100 wide and 50 long, filled off-white.
    auto* button = new juce::DrawableButton ("up", juce::DrawableButton::ImageOnButtonBackground);
    juce::Path arrow;
    arrow.addArrow ({ 50.0f, 100.0f, 50.0f, 0.0f }, 40.0f, 100.0f, 50.0f);
    juce::DrawablePath image;
    image.setPath (arrow);
    image.setFill (offWhiteColour.toColour());
    button->setImages (&image);
    return button;
}

void KelvaneLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser,
                                                     juce::DirectoryContentsDisplayComponent* fileList,
                                                     juce::FilePreviewComponent* preview, juce::ComboBox* currentPathBox,
                                                     juce::TextEditor* filenameBox, juce::Button* goUpButton)
{
    // The dynamic_cast finds a HackyFeel already in place on later layouts, so only one is
    // installed; the new object is both the box's look-and-feel and a listener on it.
    if (currentPathBox != nullptr && dynamic_cast<HackyFeel*> (&currentPathBox->getLookAndFeel()) == nullptr)
    {
        auto* feel = new HackyFeel(); // deletes itself with the path box
        currentPathBox->addComponentListener (feel);
        currentPathBox->setLookAndFeel (feel);
    }
    LookAndFeel_V2::layoutFileBrowserComponent (browser, fileList, preview, currentPathBox, filenameBox, goUpButton);
}

// Splits a row into icon, time, size and name rectangles. E.g. 300 x 24 with an icon, for a file:
// the icon is {4, 4, 16, 16} and the text starts at 24 with 272 px of room; a 50.3 px time takes
// {244, 4, 52, 16} and leaves 205, a 30 px size takes {198, 4, 31, 16} and leaves 159, and the
// name gets {24, 4, 159, 16}.
KelvaneLookAndFeel::FileRowLayout KelvaneLookAndFeel::layoutFileRow (int width, int height, bool hasIcon, bool isDirectory,
                                                                     float timeTextWidth, float sizeTextWidth)
{
    // Sizes under 8 are raised to 8, so the 4 px margins never leave a negative inner size.
    const int w = juce::jmax (width, 8), h = juce::jmax (height, 8);
    FileRowLayout layout;
    if (hasIcon)
    {
        // The icon's width is the inner height, or the inner width when the row is narrower than
        // tall; its height is always the inner height.
        const int iconWidth = w < h ? w - 8 : h - 8;
        layout.icon = { 4, 4, iconWidth, h - 8 };
        // The gap shrinks below 4 when little width is left, so the room never goes negative.
        const int gap = juce::jmin (4, w - 8 - iconWidth);
        layout.textLeft = 4 + iconWidth + gap;
        layout.room = w - 8 - iconWidth - gap;
    }
    else
    {
        layout.textLeft = 4;
        layout.room = w - 8;
    }

    // Takes a block one pixel wider than the text, capped at the room, from the right end of what
    // remains, and keeps 15 px before the next block; when 14 px or less would remain, the room
    // drops to 0.
    auto placeRight = [&layout, h] (float textWidth) {
        const int blockWidth = juce::jmin ((int) std::ceil (textWidth) + 1, layout.room);
        const juce::Rectangle<int> block (layout.textLeft + layout.room - blockWidth, 4, blockWidth, h - 8);
        layout.room = layout.room - blockWidth > 14 ? layout.room - blockWidth - 15 : 0;
        return block;
    };
    layout.time = placeRight (timeTextWidth);
    // Directories show no size, so their name keeps the room a size would take.
    if (! isDirectory)
        layout.size = placeRight (sizeTextWidth);
    layout.name = { layout.textLeft, 4, layout.room, h - 8 };
    return layout;
}

// Cuts the share of characters that overflows. E.g. a directory name of 17 characters, 200 px
// wide, in 100 px of room: ratio 0.5 cuts 17 - 8 = 9 characters and keeps 17 - 9 - 3 = 5, giving
// the first five plus "...". Files keep their extension after the dots, and a stem too short to
// keep one character leaves only the dots and extension.
juce::String KelvaneLookAndFeel::shortenFileName (const juce::String& name, int room, const juce::Font& font, bool isDirectory)
{
    // The width is measured with spaces as underscores; a non-positive width returns the name
    // unchanged, which also keeps the ratio from dividing by zero.
    const float fullWidth = std::ceil (font.getStringWidthFloat (name.replace (" ", "_")));
    if (fullWidth <= 0.0f)
        return name;
    const float ratio = (float) room / fullWidth;
    if (ratio >= 1.0f)
        return name;

    const int n = name.length();
    const int cut = n - (int) (ratio * (float) n);
    if (cut == 0)
        return name;

    const int dot = name.lastIndexOfChar ('.');
    // Directories and names without a dot are cut from the end with no extension; otherwise the
    // split is at the last dot, so "a.tar.gz" keeps ".gz".
    const int split = (isDirectory || dot < 0) ? n : dot;
    const auto extension = name.substring (split);
    const auto stem = name.substring (0, split);
    const int keep = stem.length() - cut - 3;
    return (keep >= 1 ? stem.substring (0, keep) : juce::String()) + "..." + extension;
}

void KelvaneLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                             const juce::String& filename, juce::Image*, const juce::String& fileSizeDescription,
                                             const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                                             int, juce::DirectoryContentsDisplayComponent&)
{
    if (isItemSelected)
    {
        g.setColour (windowBackgroundColour);
        g.fillRect (0, 0, width, height);
    }

    // Directories use the medium weight and files the light one, both 13 px off-white; the same
    // font measures the time and size texts and shortens the name.
    const auto& style = isDirectory ? textMedium13OffWhite : textLight13OffWhite;
    const auto font = fontForTextStyle (style);
    const auto* icon = isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage();
    const auto layout = layoutFileRow (width, height, icon != nullptr, isDirectory, font.getStringWidthFloat (fileTimeDescription),
                                       font.getStringWidthFloat (fileSizeDescription));

    // The default icon is only ever shrunk to fit its rectangle, never enlarged.
    if (icon != nullptr)
        icon->drawWithin (g, layout.icon.toFloat(), juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    auto drawBlock = [&g, &font, &style] (const juce::String& text, juce::Rectangle<int> area) {
        juce::AttributedString s;
        s.setJustification (juce::Justification::topLeft);
        s.append (text, font, style.colour);
        s.draw (g, area.toFloat());
    };
    drawBlock (fileTimeDescription, layout.time);
    if (! isDirectory)
        drawBlock (fileSizeDescription, layout.size);
    // The name is shortened to the room left after the time and size blocks.
    drawBlock (shortenFileName (filename, layout.room, font, isDirectory), layout.name);
}

//==============================================================================
void KelvaneLookAndFeel::addImageNoise (juce::Image& image)
{
    // Each pixel's brightness and saturation are scaled at random by 1 - 5/256 or 1 + 5/256 and
    // capped at 1, so every call gives a different grain; an invalid image is left alone.
    if (! image.isValid())
        return;
    juce::Random random; // seeded at random
    constexpr float step = 5.0f / 256.0f;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        for (int y = 0; y < image.getHeight(); ++y)
        {
            auto c = image.getPixelAt (x, y);
            if (c.getAlpha() == 0)
                break;
            const float f = random.nextBool() ? 1.0f - step : 1.0f + step;
            c = c.withBrightness (juce::jmin (c.getBrightness() * f, 1.0f));
            c = c.withSaturation (juce::jmin (c.getSaturation() * f, 1.0f));
            image.setPixelAt (x, y, c);
        }
    }
}

//==============================================================================
HackyFeel::HackyFeel()
{
    // The counter is a plain increment and decrement, and the assertions hold both to the message
    // thread.
    JUCE_ASSERT_MESSAGE_THREAD

    ++liveInstances;
}

HackyFeel::~HackyFeel()
{
    JUCE_ASSERT_MESSAGE_THREAD

    --liveInstances;
}

// Fills from 1 px in at each side and from y = 5; e.g. an editor 24 px high gets rows 5 to 22, a
// height of 24 - 2 - 4 = 18, and smaller sizes clamp to 0.
void HackyFeel::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    const int w = editor.getWidth(), h = editor.getHeight();
    g.setColour (headerStripColour);
    g.fillRect (1, 5, juce::jmax (w - 2, 0), juce::jmax (juce::jmax (h - 2, 0) - 4, 0));
}

// Draws nothing, so the path box's editor has no outline.
void HackyFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&)
{
}

// Unlike the main drawLabel, this one fills the background even when it is transparent and draws
// the text as one line, with an ellipsis when it does not fit.
void HackyFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    g.setFont (label.getFont());
    auto colour = label.findColour (juce::Label::textColourId);
    g.setColour (label.isEnabled() ? colour : colour.darker (0.4f));
    g.drawText (label.getText(), label.getBorderSize().subtractedFrom (label.getLocalBounds()),
                label.getJustificationType(), true);
}

void HackyFeel::componentBeingDeleted (juce::Component& component)
{
    // Clears the box's reference (and tells it) only when the box still uses this look-and-feel.
    if (&component.getLookAndFeel() == this)
        component.setLookAndFeel (nullptr);
    // The listener is removed before the object deletes itself, and nothing may touch it after
    // delete this.
    component.removeComponentListener (this);
    delete this;
}
} // namespace kelvane
