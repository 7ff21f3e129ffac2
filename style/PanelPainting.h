#pragma once
// The face and rim of the kit's panels (popup menus and information panels share them).
#include <juce_graphics/juce_graphics.h>

namespace quorix
{
/** Fills the rounded rectangle (0, 0, width, height), corner 6, with the panel gradient. */
void paintPanelBackground (juce::Graphics&, int width, int height);

/** Strokes the rounded rectangle (0.5, 0.5, width - 1, height - 1), corner 6, with a 0.5-pixel
    line in the panel gradient at reduced alpha. */
void paintPanelOutline (juce::Graphics&, int width, int height);
} // namespace quorix
