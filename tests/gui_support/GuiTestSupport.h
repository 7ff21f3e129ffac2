#pragma once
// Helpers for interface tests: paint into a juce::Image (no display needed), probe and
// compare pixels, and swap the default look-and-feel for a test. The test main (GuiTestMain)
// starts JUCE, fixes the display scale at 1.0 and makes the kit look-and-feel (embedded
// Roboto faces) the default, so text pixels are the same on every machine.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kelvane::test
{
/** A w x h ARGB image filled with background, then painted by paint. */
juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                        juce::Colour background = juce::Colours::transparentBlack);

/** The component and its children painted into an image of its size (not on the desktop). */
juce::Image renderComponent (juce::Component&, juce::Colour background = juce::Colours::transparentBlack);

/** The colour at a pixel (unpremultiplied); transparent black outside the image. */
juce::Colour pixelAt (const juce::Image&, int x, int y);

/** The most opaque pixel (the first one found); text drawn on nothing shows its colour there. */
juce::Colour strongestPixel (const juce::Image&);

/** Smallest rectangle holding every pixel whose alpha is at least minAlpha; empty when none. */
juce::Rectangle<int> paintedBounds (const juce::Image&, int minAlpha = 1);

/** Pixels inside area (clipped to the image) for which the predicate holds. */
int countPixels (const juce::Image&, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& predicate);

/** True when no pixel inside area has any alpha. */
bool isClear (const juce::Image&, juce::Rectangle<int> area);

/** Passes when every channel of actual is within tolerance of expected. */
::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 0);

/** Largest per-channel difference and the number of pixels that differ at all. Images of
    different sizes differ everywhere. */
struct ImageDifference
{
    int largest = 0;
    int differing = 0;
};
ImageDifference compareImages (const juce::Image& a, const juce::Image& b);

/** PNG bytes of an image. */
juce::MemoryBlock encodePng (const juce::Image&);

/** Writes the image as <name>.png into the test's image folder (under $KELVANE_TEST_TMP) for a
    person to look at, and returns the file. */
juce::File saveImageForInspection (const juce::Image&, const juce::String& name);

/** True when an X display is there (window tests need one; see the "window" test label). */
bool hasDisplay();

/** As on a desktop with a window manager: the atoms of its close request (WM_PROTOCOLS,
    WM_DELETE_WINDOW) exist on the X server before the first window is made. A bare Xvfb has
    none until some program makes them, and the framework, which only looks them up, then
    offers its windows no close.
    The atom lives as long as the server keeps a client: the connection made here is held
    until the returned object goes. Null without a display. */
std::shared_ptr<void> holdWindowManagerAtoms();

/** Makes a look-and-feel the default for its lifetime and puts the previous one back. The
    typeface cache is emptied both ways, since fonts resolve through the default. */
class ScopedDefaultLookAndFeel
{
public:
    explicit ScopedDefaultLookAndFeel (juce::LookAndFeel&);
    ~ScopedDefaultLookAndFeel();

private:
    juce::LookAndFeel& previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedDefaultLookAndFeel)
};
} // namespace kelvane::test
