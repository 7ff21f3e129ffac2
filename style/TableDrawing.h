#pragma once
// How the application's look-and-feel draws the job table's header and footer skins, its
// frame and rows, and the header columns of the framework's tables: its overrides call these.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane
{
class KelvaneLookAndFeel;

namespace tableDrawing
{
void drawTableHeaderImage (KelvaneLookAndFeel&, juce::Graphics&, juce::Rectangle<int> area);
void drawTableFooterBackground (KelvaneLookAndFeel&, juce::Graphics&, juce::Rectangle<int> area);
/** The table's side borders and its scroll-bar track, below the header. */
void drawTableFrame (juce::Graphics&, int width, int height);
/** Odd rows darker unless selected (an index of -1 counts as odd). */
void drawTableRowBackground (juce::Graphics&, int width, int height, int rowIndex, bool isSelected);
/** "title" centred, or "title;unit[;...]": the title on the middle baseline and the unit
    right-aligned under it in the smaller grey font. */
void drawTableHeaderColumn (juce::Graphics&, const juce::String& columnName, int width, int height);
} // namespace tableDrawing
} // namespace kelvane
