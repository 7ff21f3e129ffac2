#pragma once
// How the application's look-and-feel dresses the framework's file browser: the chooser's
// heading, the go-up button, the path box's own look-and-feel, and the rows of the file list
// (where their blocks go, how a long name is shortened, how a row is drawn). Its overrides
// call these.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvane::fileBrowserDrawing
{
juce::AttributedString createFileChooserHeaderText (const juce::String& title);
/** An off-white arrow on the button skin. */
juce::Button* createGoUpButton();
/** Gives the browser's path box a HackyFeel of its own, once (it goes with the box). */
void dressCurrentPathBox (juce::ComboBox* currentPathBox);

/** Blocks of one file-browser row: icon, text column, time, size and name. */
struct FileRowLayout
{
    juce::Rectangle<int> icon, time, size, name;
    int textLeft = 0, room = 0;
};
FileRowLayout layoutFileRow (int width, int height, bool hasIcon, bool isDirectory, float timeTextWidth, float sizeTextWidth);

/** A name too wide for the room keeps the start of its stem, "..." and (files only) its extension. */
juce::String shortenFileName (const juce::String& name, int room, const juce::Font& font, bool isDirectory);

/** The selected row's band, the icon (null: none), then time, size (files only) and name. */
void drawFileBrowserRow (juce::Graphics&, int width, int height, const juce::String& filename, const juce::Drawable* icon,
                         const juce::String& fileSizeDescription, const juce::String& fileTimeDescription, bool isDirectory,
                         bool isItemSelected);
} // namespace kelvane::fileBrowserDrawing
