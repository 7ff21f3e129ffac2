#pragma once
// Small kit helpers without state: recolouring a drawable tree, selecting components of a
// tree by a path of step patterns, and the two-weight heading of information panels.
#include <juce_gui_basics/juce_gui_basics.h>

namespace quorix
{
/** Gives every visible fill and stroke of the shapes in a drawable tree one solid colour;
    invisible fills and strokes stay invisible. */
void setDrawableColour (juce::Drawable& root, juce::Colour colour);

/** Key of a component for a kind of step: 0 "[" + dynamic type name + "]",
    1 "{" + name + "}", 2 the component ID unchanged. */
juce::String getComponentStepKey (juce::Component&, int kind);

/** A type step for a type name (typeid (T).name()), made by the same rule as the type key. */
juce::String makeTypeStep (const char* typeName);

/** The direct children of parent matching one step ("*", "**", "[type]", "{name}", an ID,
    or one of the last three after "!" for "differs"), in child order. */
juce::Array<juce::Component*> findMatchingChildren (juce::Component& parent, const juce::String& step);

/** Components of root's tree matching a path of steps; root itself only for an empty path.
    A leading "**" lets the next step match at any depth (the shallowest match per branch). */
juce::Array<juce::Component*> findComponentsByPath (juce::Component& root, const juce::StringArray& path);

/** A heading of height 17: first in Roboto Medium off-white, then a blank and the part of
    second before its first upper-case letter in Roboto Light grey, then the rest in Roboto
    Medium grey. */
juce::TextLayout createTwoWeightTitle (const juce::String& first, const juce::String& second);
} // namespace quorix
