#pragma once
// How the application's look-and-feel draws combo boxes, the custom combo box's drop-down and
// popup menus: its overrides call these, which draw with its skins and its skin painter.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane
{
class KelvaneLookAndFeel;

namespace menuDrawing
{
/** Half the combo-box skin's width and one state's height. */
juce::Rectangle<int> comboBoxPreferredBounds (const KelvaneLookAndFeel&);
/** The skin's pressed or released state over the whole box, veiled under the mouse; a
    disabled box gets a translucent white cover. */
void drawComboBox (KelvaneLookAndFeel&, juce::Graphics&, int width, int height, bool isButtonDown, juce::ComboBox&);
/** The text inside the skin's left cap, short of the arrow on the right. */
void positionComboBoxText (KelvaneLookAndFeel&, juce::ComboBox&, juce::Label&);
/** The pressed box at the top, then the drop-down's body and its lower edge. */
void drawComboBoxMenuBackground (KelvaneLookAndFeel&, juce::Graphics&, int width, int height, juce::Component& owner);

void drawPopupMenuBackground (juce::Graphics&, int width, int height);
void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isHighlighted, bool isTicked,
                        const juce::String& text, const juce::Drawable* icon);
void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName);
/** A separator is as high as the drop-down's edge skin (its width is left alone). */
void getIdealPopupMenuItemSize (const KelvaneLookAndFeel&, const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                int& idealWidth, int& idealHeight);
} // namespace menuDrawing
} // namespace kelvane
