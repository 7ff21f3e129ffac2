/*
 * Builds the kit's look-and-feel. The constructor decodes the five embedded Roboto weights, the
 * version text layout, the recoloured logo and three message icons, and sets the widget colours;
 * getTypefaceForFont then hands those faces out by style name. Buttons and text editors share
 * drawRoundedOutline and drawInnerShadow, popup menus reuse the panel painters, and combo boxes
 * get only a borderless label. drawUnityBackground places logo, footer, title and version block
 * inside a content box inset 30 pixels left and right and 20 top and bottom.
 */
#include "style/QrxLookAndFeel.h"

#include "KelvaneArtwork.h"
#include "KelvaneFonts.h"
#include "KelvaneVersion.h"
#include "style/StyleConstants.h"
#include "style/DrawableHelpers.h"
#include "style/ImageDecoding.h"
#include "style/PanelPainting.h"

namespace quorix
{
using namespace kelvane::style;

// The weight is matched exactly and case-sensitively, so "bold" yields null. An unknown name
// returns before the typeface factory is called.
juce::Typeface::Ptr createEmbeddedRoboto (const juce::String& weight)
{
    const char* data = nullptr;
    int size = 0;
    if (weight == "Thin")
    {
        data = KelvaneFonts::RobotoThin_ttf;
        size = KelvaneFonts::RobotoThin_ttfSize;
    }
    else if (weight == "Light")
    {
        data = KelvaneFonts::RobotoLight_ttf;
        size = KelvaneFonts::RobotoLight_ttfSize;
    }
    else if (weight == "Regular")
    {
        data = KelvaneFonts::RobotoRegular_ttf;
        size = KelvaneFonts::RobotoRegular_ttfSize;
    }
    else if (weight == "Medium")
    {
        data = KelvaneFonts::RobotoMedium_ttf;
        size = KelvaneFonts::RobotoMedium_ttfSize;
    }
    else if (weight == "Bold")
    {
        data = KelvaneFonts::RobotoBold_ttf;
        size = KelvaneFonts::RobotoBold_ttfSize;
    }
    if (data == nullptr)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

juce::String qrxLookAndFeel::createVersionText()
{
    // The project version is major.minor.patch; the architecture is the build's ("x64" here).
    return juce::String ("Version: ") + KELVANE_VERSION_STRING + " (" + kelvaneRevision() + ")" + " - "
        + KELVANE_ARCHITECTURE + "\nDate: " + juce::Time::getCompilationDate().formatted ("%d-%m-%Y");
}

// A failed XML parse and an SVG that yields no drawable both return null, so callers must check
// the result before drawing.
std::unique_ptr<juce::Drawable> createLogoDrawable (const juce::String& svgText)
{
    auto xml = juce::XmlDocument::parse (svgText);
    auto logo = xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
    if (logo == nullptr)
        return nullptr;

    // The first direct child with each id takes its colour; a missing one keeps the file's.
    auto recolour = [&logo] (const juce::String& id, juce::Colour colour) {
        // Only direct children are searched, so a matching id nested inside a group keeps the
        // file's colour. A match that is not a Drawable still ends the search, uncoloured.
        for (auto* child : logo->getChildren())
        {
            if (child->getComponentID() == id)
            {
                if (auto* d = dynamic_cast<juce::Drawable*> (child))
                    setDrawableColour (*d, colour);
                return;
            }
        }
    };
    recolour ("quorix", logoWordMarkColour);
    recolour ("bubbles", logoRingsColour);
    return logo;
}

qrxLookAndFeel::qrxLookAndFeel()
{
    // Any face left null makes getTypefaceForFont fall back to the platform face for that style
    // rather than fail.
    thinTypeface = createEmbeddedRoboto ("Thin");
    lightTypeface = createEmbeddedRoboto ("Light");
    regularTypeface = createEmbeddedRoboto ("Regular");
    mediumTypeface = createEmbeddedRoboto ("Medium");
    boldTypeface = createEmbeddedRoboto ("Bold");

    lightFont = fontForTextStyle (textLight14LightGrey);
    mediumFont = fontForTextStyle (textMedium14Grey);

    juce::AttributedString version;
    version.setJustification (juce::Justification::left);
    version.setWordWrap (juce::AttributedString::byWord);
    version.setLineSpacing (0.0f);
    // mediumFont has to be built before this line, because the version text is drawn in that font
    // at height 11.
    version.append (createVersionText(), mediumFont.withHeight (11.0f), kitVersionTextColour);
    // The layout is built once at a width of 1000 and only drawn later, by drawUnityBackground,
    // into the box (30, 75, w, 25).
    versionTextLayout.createLayout (version, 1000.0f);

    // The SVG is read from the embedded bytes as UTF-8. A failed parse leaves logoDrawable null,
    // which drawUnityBackground checks before drawing.
    logoDrawable = createLogoDrawable (juce::String::fromUTF8 (KelvaneArtwork::quorixLogo_svg, KelvaneArtwork::quorixLogo_svgSize));

    informationIcon = decodeImage (KelvaneArtwork::iconInformation_png, KelvaneArtwork::iconInformation_pngSize);
    warningIcon = decodeImage (KelvaneArtwork::iconWarning_png, KelvaneArtwork::iconWarning_pngSize);
    errorIcon = decodeImage (KelvaneArtwork::iconError_png, KelvaneArtwork::iconError_pngSize);

    // Transparent fills and outlines leave the look to the kit's own painters: drawRoundedOutline
    // and drawInnerShadow for text editors, and the panel painters for popup menus.
    // positionComboBoxText copies Label::textColourId into each combo label.
    setColour (juce::ComboBox::backgroundColourId, kitComboBackgroundColour);
    setColour (juce::Label::backgroundColourId, transparentBlackColour);
    setColour (juce::Label::backgroundWhenEditingColourId, transparentBlackColour);
    setColour (juce::Label::textColourId, kitLabelTextColour);
    setColour (juce::Label::outlineColourId, transparentWhiteColour);
    setColour (juce::Label::outlineWhenEditingColourId, transparentWhiteColour);
    setColour (juce::Label::textWhenEditingColourId, kitLabelTextColour);
    setColour (juce::PopupMenu::backgroundColourId, transparentBlackColour);
    setColour (juce::TextEditor::backgroundColourId, transparentBlackColour);
    setColour (juce::TextEditor::outlineColourId, transparentWhiteColour);
    setColour (juce::TextEditor::focusedOutlineColourId, transparentWhiteColour);

    // Fonts resolved under an earlier default look-and-feel must be looked up again.
    juce::Typeface::clearTypefaceCache();
}

qrxLookAndFeel::~qrxLookAndFeel() = default;

//==============================================================================
juce::Typeface::Ptr qrxLookAndFeel::faceOrPlatform (const juce::Typeface::Ptr& face, const juce::Font& font) const
{
    // A face that could not be created falls back to the platform's rather than to nothing.
    return face != nullptr ? face : juce::Font::getDefaultTypefaceForFont (font);
}

// Only fonts named Roboto or carrying the default sans-serif name are served from the embedded
// faces; any other name goes to the platform. Style names match regardless of case, and an
// unrecognised style such as "Italic" gets the regular face. Example: Font ("Roboto", "MEDIUM",
// 14) resolves to mediumTypeface.
juce::Typeface::Ptr qrxLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    if (name != robotoTypefaceName && name != juce::Font::getDefaultSansSerifFontName())
        return juce::Font::getDefaultTypefaceForFont (font);

    const auto style = font.getTypefaceStyle();
    if (style.equalsIgnoreCase ("thin")) return faceOrPlatform (thinTypeface, font);
    if (style.equalsIgnoreCase ("light")) return faceOrPlatform (lightTypeface, font);
    if (style.equalsIgnoreCase ("bold")) return faceOrPlatform (boldTypeface, font);
    if (style.equalsIgnoreCase ("medium")) return faceOrPlatform (mediumTypeface, font);
    return faceOrPlatform (regularTypeface, font);
}

//==============================================================================
void qrxLookAndFeel::drawRoundedOutline (juce::Graphics& g, int width, int height, bool isHighlighted, bool isDown)
{
    juce::Path outline;
    // The half-pixel inset centres the one-pixel stroke on the outermost pixel row and column.
    // jmax keeps a zero-sized widget from producing a negative size.
    outline.addRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0), 4.0f);
    // Pressed wins over highlighted, so a button that is both is drawn with the pressed colour.
    g.setColour (isDown ? kitOutlinePressedColour : isHighlighted ? kitOutlineHighlightedColour
                                                                  : kitOutlineColour);
    g.strokePath (outline, juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void qrxLookAndFeel::drawInnerShadow (juce::Graphics& g, juce::Rectangle<float> r)
{
    // Example: the area (1, 1, 98, 28) gives left 1.5, top 1.5, right 98.5 and innerHeight 25. The
    // side bands start one pixel below top and run innerHeight down.
    const float left = r.getX() + 0.5f, top = r.getY() + 0.5f;
    const float right = left + juce::jmax (r.getWidth() - 1.0f, 0.0f);
    const float innerHeight = juce::jmax (r.getHeight() - 1.0f, 0.0f) - 2.0f;
    const auto shadow = kitShadowColour.toColour();
    const auto clear = transparentBlackColour.toColour();

    // Joins the corner points into one closed polygon, then rounds its corners by 4, the same
    // radius that drawRoundedOutline uses.
    auto band = [&g] (std::initializer_list<juce::Point<float>> corners, const juce::ColourGradient& gradient) {
        juce::Path p;
        bool first = true;
        for (auto c : corners)
        {
            if (first)
                p.startNewSubPath (c);
            else
                p.lineTo (c);
            first = false;
        }
        p.closeSubPath();
        g.setGradientFill (gradient);
        g.fillPath (p.createPathWithRoundedCorners (4.0f));
    };

    band ({ { left, top + 5.0f }, { left, top }, { right, top }, { right, top + 5.0f } },
          juce::ColourGradient (shadow.withAlpha ((juce::uint8) 0x99), left, top, clear, left, top + 5.0f, false));
    // Both side gradients have y 0 at each end, so they run horizontally and the shade depends
    // only on x: clear at the inner edge, darkest at the widget's outer edge.
    band ({ { right - 3.0f, top + 1.0f }, { right - 3.0f, top + 1.0f + innerHeight }, { right, top + 1.0f + innerHeight }, { right, top + 1.0f } },
          juce::ColourGradient (clear, right - 3.0f, 0.0f, shadow.withAlpha ((juce::uint8) 0x33), right, 0.0f, false));
    band ({ { left, top + 1.0f }, { left, top + 1.0f + innerHeight }, { left + 3.0f, top + 1.0f + innerHeight }, { left + 3.0f, top + 1.0f } },
          juce::ColourGradient (clear, left + 3.0f, 0.0f, shadow.withAlpha ((juce::uint8) 0x33), left, 0.0f, false));
}

void qrxLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const int w = button.getWidth(), h = button.getHeight();
    drawRoundedOutline (g, w, h, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    // The shadow area is the button inset by one pixel on every side; e.g. a 100 x 30 button gives
    // (1, 1, 98, 28). Sizes under 2 clamp to 0.
    drawInnerShadow (g, { 1.0f, 1.0f, (float) (w > 2 ? w - 2 : 0), (float) (juce::jmax (h, 2) - 2) });
}

void qrxLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    const int w = editor.getWidth(), h = editor.getHeight();
    // The editor is drawn highlighted while the mouse is over the editor itself, with its children
    // excluded, and is never drawn as pressed.
    drawRoundedOutline (g, w, h, editor.isMouseOver (false), false);
    drawInnerShadow (g, { 1.0f, 1.0f, (float) (w > 2 ? w - 2 : 0), (float) (juce::jmax (h, 2) - 2) });
}

void qrxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Background first, then the rim, so the outline stays on top of the face.
    paintPanelBackground (g, width, height);
    paintPanelOutline (g, width, height);
}

void qrxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool,
                                        bool isHighlighted, bool isTicked, bool, const juce::String& text,
                                        const juce::String&, const juce::Drawable* icon, const juce::Colour*)
{
    // Ticked items take the highlighted text colour, so a ticked row's text looks the same as a
    // highlighted row's.
    g.setColour (findColour (isHighlighted || isTicked ? juce::PopupMenu::highlightedTextColourId
                                                       : juce::PopupMenu::textColourId));
    // Clamping to 8 keeps the 4-pixel inset on each side from giving a negative inner size; e.g. a
    // 200 x 24 item has an inner area of (x + 4, y + 4, 192, 16).
    const int w = juce::jmax (area.getWidth(), 8), h = juce::jmax (area.getHeight(), 8);
    const juce::Rectangle<int> inner (area.getX() + 4, area.getY() + 4, w - 8, h - 8);
    auto textArea = inner;

    if (icon != nullptr)
    {
        // The icon box is as wide as the inner area's shorter side. For a 200 x 24 item, s is 16
        // and gap is 4, so the text starts 20 pixels into the inner area and is 172 wide. gap
        // shrinks when less than 4 pixels are left beside the icon.
        const int s = w < h ? inner.getWidth() : inner.getHeight();
        icon->drawWithin (g, juce::Rectangle<int> (inner.getX(), inner.getY(), s, inner.getHeight()).toFloat(),
                          juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        const int gap = juce::jmin (4, inner.getWidth() - s);
        textArea = { inner.getX() + s + gap, inner.getY(), inner.getWidth() - s - gap, inner.getHeight() };
    }

    if (isSeparator)
    {
        if (textArea.getWidth() > textArea.getX())
            g.fillRect (textArea.getX(), inner.getHeight() / 2, textArea.getWidth() - textArea.getX(), 1);
        return;
    }
    g.drawText (text, textArea, juce::Justification::centredLeft, false);
}

void qrxLookAndFeel::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&)
{
    // Combo boxes of the kit show their text label only.
}

juce::Font qrxLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The font scales with the box: a 25-pixel box gets a height of 20. The font keeps the default
    // sans-serif name and style, so getTypefaceForFont serves it the regular Roboto face.
    return juce::Font ((float) box.getHeight() * 0.8f);
}

juce::Label* qrxLookAndFeel::createComboBoxTextBox (juce::ComboBox&)
{
    // The combo box takes ownership of the returned label. The zero border lets the bounds set in
    // positionComboBoxText apply directly to the text.
    auto* label = new juce::Label (juce::String(), juce::String());
    label->setBorderSize ({ 0, 0, 0, 0 });
    return label;
}

void qrxLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label stops short of an arrow width of 80% of the height, even though drawComboBox
    // paints no arrow. Example: a 120 x 26 box gives h 25, arrow 20 and the label (0, 1, 100, 25).
    const int h = juce::jmax (box.getHeight() - 1, 0);
    const int arrow = (int) ((float) h * 0.8f);
    label.setBounds (0, 1, juce::jmax (box.getWidth() - arrow, 0), h);
    label.setFont (getComboBoxFont (box));
    label.setColour (juce::Label::textColourId, findColour (juce::Label::textColourId));
}

//==============================================================================
void qrxLookAndFeel::drawUnityBackground (juce::Graphics& g, UnityBackgroundComponent& background, bool drawVersionText)
{
    // The content box is the component less 30 pixels left and right and 20 top and bottom,
    // clamped at zero; e.g. 400 x 300 gives w 340 and h 260.
    const int W = background.getWidth(), H = background.getHeight();
    const float w = (float) (W > 60 ? W - 60 : 0);
    const float h = (float) (juce::jmax (H, 40) - 40);

    if (logoDrawable != nullptr)
    {
        // The logo is fitted, centred, into a box of at most 101 x 41 that sits against the
        // content box's right edge and is raised one medium-font height above its bottom. With w
        // 340, h 260 and the 14-pixel font, that box is (269, 225, 101, 41).
        const float bw = juce::jmin (w, 101.0f), bh = juce::jmin (h, 41.0f);
        const juce::Rectangle<float> box (30.0f + w - bw, 20.0f + h - bh - mediumFont.getHeight(), bw, bh);
        const auto bounds = logoDrawable->getDrawableBounds();
        if (! bounds.isEmpty())
            logoDrawable->draw (g, 1.0f, juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (bounds, box));
    }

    const auto& footer = background.getFooterLayout();
    // The footer is aligned to the bottom of the content box and cut to h when taller; with h 260
    // and a 30-pixel footer it starts at y 250.
    const float t = juce::jmin (h, footer.getHeight());
    footer.draw (g, { 30.0f, 20.0f + h - t, w, t });

    const auto& title = background.getTitleLayout();
    // The title is anchored at the content box's top-left, and its box height is limited to h.
    title.draw (g, { 30.0f, 20.0f, w, juce::jmin (h, title.getHeight()) });

    if (drawVersionText)
        versionTextLayout.draw (g, { 30.0f, 75.0f, w, 25.0f });
}

juce::Rectangle<int> qrxLookAndFeel::getComboBoxPreferredBounds()
{
    return {};
}

void qrxLookAndFeel::drawComboBoxMenuBackground (juce::Graphics&, int, int, juce::Component&)
{
}
} // namespace quorix
