/*
 * Implements the application's look-and-feel. The constructor sets the colour table, decodes every
 * embedded skin, and copies the kit's typefaces; the drawing methods only read these members
 * afterwards. Skins come in two kinds: three-image arrays (left, middle, right) and three-frame
 * strips, one per slice, from which stripFrame picks a frame. drawThreePartImage is the shared
 * painter for the button, text-field and progress-bar skins. Most other overrides pass their work
 * to the menuDrawing, panelDrawing, tableDrawing and fileBrowserDrawing functions, handing over
 * *this where those need the stored images or colours.
 */
#include "style/KelvaneLookAndFeel.h"

#include "KelvaneArtwork.h"
#include "style/FileBrowserDrawing.h"
#include "style/ImageDecoding.h"
#include "style/MenuDrawing.h"
#include "style/PanelDrawing.h"
#include "style/StyleConstants.h"
#include "style/TableDrawing.h"

namespace kelvane
{
using namespace kelvane::style;

namespace
{
// Shortens the constructor's many decode calls; the result is whatever quorix::decodeImage returns
// for the bytes.
juce::Image decode (const char* data, int size)
{
    return quorix::decodeImage (data, size);
}
} // namespace

KelvaneLookAndFeel::KelvaneLookAndFeel()
{
    // The message icons are the kit's pictures; the key is the application's own.
    infoIcon = getInformationIcon();
    warningIcon = getWarningIcon();
    errorIcon = getErrorIcon();
    keyIcon = decode (KelvaneArtwork::iconKey_png, KelvaneArtwork::iconKey_pngSize);

    // Components that look up these ids get the style colours; drawLabel, for instance, reads
    // Label::textColourId. AlertWindow::backgroundColourId also serves as the fill behind the file
    // browser's filename box in fillTextEditorBackground.
    setColour (juce::ResizableWindow::backgroundColourId, windowBackgroundColour);
    setColour (juce::Label::textColourId, textLight14LightGrey.colour);
    setColour (juce::Label::textWhenEditingColourId, textLight14LightGrey.colour);
    setColour (juce::PopupMenu::backgroundColourId, transparentBlackColour);
    setColour (juce::ListBox::backgroundColourId, transparentBlackColour);
    setColour (juce::ListBox::textColourId, textLight16OffWhite.colour);
    setColour (juce::AlertWindow::textColourId, textLight14LightGrey.colour);
    setColour (juce::AlertWindow::backgroundColourId, headerStripColour);
    setColour (juce::TextEditor::textColourId, textLight14LightGrey.colour);
    setColour (juce::TextEditor::highlightedTextColourId, textLight14LightGrey.colour);
    setColour (juce::TextEditor::backgroundColourId, windowBackgroundColour);
    setColour (juce::TextEditor::outlineColourId, textMedium14Grey.colour);
    setColour (juce::TextEditor::highlightColourId, disabledTextColour);
    setColour (juce::CaretComponent::caretColourId, textMedium14Grey.colour);
    setColour (juce::ScrollBar::thumbColourId, windowBackgroundColour);
    setColour (juce::FileBrowserComponent::filenameBoxTextColourId, whiteColour);

    // Each array holds left, middle and right in that order, and the public getters expose them in
    // that order.
    comboBoxImages.addArray ({ decode (KelvaneArtwork::comboBoxLeft_png, KelvaneArtwork::comboBoxLeft_pngSize),
                               decode (KelvaneArtwork::comboBoxMiddle_png, KelvaneArtwork::comboBoxMiddle_pngSize),
                               decode (KelvaneArtwork::comboBoxRight_png, KelvaneArtwork::comboBoxRight_pngSize) });
    comboMenuEdgeImages.addArray ({ decode (KelvaneArtwork::comboMenuEdgeLeft_png, KelvaneArtwork::comboMenuEdgeLeft_pngSize),
                                    decode (KelvaneArtwork::comboMenuEdgeMiddle_png, KelvaneArtwork::comboMenuEdgeMiddle_pngSize),
                                    decode (KelvaneArtwork::comboMenuEdgeRight_png, KelvaneArtwork::comboMenuEdgeRight_pngSize) });
    comboMenuBodyImages.addArray ({ decode (KelvaneArtwork::comboMenuBodyLeft_png, KelvaneArtwork::comboMenuBodyLeft_pngSize),
                                    decode (KelvaneArtwork::comboMenuBodyMiddle_png, KelvaneArtwork::comboMenuBodyMiddle_pngSize),
                                    decode (KelvaneArtwork::comboMenuBodyRight_png, KelvaneArtwork::comboMenuBodyRight_pngSize) });
    tableHeaderImages.addArray ({ decode (KelvaneArtwork::tableHeaderLeft_png, KelvaneArtwork::tableHeaderLeft_pngSize),
                                  decode (KelvaneArtwork::tableHeaderMiddle_png, KelvaneArtwork::tableHeaderMiddle_pngSize),
                                  decode (KelvaneArtwork::tableHeaderRight_png, KelvaneArtwork::tableHeaderRight_pngSize) });
    tableFooterImages.addArray ({ decode (KelvaneArtwork::tableFooterLeft_png, KelvaneArtwork::tableFooterLeft_pngSize),
                                  decode (KelvaneArtwork::tableFooterMiddle_png, KelvaneArtwork::tableFooterMiddle_pngSize),
                                  decode (KelvaneArtwork::tableFooterRight_png, KelvaneArtwork::tableFooterRight_pngSize) });

    // Each strip is cut into 3 frames. stripFrame looks strips up by slice index (0 left, 1
    // middle, 2 right), so the order of these adds matters. release() hands each strip to the
    // OwnedArray, which deletes it when this object is destroyed.
    buttonImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::buttonLeft_png, KelvaneArtwork::buttonLeft_pngSize, 3).release());
    buttonImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::buttonMiddle_png, KelvaneArtwork::buttonMiddle_pngSize, 3).release());
    buttonImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::buttonRight_png, KelvaneArtwork::buttonRight_pngSize, 3).release());
    // The text-field strips have the same layout, but drawTextFieldBackground only ever reads
    // frame 0.
    textFieldImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::textFieldLeft_png, KelvaneArtwork::textFieldLeft_pngSize, 3).release());
    textFieldImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::textFieldMiddle_png, KelvaneArtwork::textFieldMiddle_pngSize, 3).release());
    textFieldImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::textFieldRight_png, KelvaneArtwork::textFieldRight_pngSize, 3).release());

    // The faces the kit decoded already serve here too (each object keeps its own references).
    robotoThin = thinTypeface;
    robotoLight = lightTypeface;
    robotoMedium = mediumTypeface;
    robotoBold = boldTypeface;
}

// The OwnedArrays delete the image strips; the images and typeface pointers release their own
// references.
KelvaneLookAndFeel::~KelvaneLookAndFeel() = default;

//==============================================================================
juce::Typeface::Ptr KelvaneLookAndFeel::faceOrPlatform (const juce::Typeface::Ptr& face, const juce::Font& font) const
{
    // Falls back to the platform's face for the font when the stored face is null.
    return face != nullptr ? face : juce::Font::getDefaultTypefaceForFont (font);
}

// Fonts with any other name go straight to the platform. For the two names handled here, the style
// is matched case-insensitively: "thin", "light" and "bold" pick their faces, and any other style,
// such as "Regular" or "Bold Italic", gets robotoMedium. For example, a default sans-serif font
// with style "Bold" gets robotoBold, or the platform face if robotoBold is null.
juce::Typeface::Ptr KelvaneLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    // A juce::Font built from a height alone carries the default sans-serif name, so such fonts
    // are also served from the stored faces.
    if (name != robotoTypefaceName && name != juce::Font::getDefaultSansSerifFontName())
        return juce::Font::getDefaultTypefaceForFont (font);

    const auto style = font.getTypefaceStyle();
    if (style.equalsIgnoreCase ("thin")) return faceOrPlatform (robotoThin, font);
    if (style.equalsIgnoreCase ("light")) return faceOrPlatform (robotoLight, font);
    if (style.equalsIgnoreCase ("bold")) return faceOrPlatform (robotoBold, font);
    return faceOrPlatform (robotoMedium, font);
}

// Out-of-range indices are harmless. OwnedArray::operator[] gives nullptr for a bad slice, and
// Array::operator[] gives a null image for a bad frame. For example, frame 3 of a 3-frame strip
// returns {}, and drawThreePartImage then skips that slice.
juce::Image KelvaneLookAndFeel::stripFrame (const juce::OwnedArray<quorix::ImageStrip>& strips, int slice, int frame) const
{
    if (auto* strip = strips[slice])
        return strip->frames[frame];
    return {};
}

//==============================================================================
void KelvaneLookAndFeel::drawThreePartImage (juce::Graphics& g, const juce::Image& left, const juce::Image& middle,
                                             const juce::Image& right, float scale, juce::Rectangle<float> area,
                                             juce::Colour tint)
{
    // The skins are drawn scaled (0.5 at every call in this file), so high-quality resampling
    // keeps the downscaled edges smooth.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The caps keep their scaled widths at the two ends and the middle takes what is left, clamped
    // at 0. With area width 100, lw = rw = 20 and scale 0.5, the pieces span 0–10, 10–90 and
    // 90–100. With width 15, the middle width is max(max(15 − 10, 0) − 10, 0) = 0, so the middle
    // is skipped and the right cap, starting at x = 5, overlaps the left one.
    const float lw = (float) left.getWidth(), rw = (float) right.getWidth();
    // A negative height becomes 0, which makes every destination empty, so nothing is drawn.
    const float H = juce::jmax (area.getHeight(), 0.0f);
    const juce::Rectangle<float> destinations[3] = {
        { area.getX(), area.getY(), lw * scale, H },
        { area.getX() + lw * scale, area.getY(), juce::jmax (juce::jmax (area.getWidth() - lw * scale, 0.0f) - rw * scale, 0.0f), H },
        { area.getX() + area.getWidth() - rw * scale, area.getY(), rw * scale, H }
    };
    const juce::Image* slices[3] = { &left, &middle, &right };

    // A slice without pixels, or mapped onto nothing, is skipped (its transform would be singular).
    auto forEachSlice = [&] (auto&& action) {
        for (int i = 0; i < 3; ++i)
        {
            const auto& image = *slices[i];
            // An empty clip means nothing can show, so the transform and drawing work is skipped.
            if (! image.isValid() || destinations[i].isEmpty() || g.isClipEmpty())
                continue;
            // stretchToFit maps the whole image onto the destination, scaling each axis on its
            // own.
            action (image, juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit).getTransformToFit (image.getBounds().toFloat(), destinations[i]));
        }
    };

    // The tint's alpha picks the passes. Alpha 0 draws only the skin, alpha 255 draws only the
    // tinted fill, and any value in between draws both. setOpacity(1) is needed because images are
    // drawn at the context's current opacity, which an earlier translucent setColour would
    // otherwise leave in place.
    if (tint.getAlpha() != 255)
    {
        g.setOpacity (1.0f);
        forEachSlice ([&g] (const juce::Image& image, const juce::AffineTransform& t) { g.drawImageTransformed (image, t, false); });
    }
    if (tint.getAlpha() == 0)
        return;

    g.setColour (tint);
    forEachSlice ([&g] (const juce::Image& image, const juce::AffineTransform& t) {
        juce::Graphics::ScopedSaveState state (g);
        // Clipping to the transformed image keeps the fill to the slice's pixels, weighted by
        // their alpha. The saved state restores the clip after each slice; without it, the next
        // slice's clip would intersect this one and paint almost nothing.
        g.reduceClipRegion (image, t);
        g.fillAll();
    });
}

//==============================================================================
void KelvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool shouldDrawButtonAsHighlighted, bool)
{
    // Frame 1 is used when the button is pressed or toggled on, frame 0 otherwise. Hovering is
    // shown by the veil, not by a frame.
    const int state = (button.getState() == juce::Button::buttonDown || button.getToggleState()) ? 1 : 0;
    const auto leftFrame = stripFrame (buttonImageStrips, 0, state);
    // The left frame alone sets the height: half its height (the skin is stored at twice size),
    // capped at the button's height. For a 34-pixel frame on a 30-pixel button this gives 17, and
    // y = (30 − 17) / 2 = 6. A null left frame gives 0, so nothing is drawn and the outline is
    // skipped.
    const int drawnHeight = leftFrame.isValid() ? (int) juce::jmin ((float) button.getHeight(), (float) leftFrame.getHeight() * 0.5f) : 0;
    const int y = (button.getHeight() - drawnHeight) / 2;
    const bool focused = juce::Component::getCurrentlyFocusedComponent() == &button;
    // The veil is drawn when the pointer is over the button or the button holds keyboard focus.
    const bool veiled = shouldDrawButtonAsHighlighted || focused;
    const juce::Rectangle<float> skin { 0.0f, (float) y, (float) button.getWidth(), (float) drawnHeight };

    drawThreePartImage (g, leftFrame, stripFrame (buttonImageStrips, 1, state), stripFrame (buttonImageStrips, 2, state), 0.5f,
                        skin, veiled ? translucentWhiteColour : transparentBlackColour);

    // The button Return presses (the one with the keyboard focus) also gets the kit's
    // brightest outline (its pressed one) round its skin: the veil alone looks like the pointer
    // resting on the button, and the kit's highlighted grey is hardly brighter than the skin's
    // own rim.
    if (focused && drawnHeight > 0)
    {
        juce::Path outline;
        // Shrinking by half a pixel puts the 1-pixel stroke on pixel centres inside the skin, so
        // its outer half is not cut off by the button's edges.
        outline.addRoundedRectangle (skin.reduced (0.5f), 4.0f); // the kit's outline corner
        g.setColour (kitOutlinePressedColour);
        g.strokePath (outline, juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

// Every text button gets the same font, whatever its height.
juce::Font KelvaneLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return fontForTextStyle (textLight14LightGrey);
}

// Word wrap lets a long caption break onto more lines within the button instead of running past
// its edges. Disabled buttons are drawn with the grey style colour.
void KelvaneLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    juce::AttributedString text;
    text.append (button.getButtonText(), getTextButtonFont (button, button.getHeight()),
                 button.isEnabled() ? textLight14LightGrey.colour : textMedium14Grey.colour);
    text.setJustification (juce::Justification::centred);
    text.setLineSpacing (0.0f);
    text.setWordWrap (juce::AttributedString::byWord);
    text.draw (g, button.getLocalBounds().toFloat());
}

// The width is the text width rounded up plus two caps at half scale, both taken from the left
// strip's frame width. For example, text 41.3 wide with a 24-pixel cap gives 42 + 12 + 12 = 66.
// With no strips, only the text width is returned.
int KelvaneLookAndFeel::getTextButtonWidthToFitText (juce::TextButton& button, int buttonHeight)
{
    const auto font = getTextButtonFont (button, buttonHeight);
    const float capWidth = buttonImageStrips.isEmpty() ? 0.0f : (float) buttonImageStrips[0]->frameBounds.getWidth();
    return (int) (std::ceil (font.getStringWidthFloat (button.getButtonText())) + 2.0f * (capWidth * 0.5f));
}

// Returns 0 when no button strips exist; otherwise half the left strip's frame height.
int KelvaneLookAndFeel::getDialogButtonHeight (juce::Button&)
{
    const float frameHeight = buttonImageStrips.isEmpty() ? 0.0f : (float) buttonImageStrips[0]->frameBounds.getHeight();
    return (int) (frameHeight * 0.5f);
}

//==============================================================================
void KelvaneLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Inside a file browser (its filename box), the editor area is first filled with the colour
    // the constructor set for AlertWindow::backgroundColourId, and the skin is then drawn on top.
    // Other editors get only the skin over whatever lies beneath.
    if (dynamic_cast<juce::FileBrowserComponent*> (editor.getParentComponent()) != nullptr)
        g.fillAll (findColour (juce::AlertWindow::backgroundColourId));
    // isMouseOver(false) ignores the editor's child components, and disabled editors never get the
    // veil.
    drawTextFieldBackground (g, width, height, editor.isMouseOver (false) && editor.isEnabled());
}

// Left empty: the text-field skin already forms the edge, so no outline is added.
void KelvaneLookAndFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&)
{
}

void KelvaneLookAndFeel::drawTextFieldBackground (juce::Graphics& g, int width, int height, bool isMouseOver)
{
    drawThreePartImage (g, stripFrame (textFieldImageStrips, 0, 0), stripFrame (textFieldImageStrips, 1, 0),
                        stripFrame (textFieldImageStrips, 2, 0), 0.5f, { 0.0f, 0.0f, (float) width, (float) height },
                        isMouseOver ? translucentWhiteColour : transparentBlackColour);
}

//==============================================================================
void KelvaneLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress,
                                          const juce::String& textToShow)
{
    // The indeterminate value (-1) and other values outside 0 ... 1 show an empty or a full bar.
    const double p = juce::jlimit (0.0, 1.0, progress);
    // The fill is drawn first so the skin lies over it, inset by 1 pixel and truncated to whole
    // pixels. For width 200 and progress 0.5, the fill is (int)(198 × 0.5) = 99 pixels wide.
    g.setColour (progressFillColour);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) (int) ((width - 2) * p), (float) (height - 2), 3.0f);

    // Frame 0 of the button skin with a transparent tint, so the plain skin is drawn over the
    // fill.
    drawThreePartImage (g, stripFrame (buttonImageStrips, 0, 0), stripFrame (buttonImageStrips, 1, 0),
                        stripFrame (buttonImageStrips, 2, 0), 0.5f, { 0.0f, 0.0f, (float) width, (float) height },
                        transparentBlackColour);

    g.setFont (fontForTextStyle (textLight14LightGrey));
    g.setColour (textLight14LightGrey.colour);
    // The final false turns ellipses off, so text too long for the bar is not shortened with "…".
    g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
}

//==============================================================================
void KelvaneLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The background is filled only when the label's colour is not fully transparent.
    const auto background = label.findColour (juce::Label::backgroundColourId);
    if (! background.isTransparent())
        g.fillAll (background);

    auto colour = label.findColour (juce::Label::textColourId);
    // Disabled labels darken their own text colour by 0.4 instead of using a separate colour.
    if (! label.isEnabled())
        colour = colour.darker (0.4f);

    juce::AttributedString text;
    text.append (label.getText(), label.getFont(), colour);
    text.setJustification (label.getJustificationType());
    text.setWordWrap (juce::AttributedString::byWord);
    text.setLineSpacing (0.0f);
    // The text is placed inside the label's border size and wraps by word within that area.
    text.draw (g, label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat());
}

// Returns the label's own font unchanged, so setFont on a label decides what is drawn.
juce::Font KelvaneLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}


//==============================================================================
juce::Rectangle<int> KelvaneLookAndFeel::getComboBoxPreferredBounds()
{
    return menuDrawing::comboBoxPreferredBounds (*this);
}

// Only the size and the pressed state are passed on; the button geometry arguments are ignored.
void KelvaneLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                       juce::ComboBox& box)
{
    menuDrawing::drawComboBox (*this, g, width, height, isButtonDown, box);
}

juce::Font KelvaneLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // Combo box text uses the grey style when the box is disabled, matching the button text
    // colours.
    return fontForTextStyle (box.isEnabled() ? textLight14LightGrey : textMedium14Grey);
}

void KelvaneLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    menuDrawing::positionComboBoxText (*this, box, label);
}

void KelvaneLookAndFeel::drawComboBoxMenuBackground (juce::Graphics& g, int width, int height, juce::Component& owner)
{
    menuDrawing::drawComboBoxMenuBackground (*this, g, width, height, owner);
}

void KelvaneLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    menuDrawing::drawPopupMenuBackground (g, width, height);
}

// Only the separator, highlight and tick flags, the text and the icon are passed on; the active
// flag, submenu flag, shortcut text and text colour are dropped.
void KelvaneLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool,
                                            bool isHighlighted, bool isTicked, bool, const juce::String& text,
                                            const juce::String&, const juce::Drawable* icon, const juce::Colour*)
{
    menuDrawing::drawPopupMenuItem (g, area, isSeparator, isHighlighted, isTicked, text, icon);
}

void KelvaneLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                     const juce::String& sectionName)
{
    menuDrawing::drawPopupMenuSectionHeader (g, area, sectionName);
}

void KelvaneLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                    int& idealWidth, int& idealHeight)
{
    menuDrawing::getIdealPopupMenuItemSize (*this, text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
}

//==============================================================================
juce::Path KelvaneLookAndFeel::getPanelPath (juce::Rectangle<float> area)
{
    return panelDrawing::panelPath (area);
}

void KelvaneLookAndFeel::drawPanelBackground (juce::Graphics& g, juce::Rectangle<int> area)
{
    panelDrawing::drawPanelBackground (*this, g, area);
}

void KelvaneLookAndFeel::drawPanelOutline (juce::Graphics& g, juce::Rectangle<int> area)
{
    panelDrawing::drawPanelOutline (*this, g, area);
}

void KelvaneLookAndFeel::drawDialogBackground (juce::Graphics& g, juce::Component& dialog)
{
    panelDrawing::drawDialogBackground (*this, g, dialog);
}

// Kind 3, negatives and every other unlisted value give a null image.
juce::Image KelvaneLookAndFeel::getDialogIcon (int kind) const
{
    switch (kind)
    {
        case 0: return infoIcon;
        case 1: return warningIcon;
        case 2: return errorIcon;
        case 4: return keyIcon;
        default: return {};
    }
}

juce::Rectangle<int> KelvaneLookAndFeel::getDialogIconArea (int kind) const
{
    // The icon and title areas are both derived from getDialogIcon, so a kind without an icon lays
    // out around a null image.
    return panelDrawing::dialogIconArea (getDialogIcon (kind));
}

juce::Rectangle<int> KelvaneLookAndFeel::getDialogTitleArea (int kind, int dialogWidth, int dialogHeight) const
{
    return panelDrawing::dialogTitleArea (getDialogIcon (kind), dialogWidth, dialogHeight);
}

juce::Font KelvaneLookAndFeel::getDialogTitleFont()
{
    return fontForTextStyle (textLight18OffWhite);
}

juce::Font KelvaneLookAndFeel::getDialogMessageFont()
{
    return fontForTextStyle (textLight15OffWhite);
}

juce::Rectangle<float> KelvaneLookAndFeel::drawDialogTitle (juce::Graphics& g, int kind, const juce::AttributedString& title,
                                                            int dialogWidth, int dialogHeight)
{
    return panelDrawing::drawDialogTitle (g, getDialogIcon (kind), title, dialogWidth, dialogHeight);
}

//==============================================================================
int KelvaneLookAndFeel::getAlertBoxWindowFlags()
{
    // Without a compositing window manager the framework makes such a window opaque itself.
    return juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow
        | juce::ComponentPeer::windowIsSemiTransparent;
}

juce::AlertWindow* KelvaneLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                          const juce::String& button1, const juce::String& button2,
                                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                                          int numButtons, juce::Component* associatedComponent)
{
    auto* window = LookAndFeel_V3::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                      associatedComponent);
    // The base class builds the window. Marking it non-opaque tells the framework it may leave
    // pixels unpainted, which matches the semi-transparent flag from getAlertBoxWindowFlags. The
    // caller owns the returned window.
    window->setOpaque (false);
    return window;
}

juce::Font KelvaneLookAndFeel::getAlertWindowMessageFont()
{
    return fontForTextStyle (textLight14LightGrey);
}


void KelvaneLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                       juce::TextLayout& textLayout)
{
    panelDrawing::drawAlertBox (*this, g, alert, textArea, textLayout, errorIcon);
}

juce::Rectangle<int> KelvaneLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    return panelDrawing::tooltipBounds (tipText, screenPos, parentArea);
}

void KelvaneLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The tooltip colour ids are not set in this constructor, so their values come from the base
    // look-and-feel.
    panelDrawing::drawTooltip (g, text, width, height, findColour (juce::TooltipWindow::backgroundColourId),
                               findColour (juce::TooltipWindow::textColourId));
}

//==============================================================================
void KelvaneLookAndFeel::drawTableHeaderImage (juce::Graphics& g, juce::Rectangle<int> area)
{
    tableDrawing::drawTableHeaderImage (*this, g, area);
}

void KelvaneLookAndFeel::drawTableFooterBackground (juce::Graphics& g, juce::Rectangle<int> area)
{
    tableDrawing::drawTableFooterBackground (*this, g, area);
}

void KelvaneLookAndFeel::drawTableFrame (juce::Graphics& g, int width, int height)
{
    tableDrawing::drawTableFrame (g, width, height);
}

void KelvaneLookAndFeel::drawTableRowBackground (juce::Graphics& g, int width, int height, int rowIndex, bool isSelected)
{
    tableDrawing::drawTableRowBackground (g, width, height, rowIndex, isSelected);
}

void KelvaneLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                                int, int width, int height, bool, bool, int)
{
    // Only the name and size reach the table code; the column id, mouse state and sort flags are
    // dropped.
    tableDrawing::drawTableHeaderColumn (g, columnName, width, height);
}

//==============================================================================
juce::AttributedString KelvaneLookAndFeel::createFileChooserHeaderText (const juce::String& title, const juce::String&)
{
    return fileBrowserDrawing::createFileChooserHeaderText (title);
}

juce::Button* KelvaneLookAndFeel::createFileBrowserGoUpButton()
{
    return fileBrowserDrawing::createGoUpButton();
}

void KelvaneLookAndFeel::layoutFileBrowserComponent (juce::FileBrowserComponent& browser,
                                                     juce::DirectoryContentsDisplayComponent* fileList,
                                                     juce::FilePreviewComponent* preview, juce::ComboBox* currentPathBox,
                                                     juce::TextEditor* filenameBox, juce::Button* goUpButton)
{
    // The path box is dressed before the LookAndFeel_V2 layout positions the children, skipping
    // any layout the kit might provide.
    fileBrowserDrawing::dressCurrentPathBox (currentPathBox);
    LookAndFeel_V2::layoutFileBrowserComponent (browser, fileList, preview, currentPathBox, filenameBox, goUpButton);
}

void KelvaneLookAndFeel::drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File&,
                                             const juce::String& filename, juce::Image*, const juce::String& fileSizeDescription,
                                             const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                                             int, juce::DirectoryContentsDisplayComponent&)
{
    // The built-in folder or document image is used in place of the supplied icon, and the item
    // index is dropped.
    fileBrowserDrawing::drawFileBrowserRow (g, width, height, filename,
                                            isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage(),
                                            fileSizeDescription, fileTimeDescription, isDirectory, isItemSelected);
}

//==============================================================================
void KelvaneLookAndFeel::addImageNoise (juce::Image& image)
{
    // Each column is walked from the top and stops at its first fully transparent pixel, so only
    // the opaque run at the top of each column changes. Results differ on every run because the
    // generator is seeded at random.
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
            // Each pixel is scaled by 1 ± 5/256, chosen at random. A brightness of 0.5 becomes
            // about 0.4902 or 0.5098.
            const float f = random.nextBool() ? 1.0f - step : 1.0f + step;
            // Brightness is changed first and saturation is then taken from the updated colour.
            // Both are capped at 1, the top of their range.
            c = c.withBrightness (juce::jmin (c.getBrightness() * f, 1.0f));
            c = c.withSaturation (juce::jmin (c.getSaturation() * f, 1.0f));
            image.setPixelAt (x, y, c);
        }
    }
}
} // namespace kelvane
