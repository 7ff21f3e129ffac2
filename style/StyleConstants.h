#pragma once
// The interface's one set of text styles, colours and shared texts. Every file that
// draws takes its colours and fonts from here by name; nothing else spells out a colour.
// Header-only on purpose: the kit, the artwork tool and the application all include it.
#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kelvane::style
{
/** A 32-bit ARGB colour usable in constant expressions (juce::Colour is not). */
struct ArgbColour
{
    std::uint32_t argb;

    constexpr std::uint8_t alpha() const noexcept { return (std::uint8_t) (argb >> 24); }
    constexpr std::uint8_t red() const noexcept { return (std::uint8_t) (argb >> 16); }
    constexpr std::uint8_t green() const noexcept { return (std::uint8_t) (argb >> 8); }
    constexpr std::uint8_t blue() const noexcept { return (std::uint8_t) argb; }

    juce::Colour toColour() const noexcept { return juce::Colour ((juce::uint32) argb); }
    operator juce::Colour() const noexcept { return toColour(); }

    constexpr bool operator== (ArgbColour other) const noexcept { return argb == other.argb; }
    constexpr bool operator!= (ArgbColour other) const noexcept { return argb != other.argb; }
};

namespace detail
{
constexpr std::uint32_t packArgb (std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept
{
    return ((std::uint32_t) a << 24) | ((std::uint32_t) r << 16) | ((std::uint32_t) g << 8) | (std::uint32_t) b;
}
} // namespace detail

/** The framework's darker(amount): each of red, green and blue times 1 / (1 + amount),
    truncated; alpha kept. darkened (c, 0.4f) multiplies by 0.71428573. */
constexpr ArgbColour darkened (ArgbColour c, float amount = 0.4f) noexcept
{
    const float f = 1.0f / (1.0f + amount);
    return { detail::packArgb (c.alpha(), (std::uint8_t) ((float) c.red() * f),
                               (std::uint8_t) ((float) c.green() * f), (std::uint8_t) ((float) c.blue() * f)) };
}

/** The framework's brighter(amount): each channel c becomes 255 - (255 - c) / (1 + amount),
    truncated; alpha kept. */
constexpr ArgbColour brightened (ArgbColour c, float amount = 0.4f) noexcept
{
    const float f = 1.0f / (1.0f + amount);
    return { detail::packArgb (c.alpha(), (std::uint8_t) (255.0f - f * (float) (255 - c.red())),
                               (std::uint8_t) (255.0f - f * (float) (255 - c.green())),
                               (std::uint8_t) (255.0f - f * (float) (255 - c.blue()))) };
}

/** One text style: typeface, weight, height and colour. Some users take only the font. */
struct TextStyle
{
    const char* typefaceName;
    const char* typefaceStyle;
    float height;
    ArgbColour colour;
};

/** The font of a text style (the framework limits the height to 0.1 ... 10000). */
inline juce::Font fontForTextStyle (const TextStyle& s)
{
    return juce::Font (juce::String (s.typefaceName), juce::String (s.typefaceStyle), s.height);
}

inline constexpr const char* robotoTypefaceName = "Roboto";

//==============================================================================
// Palette
inline constexpr ArgbColour windowBackgroundColour { 0xFF454445 };
inline constexpr ArgbColour headerStripColour { 0xFF2D2D2D };
inline constexpr ArgbColour spacerColour { 0x999C9C9C };
inline constexpr ArgbColour lightGreyColour { 0xFFCDCDCD };
inline constexpr ArgbColour greyColour { 0xFF9C9C9C };
inline constexpr ArgbColour mediumGreyColour { 0xFF808080 };
inline constexpr ArgbColour translucentWhiteColour { 0x33FFFFFF };
inline constexpr ArgbColour offWhiteColour { 0xFFF1F1F1 };
inline constexpr ArgbColour nearBlackColour { 0xFF282828 };
inline constexpr ArgbColour darkGreyColour { 0xFF363636 };
inline constexpr ArgbColour panelGreyColour { 0xFF333333 };
inline constexpr ArgbColour preferencesBackgroundColour { 0xFF2B2B2B };
inline constexpr ArgbColour tabRowColour { 0xFF525252 };

// Text colours of the styles below.
inline constexpr ArgbColour paleColour { 0xFFDDDDDD };
inline constexpr ArgbColour compliantGreenColour { 0xFFC9FF89 };
inline constexpr ArgbColour notCompliantRedColour { 0xFFFC8181 };
inline constexpr ArgbColour limiterYellowColour { 0xFFFFF4A2 };
inline constexpr ArgbColour blackColour { 0xFF000000 };
inline constexpr ArgbColour whiteColour { 0xFFFFFFFF };
inline constexpr ArgbColour transparentBlackColour { 0x00000000 };
inline constexpr ArgbColour transparentWhiteColour { 0x00FFFFFF };

// Job table marks.
inline constexpr ArgbColour busyRowTintColour { 0x0DFFFF00 };  // a job a worker processes now
inline constexpr ArgbColour rowSelectionColour { 0xFF008000 }; // outline of a selected row
inline constexpr ArgbColour badgeRedColour { 0xFFFF0000 };     // count of selected rows
inline constexpr ArgbColour badgeOutlineColour { 0xFFFF7F7F }; // halfway between badge red and white

// Shades derived the framework's way, spelled out once.
inline constexpr ArgbColour disabledTextColour = darkened (lightGreyColour);          // 0xFF929292
inline constexpr ArgbColour dimDisabledTextColour = darkened (darkened (greyColour)); // 0xFF4F4F4F
inline constexpr ArgbColour progressFillColour = brightened (darkGreyColour);         // 0xFF6F6F6F
inline constexpr ArgbColour popupItemColour = darkened (offWhiteColour, 0.1f);        // 0xFFDBDBDB
inline constexpr ArgbColour dimTriangleColour = darkened (greyColour, 0.6f);          // 0xFF616161

// Shadows and veils.
inline constexpr ArgbColour panelShadowColour { 0x90000000 };  // rim around a kit panel
inline constexpr ArgbColour dialogShadowColour { 0x4C000000 }; // under an application dialog
inline constexpr ArgbColour overlayDimColour { 0x4C000000 };   // over the window behind an overlay

// Widget details.
inline constexpr ArgbColour fieldSeparatorColour = progressFillColour; // lines between a field and its step buttons
inline constexpr ArgbColour fieldSelectionColour = disabledTextColour; // selected text in a numeric field
inline constexpr ArgbColour listHighlightColour = mediumGreyColour;    // the row under the mouse in a drop-down list

// The kit's own palette (flat dark widgets, panels, logo).
inline constexpr ArgbColour kitOutlineColour { 0xFF666666 };
inline constexpr ArgbColour kitOutlineHighlightedColour { 0xFFA5A5A5 };
inline constexpr ArgbColour kitOutlinePressedColour = offWhiteColour;
inline constexpr ArgbColour kitShadowColour { 0xFF171817 };
inline constexpr ArgbColour kitVersionTextColour = greyColour;
inline constexpr ArgbColour kitLabelTextColour { 0xFFA5D2FF };
inline constexpr ArgbColour kitComboBackgroundColour = darkGreyColour;
inline constexpr ArgbColour panelTopColour = panelGreyColour;
inline constexpr ArgbColour panelBottomColour = panelGreyColour;
inline constexpr ArgbColour logoWordMarkColour = mediumGreyColour;
inline constexpr ArgbColour logoRingsColour { 0xFFFFA500 };

//==============================================================================
// Text styles (all Roboto)
inline constexpr TextStyle textThin19Grey { robotoTypefaceName, "Thin", 19.0f, greyColour };
inline constexpr TextStyle textMedium19Grey { robotoTypefaceName, "Medium", 19.0f, greyColour };
inline constexpr TextStyle textMedium19OffWhite { robotoTypefaceName, "Medium", 19.0f, offWhiteColour };
inline constexpr TextStyle textLight14LightGrey { robotoTypefaceName, "Light", 14.0f, lightGreyColour };
inline constexpr TextStyle textMedium14Grey { robotoTypefaceName, "Medium", 14.0f, greyColour };
inline constexpr TextStyle textMedium14OffWhite { robotoTypefaceName, "Medium", 14.0f, offWhiteColour };
inline constexpr TextStyle textMedium13OffWhite { robotoTypefaceName, "Medium", 13.0f, offWhiteColour };
inline constexpr TextStyle textLight13OffWhite { robotoTypefaceName, "Light", 13.0f, offWhiteColour };
inline constexpr TextStyle textLight13Grey { robotoTypefaceName, "Light", 13.0f, greyColour };
inline constexpr TextStyle textLight13White { robotoTypefaceName, "Light", 13.0f, whiteColour };
inline constexpr TextStyle textLight16OffWhite { robotoTypefaceName, "Light", 16.0f, offWhiteColour };
inline constexpr TextStyle textLight14OffWhite { robotoTypefaceName, "Light", 14.0f, offWhiteColour };
inline constexpr TextStyle textLight11OffWhite { robotoTypefaceName, "Light", 11.0f, offWhiteColour };
inline constexpr TextStyle textLight18OffWhite { robotoTypefaceName, "Light", 18.0f, offWhiteColour };
inline constexpr TextStyle textLight15OffWhite { robotoTypefaceName, "Light", 15.0f, offWhiteColour };
inline constexpr TextStyle textLight15Grey { robotoTypefaceName, "Light", 15.0f, greyColour };
inline constexpr TextStyle textLight15LightGrey { robotoTypefaceName, "Light", 15.0f, lightGreyColour };
inline constexpr TextStyle textLight18Green { robotoTypefaceName, "Light", 18.0f, compliantGreenColour };
inline constexpr TextStyle textLight14Green { robotoTypefaceName, "Light", 14.0f, compliantGreenColour };
inline constexpr TextStyle textLight18Red { robotoTypefaceName, "Light", 18.0f, notCompliantRedColour };
inline constexpr TextStyle textLight14Red { robotoTypefaceName, "Light", 14.0f, notCompliantRedColour };
inline constexpr TextStyle textLight14Yellow { robotoTypefaceName, "Light", 14.0f, limiterYellowColour };
inline constexpr TextStyle textLight14Pale { robotoTypefaceName, "Light", 14.0f, paleColour };
inline constexpr TextStyle textLight13Pale { robotoTypefaceName, "Light", 13.0f, paleColour };
inline constexpr TextStyle textLight15Pale { robotoTypefaceName, "Light", 15.0f, paleColour };
inline constexpr TextStyle textMedium13Pale { robotoTypefaceName, "Medium", 13.0f, paleColour };
inline constexpr TextStyle textLight13Black { robotoTypefaceName, "Light", 13.0f, blackColour };
inline constexpr TextStyle textLight10Black { robotoTypefaceName, "Light", 10.0f, blackColour };
inline constexpr TextStyle textLight13Green { robotoTypefaceName, "Light", 13.0f, compliantGreenColour };
inline constexpr TextStyle textLight13Red { robotoTypefaceName, "Light", 13.0f, notCompliantRedColour };
inline constexpr TextStyle textLight11Green { robotoTypefaceName, "Light", 11.0f, compliantGreenColour };
inline constexpr TextStyle textLight11Red { robotoTypefaceName, "Light", 11.0f, notCompliantRedColour };

// Kit headings and panel texts.
inline constexpr TextStyle kitTitleMedium17 { robotoTypefaceName, "Medium", 17.0f, offWhiteColour };
inline constexpr TextStyle kitTitleLight17Grey { robotoTypefaceName, "Light", 17.0f, greyColour };
inline constexpr TextStyle kitTitleMedium17Grey { robotoTypefaceName, "Medium", 17.0f, greyColour };

//==============================================================================
// Shared texts (UTF-8)

/** The minus sign followed by the infinity sign: shown instead of a number for very low values. */
inline constexpr const char* minusInfinityUtf8 = "-\xe2\x88\x9e";
inline const juce::String minusInfinityText = juce::String::fromUTF8 (minusInfinityUtf8);

/** Shown in front of a tolerance value. */
inline constexpr const char* plusMinusSignUtf8 = "\xc2\xb1";
} // namespace kelvane::style
