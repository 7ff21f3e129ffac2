#pragma once
// The kit's base look-and-feel: the embedded Roboto faces chosen by style name, a flat dark
// widget style (a rounded one-pixel outline over a faint inner shadow), the painter of the
// background component, the message icons and the maker's logo. Immutable once built.
#include "style/UnityBackgroundComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quorix
{
class qrxLookAndFeel : public juce::LookAndFeel_V3,
                       public UnityBackgroundComponent::qrxLookAndFeelMethods
{
public:
    qrxLookAndFeel();
    ~qrxLookAndFeel() override;

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    //==============================================================================
    /** Logo bottom right, title top left, footer bottom left and, when asked, the version
        block, in the background component's coordinates. Fills no background. */
    void drawUnityBackground (juce::Graphics&, UnityBackgroundComponent&, bool drawVersionText) override;

    /** Natural bounds of a combo box at the origin; the kit has no combo skin: empty. */
    virtual juce::Rectangle<int> getComboBoxPreferredBounds();

    /** Background of a custom combo box's drop-down; the kit draws nothing. */
    virtual void drawComboBoxMenuBackground (juce::Graphics&, int width, int height, juce::Component& owner);

    //==============================================================================
    /** Rounded (radius 4) one-pixel outline of a width x height widget: off-white while
        pressed, light grey while highlighted, grey otherwise. */
    static void drawRoundedOutline (juce::Graphics&, int width, int height, bool isHighlighted, bool isDown);

    /** Strong shadow along the top edge (5 px), faint ones along the sides (3 px). */
    static void drawInnerShadow (juce::Graphics&, juce::Rectangle<float> area);

    //==============================================================================
    const juce::Font& getLightFont() const noexcept { return lightFont; }
    const juce::Font& getMediumFont() const noexcept { return mediumFont; }
    const juce::TextLayout& getVersionTextLayout() const noexcept { return versionTextLayout; }
    const juce::Drawable* getLogoDrawable() const noexcept { return logoDrawable.get(); }
    const juce::Image& getInformationIcon() const noexcept { return informationIcon; }
    const juce::Image& getWarningIcon() const noexcept { return warningIcon; }
    const juce::Image& getErrorIcon() const noexcept { return errorIcon; }

    /** The version block: "Version: x.y.z (revision) - x64" and "\nDate: dd-mm-yyyy". */
    static juce::String createVersionText();

protected:
    juce::Typeface::Ptr thinTypeface, lightTypeface, regularTypeface, mediumTypeface, boldTypeface;

private:
    juce::Typeface::Ptr faceOrPlatform (const juce::Typeface::Ptr& face, const juce::Font& font) const;

    juce::Font lightFont, mediumFont;
    juce::TextLayout versionTextLayout;
    std::unique_ptr<juce::Drawable> logoDrawable;
    juce::Image informationIcon, warningIcon, errorIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (qrxLookAndFeel)
};

/** The maker's logo from SVG text: the path with the id "quorix" in grey, the one with the id
    "bubbles" in orange. Null when the text is not SVG. */
std::unique_ptr<juce::Drawable> createLogoDrawable (const juce::String& svgText);

/** The embedded Roboto face of a weight ("Thin", "Light", "Regular", "Medium", "Bold");
    null for any other name. Each call decodes a new typeface object. */
juce::Typeface::Ptr createEmbeddedRoboto (const juce::String& weight);
} // namespace quorix
