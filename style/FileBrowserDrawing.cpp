/*
 * Supplies the pieces a look-and-feel uses to dress a file browser: a centred heading, an up-arrow
 * button, a path-box look-and-feel and row painting. drawFileBrowserRow measures the time and size
 * texts with the row's font and asks layoutFileRow where the icon and text blocks go. It then
 * shortens the name with shortenFileName to the room that is left.
 */
#include "style/FileBrowserDrawing.h"

#include "style/HackyFeel.h"
#include "style/StyleConstants.h"

namespace kelvane::fileBrowserDrawing
{
using namespace kelvane::style;

juce::AttributedString createFileChooserHeaderText (const juce::String& title)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (title, fontForTextStyle (textMedium14OffWhite), textMedium14OffWhite.colour);
    return s;
}

juce::Button* createGoUpButton()
{
    // Returned raw; the caller must take ownership.
    auto* button = new juce::DrawableButton ("up", juce::DrawableButton::ImageOnButtonBackground);
    juce::Path arrow;
    // An upward arrow in a 100-unit square, from (50, 100) to (50, 0).
    arrow.addArrow ({ 50.0f, 100.0f, 50.0f, 0.0f }, 40.0f, 100.0f, 50.0f);
    juce::DrawablePath image;
    image.setPath (arrow);
    image.setFill (offWhiteColour.toColour());
    button->setImages (&image);
    return button;
}

void dressCurrentPathBox (juce::ComboBox* currentPathBox)
{
    // A box that already uses a HackyFeel is left alone, so repeated calls add no second one.
    if (currentPathBox != nullptr && dynamic_cast<HackyFeel*> (&currentPathBox->getLookAndFeel()) == nullptr)
    {
        auto* feel = new HackyFeel(); // deletes itself with the path box
        // Registered as a listener so that it deletes itself when the box is deleted.
        currentPathBox->addComponentListener (feel);
        currentPathBox->setLookAndFeel (feel);
    }
}

FileRowLayout layoutFileRow (int width, int height, bool hasIcon, bool isDirectory, float timeTextWidth, float sizeTextWidth)
{
    const int w = juce::jmax (width, 8), h = juce::jmax (height, 8);
    FileRowLayout layout;
    if (hasIcon)
    {
        // The icon is the smaller side minus 8 wide and h - 8 tall. For 300×24 the icon is 16×16
        // at (4, 4), the gap is 4, and text starts at 24 with room 272.
        const int iconWidth = w < h ? w - 8 : h - 8;
        layout.icon = { 4, 4, iconWidth, h - 8 };
        const int gap = juce::jmin (4, w - 8 - iconWidth);
        layout.textLeft = 4 + iconWidth + gap;
        layout.room = w - 8 - iconWidth - gap;
    }
    else
    {
        layout.textLeft = 4;
        layout.room = w - 8;
    }

    auto placeRight = [&layout, h] (float textWidth) {
        const int blockWidth = juce::jmin ((int) std::ceil (textWidth) + 1, layout.room);
        const juce::Rectangle<int> block (layout.textLeft + layout.room - blockWidth, 4, blockWidth, h - 8);
        // Each block is right-aligned in the remaining room, and then 15 more pixels are reserved;
        // 14 or fewer left pixels become 0. Room 272 with a time 60.2 wide gives a 62-pixel block
        // at x 234 and room 195. A size 30 wide then gives 31 pixels at x 188 and room 149 for the
        // name.
        layout.room = layout.room - blockWidth > 14 ? layout.room - blockWidth - 15 : 0;
        return block;
    };
    layout.time = placeRight (timeTextWidth);
    if (! isDirectory)
        layout.size = placeRight (sizeTextWidth);
    layout.name = { layout.textLeft, 4, layout.room, h - 8 };
    return layout;
}

juce::String shortenFileName (const juce::String& name, int room, const juce::Font& font, bool isDirectory)
{
    // Spaces are measured as underscores; a zero width leaves the name unchanged.
    const float fullWidth = std::ceil (font.getStringWidthFloat (name.replace (" ", "_")));
    if (fullWidth <= 0.0f)
        return name;
    const float ratio = (float) room / fullWidth;
    if (ratio >= 1.0f)
        return name;

    const int n = name.length();
    // The number of characters to drop, in proportion to the overflow. "recording_take_01.wav" (21
    // characters) at ratio 0.5 gives cut 11. The stem's 17 minus 11 minus 3 keeps 3: "rec" + "..."
    // + ".wav".
    const int cut = n - (int) (ratio * (float) n);
    if (cut == 0)
        return name;

    const int dot = name.lastIndexOfChar ('.');
    const int split = (isDirectory || dot < 0) ? n : dot;
    const auto extension = name.substring (split);
    const auto stem = name.substring (0, split);
    const int keep = stem.length() - cut - 3;
    return (keep >= 1 ? stem.substring (0, keep) : juce::String()) + "..." + extension;
}

void drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::String& filename, const juce::Drawable* icon,
                         const juce::String& fileSizeDescription, const juce::String& fileTimeDescription, bool isDirectory,
                         bool isItemSelected)
{
    if (isItemSelected)
    {
        g.setColour (windowBackgroundColour);
        g.fillRect (0, 0, width, height);
    }

    // Directories use the medium weight and files the light one; every width is measured with the
    // same font.
    const auto& style = isDirectory ? textMedium13OffWhite : textLight13OffWhite;
    const auto font = fontForTextStyle (style);
    const auto layout = layoutFileRow (width, height, icon != nullptr, isDirectory, font.getStringWidthFloat (fileTimeDescription),
                                       font.getStringWidthFloat (fileSizeDescription));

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
    drawBlock (shortenFileName (filename, layout.room, font, isDirectory), layout.name);
}
} // namespace kelvane::fileBrowserDrawing
