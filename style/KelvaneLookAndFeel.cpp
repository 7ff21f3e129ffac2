// Construction, typeface selection, the three-part skin painter, buttons, text fields and
// the progress bar.
#include "style/KelvaneLookAndFeel.h"

#include "KelvaneArtwork.h"
#include "style/StyleConstants.h"
#include "style/ImageDecoding.h"

namespace kelvane
{
using namespace kelvane::style;

namespace
{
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

    buttonImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::buttonLeft_png, KelvaneArtwork::buttonLeft_pngSize, 3).release());
    buttonImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::buttonMiddle_png, KelvaneArtwork::buttonMiddle_pngSize, 3).release());
    buttonImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::buttonRight_png, KelvaneArtwork::buttonRight_pngSize, 3).release());
    textFieldImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::textFieldLeft_png, KelvaneArtwork::textFieldLeft_pngSize, 3).release());
    textFieldImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::textFieldMiddle_png, KelvaneArtwork::textFieldMiddle_pngSize, 3).release());
    textFieldImageStrips.add (quorix::loadImageStripFromMemory (KelvaneArtwork::textFieldRight_png, KelvaneArtwork::textFieldRight_pngSize, 3).release());

    // The faces the kit decoded already serve here too (each object keeps its own references).
    robotoThin = thinTypeface;
    robotoLight = lightTypeface;
    robotoMedium = mediumTypeface;
    robotoBold = boldTypeface;
}

KelvaneLookAndFeel::~KelvaneLookAndFeel() = default;

//==============================================================================
juce::Typeface::Ptr KelvaneLookAndFeel::faceOrPlatform (const juce::Typeface::Ptr& face, const juce::Font& font) const
{
    return face != nullptr ? face : juce::Font::getDefaultTypefaceForFont (font);
}

juce::Typeface::Ptr KelvaneLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    if (name != robotoTypefaceName && name != juce::Font::getDefaultSansSerifFontName())
        return juce::Font::getDefaultTypefaceForFont (font);

    const auto style = font.getTypefaceStyle();
    if (style.equalsIgnoreCase ("thin")) return faceOrPlatform (robotoThin, font);
    if (style.equalsIgnoreCase ("light")) return faceOrPlatform (robotoLight, font);
    if (style.equalsIgnoreCase ("bold")) return faceOrPlatform (robotoBold, font);
    return faceOrPlatform (robotoMedium, font);
}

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
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const float lw = (float) left.getWidth(), rw = (float) right.getWidth();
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
            if (! image.isValid() || destinations[i].isEmpty() || g.isClipEmpty())
                continue;
            action (image, juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit).getTransformToFit (image.getBounds().toFloat(), destinations[i]));
        }
    };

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
        g.reduceClipRegion (image, t);
        g.fillAll();
    });
}

//==============================================================================
void KelvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool shouldDrawButtonAsHighlighted, bool)
{
    const int state = (button.getState() == juce::Button::buttonDown || button.getToggleState()) ? 1 : 0;
    const auto leftFrame = stripFrame (buttonImageStrips, 0, state);
    const int drawnHeight = leftFrame.isValid() ? (int) juce::jmin ((float) button.getHeight(), (float) leftFrame.getHeight() * 0.5f) : 0;
    const int y = (button.getHeight() - drawnHeight) / 2;
    const bool veiled = shouldDrawButtonAsHighlighted || juce::Component::getCurrentlyFocusedComponent() == &button;

    drawThreePartImage (g, leftFrame, stripFrame (buttonImageStrips, 1, state), stripFrame (buttonImageStrips, 2, state), 0.5f,
                        { 0.0f, (float) y, (float) button.getWidth(), (float) drawnHeight },
                        veiled ? translucentWhiteColour : transparentBlackColour);
}

juce::Font KelvaneLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return fontForTextStyle (textLight14LightGrey);
}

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

int KelvaneLookAndFeel::getTextButtonWidthToFitText (juce::TextButton& button, int buttonHeight)
{
    const auto font = getTextButtonFont (button, buttonHeight);
    const float capWidth = buttonImageStrips.isEmpty() ? 0.0f : (float) buttonImageStrips[0]->frameBounds.getWidth();
    return (int) (std::ceil (font.getStringWidthFloat (button.getButtonText())) + 2.0f * (capWidth * 0.5f));
}

int KelvaneLookAndFeel::getDialogButtonHeight (juce::Button&)
{
    const float frameHeight = buttonImageStrips.isEmpty() ? 0.0f : (float) buttonImageStrips[0]->frameBounds.getHeight();
    return (int) (frameHeight * 0.5f);
}

//==============================================================================
void KelvaneLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (dynamic_cast<juce::FileBrowserComponent*> (editor.getParentComponent()) != nullptr)
        g.fillAll (findColour (juce::AlertWindow::backgroundColourId));
    drawTextFieldBackground (g, width, height, editor.isMouseOver (false) && editor.isEnabled());
}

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
    g.setColour (progressFillColour);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) (int) ((width - 2) * p), (float) (height - 2), 3.0f);

    drawThreePartImage (g, stripFrame (buttonImageStrips, 0, 0), stripFrame (buttonImageStrips, 1, 0),
                        stripFrame (buttonImageStrips, 2, 0), 0.5f, { 0.0f, 0.0f, (float) width, (float) height },
                        transparentBlackColour);

    g.setFont (fontForTextStyle (textLight14LightGrey));
    g.setColour (textLight14LightGrey.colour);
    g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
}
} // namespace kelvane
