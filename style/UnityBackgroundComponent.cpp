/*
 * Builds the two text layouts that the kit look-and-feel draws on an information panel. The title
 * is copied as given, and the footer is laid out once, in the constructor, from the compilation
 * year and the maker line.
 */
#include "style/UnityBackgroundComponent.h"

#include "style/StyleConstants.h"
#include "style/QrxLookAndFeel.h"

namespace quorix
{
namespace
{
int compilationYear()
{
    const auto date = juce::Time::getCompilationDate();
    // When the compilation date reads as zero milliseconds, the year shown is 1900.
    return date.toMilliseconds() == 0 ? 1900 : date.getYear();
}
} // namespace

UnityBackgroundComponent::UnityBackgroundComponent (const juce::TextLayout& title)
    : titleLayout (title)
{
    juce::Font light, medium;
    if (auto* kit = dynamic_cast<qrxLookAndFeel*> (&getLookAndFeel()))
    {
        light = kit->getLightFont();
        medium = kit->getMediumFont();
    }

    const juce::String yearLine = "Copyright " + juce::String (compilationYear()) + "\n";
    const juce::String makerLine = "quorix";
    const auto colour = kelvane::style::kitVersionTextColour.toColour();

    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    text.setLineSpacing (0.0f);
    text.append (yearLine, light, colour);
    // The maker line uses the light typeface at the medium font's height.
    text.append (makerLine, light.withHeight (medium.getHeight()), colour);

    // As wide as the whole text in the medium font, so no line ever wraps.
    const float width = medium.getStringWidthFloat (yearLine + makerLine);
    footerLayout.createLayout (text, width, 10000000.0f);
}

UnityBackgroundComponent::~UnityBackgroundComponent() = default;
} // namespace quorix
