#pragma once
// How the application's look-and-feel draws panels, the application's dialogs, the framework's
// alert windows and tooltips, and where it places a dialog's icon and title and a tooltip: its
// overrides call these.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane
{
class KelvaneLookAndFeel;

namespace panelDrawing
{
/** The rounded outline (corner 6) of a panel over the area. */
juce::Path panelPath (juce::Rectangle<float> area);
/** The panel gradient, running from y = 0 over the area's height whatever the area's y, in
    the look-and-feel's panel path. */
void drawPanelBackground (KelvaneLookAndFeel&, juce::Graphics&, juce::Rectangle<int> area);
void drawPanelOutline (KelvaneLookAndFeel&, juce::Graphics&, juce::Rectangle<int> area);
/** A panel over the dialog, 3 px short of its right and bottom edges. */
void drawDialogBackground (KelvaneLookAndFeel&, juce::Graphics&, juce::Component& dialog);

/** Where a dialog's half-size icon goes. */
juce::Rectangle<int> dialogIconArea (const juce::Image& icon);
/** What a dialog's title may take beside its icon. */
juce::Rectangle<int> dialogTitleArea (const juce::Image& icon, int dialogWidth, int dialogHeight);

/** Where drawDialogTitle puts the half-size icon and the title, for an icon of the given
    pixel size (0 x 0 for none) and a title layout of the given height. */
struct DialogTitlePlacement
{
    juce::Point<int> iconTopLeft;
    juce::Rectangle<float> titleArea;
};
DialogTitlePlacement placeDialogTitle (int iconWidth, int iconHeight, float titleLayoutHeight, int dialogWidth, int dialogHeight);

/** The icon (invalid: none) and the title beside it; the shorter of the two is centred
    against the taller. Returns the rectangle given to the title. */
juce::Rectangle<float> drawDialogTitle (juce::Graphics&, const juce::Image& icon, const juce::AttributedString& title,
                                        int dialogWidth, int dialogHeight);

/** A panel over the alert window, with the error picture (whatever the icon type) before the
    text. */
void drawAlertBox (KelvaneLookAndFeel&, juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                   juce::TextLayout&, const juce::Image& errorIcon);

/** Tooltip bounds for a tooltip text layout of the given size. */
juce::Rectangle<int> placeTooltip (float layoutWidth, float layoutHeight, juce::Point<int> screenPos,
                                   juce::Rectangle<int> parentArea);
/** Tooltip bounds for the text, laid out as the framework lays out its own tooltips. */
juce::Rectangle<int> tooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea);
void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height, juce::Colour background, juce::Colour textColour);
} // namespace panelDrawing
} // namespace kelvane
