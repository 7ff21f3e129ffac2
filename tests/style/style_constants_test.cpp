// The shared style constants: texts, colours and fonts.
#include "style/StyleConstants.h"
#include "tests/gui_support/GuiTestSupport.h"

namespace style = kelvane::style;

// Usable where constants must be (a colour never needs rebuilding from RGB at run time).
static_assert (style::spacerColour.alpha() == 0x99);
static_assert (style::translucentWhiteColour.alpha() == 0x33);

// Shows the text's length counting code points rather than bytes.
TEST (StyleConstants, MinusInfinityIsTwoCodePointsAndFourBytes)
{
    const auto& text = style::minusInfinityText;
    EXPECT_EQ (text.length(), 2);
    EXPECT_EQ (text[0], (juce::juce_wchar) '-');
    EXPECT_EQ (text[1], (juce::juce_wchar) 0x221E);
    // Four bytes: one for '-' and three for a code point between U+0800 and U+FFFF in UTF-8.
    EXPECT_EQ (text.getNumBytesAsUTF8(), 4u);
    // The UTF-8 bytes must decode to exactly one code point, the one given.
    EXPECT_EQ (juce::String::fromUTF8 (style::plusMinusSignUtf8), juce::String::charToString ((juce::juce_wchar) 0xB1));
}

TEST (StyleConstants, ColoursKeepTheirAlphaAndDerivedShadesMatchTheFramework)
{
    EXPECT_EQ (style::spacerColour.toColour().getAlpha(), 0x99);
    // Converting to juce::Colour keeps the 0x33 alpha over full white.
    EXPECT_EQ (juce::Colour (style::translucentWhiteColour).getARGB(), 0x33FFFFFFu);

    // Pairs each constant with the framework call it replaces and the ARGB word both must give.
    struct Case
    {
        style::ArgbColour derived;
        juce::Colour framework;
        juce::uint32 argb;
    };
    // The two darker steps in the second case are applied one after the other, not as one step of
    // 0.8.
    for (auto c : { Case { style::disabledTextColour, juce::Colour (0xFFCDCDCD).darker (0.4f), 0xFF929292 },
                    Case { style::dimDisabledTextColour, juce::Colour (0xFF9C9C9C).darker (0.4f).darker (0.4f), 0xFF4F4F4F },
                    Case { style::progressFillColour, juce::Colour (0xFF363636).brighter (0.4f), 0xFF6F6F6F },
                    Case { style::popupItemColour, juce::Colour (0xFFF1F1F1).darker (0.1f), 0xFFDBDBDB } })
    {
        EXPECT_EQ (c.derived.argb, c.argb);
        // Checking the framework too shows the expected word really is what darker or brighter
        // gives, so the constant and the run-time shade stay equal.
        EXPECT_EQ (c.framework.getARGB(), c.argb);
    }
}

TEST (StyleConstants, FontForTextStyle)
{
    const auto f = style::fontForTextStyle (style::textLight14LightGrey);
    EXPECT_EQ (f.getTypefaceName(), "Roboto");
    EXPECT_EQ (f.getTypefaceStyle(), "Light");
    EXPECT_FLOAT_EQ (f.getHeight(), 14.0f);
    // The style keeps its colour as a plain ARGB word.
    EXPECT_EQ (style::textLight14LightGrey.colour.argb, 0xFFCDCDCDu);

    // The framework keeps heights within 0.1 ... 10000.
    constexpr style::TextStyle huge { "Roboto", "Medium", 20000.0f, style::greyColour };
    EXPECT_FLOAT_EQ (style::fontForTextStyle (huge).getHeight(), 10000.0f);
}
