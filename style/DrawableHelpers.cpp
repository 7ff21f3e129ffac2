/*
 * Selects components of a tree by a path of text steps, uses that to recolour drawables, and lays
 * out a heading in two weights. Each step is compared with a key that getComponentStepKey builds
 * from a child's dynamic type, name or ID, chosen through stepKind by the step's first character.
 * findMatchingChildren applies one step to direct children, and findComponentsByPath chains steps
 * recursively, with "**" searching deeper.
 */
#include "style/DrawableHelpers.h"

#include "style/StyleConstants.h"

#include <typeinfo>

namespace quorix
{
namespace
{
// Returns the same numbering getComponentStepKey switches on; a step starting with neither bracket
// is compared as an ID.
int stepKind (const juce::String& trimmedStep)
{
    if (trimmedStep.startsWithChar ('['))
        return 0;
    if (trimmedStep.startsWithChar ('{'))
        return 1;
    return 2;
}

void appendAll (juce::Array<juce::Component*>& to, const juce::Array<juce::Component*>& from)
{
    to.addArray (from);
}

juce::StringArray withoutFirst (const juce::StringArray& path, int count)
{
    juce::StringArray rest;
    for (int i = count; i < path.size(); ++i)
        rest.add (path[i]);
    return rest;
}
} // namespace

juce::String makeTypeStep (const char* typeName)
{
    return "[" + juce::String (typeName) + "]";
}

juce::String getComponentStepKey (juce::Component& c, int kind)
{
    switch (kind)
    {
        // typeid of a polymorphic reference gives the most derived type, so a type step names one
        // exact class. Type names are implementation-defined, so steps must come from makeTypeStep
        // with the same typeid.
        case 0: return makeTypeStep (typeid (c).name());
        case 1: return "{" + c.getName() + "}";
        default: return c.getComponentID();
    }
}

juce::Array<juce::Component*> findMatchingChildren (juce::Component& parent, const juce::String& step)
{
    juce::Array<juce::Component*> result;
    if (step.isEmpty())
        return result;
    for (auto* child : parent.getChildren())
    {
        if (step == "*" || step == "**")
        {
            result.add (child);
        }
        else if (step.startsWithChar ('!'))
        {
            // All leading '!' are stripped, so "!!x" means the same as "!x".
            const auto trimmed = step.trimCharactersAtStart ("!");
            if (getComponentStepKey (*child, stepKind (trimmed)) != trimmed)
                result.add (child);
        }
        else if (getComponentStepKey (*child, stepKind (step)) == step)
        {
            result.add (child);
        }
    }
    return result;
}

juce::Array<juce::Component*> findComponentsByPath (juce::Component& root, const juce::StringArray& path)
{
    juce::Array<juce::Component*> result;
    const int n = path.size();
    // Running out of steps is how each branch reports the component it reached.
    if (n == 0)
    {
        result.add (&root);
        return result;
    }

    auto matches = findMatchingChildren (root, path[0]);
    // An ordinary step yields nothing by itself; results come only from the remaining steps
    // applied below each match.
    if (path[0] != "**")
    {
        const auto rest = withoutFirst (path, 1);
        for (auto* m : matches)
            appendAll (result, findComponentsByPath (*m, rest));
        return result;
    }

    // A lone trailing "**" yields every descendant: the children first, then each child's
    // descendants.
    if (n == 1)
    {
        appendAll (result, matches);
        for (auto* m : matches)
            appendAll (result, findComponentsByPath (*m, path));
        return result;
    }

    // "**" then a step: children matching the step end their branch; the others go deeper.
    const auto direct = findMatchingChildren (root, path[1]);
    // Matches of the next step are not searched below. For {"**", "[T]"}, a T child holding
    // another T yields only the outer one, while a non-T child is searched further. Direct matches
    // come first in the result.
    matches.removeValuesIn (direct);
    if (n == 2)
    {
        appendAll (result, direct);
    }
    else
    {
        const auto rest = withoutFirst (path, 2);
        for (auto* m : direct)
            appendAll (result, findComponentsByPath (*m, rest));
    }
    for (auto* m : matches)
        appendAll (result, findComponentsByPath (*m, path));
    return result;
}

void setDrawableColour (juce::Drawable& root, juce::Colour colour)
{
    juce::Array<juce::Component*> candidates;
    if (dynamic_cast<juce::DrawableShape*> (&root) != nullptr)
        candidates.add (&root);
    // A type step matches only the exact dynamic type, so DrawablePath needs a search of its own;
    // each search stops at the shallowest match in a branch.
    appendAll (candidates, findComponentsByPath (root, { "**", makeTypeStep (typeid (juce::DrawableShape).name()) }));
    appendAll (candidates, findComponentsByPath (root, { "**", makeTypeStep (typeid (juce::DrawablePath).name()) }));

    for (auto* c : candidates)
    {
        if (auto* shape = dynamic_cast<juce::DrawableShape*> (c))
        {
            // Gradient and image fills become the solid colour too.
            if (! shape->getFill().isInvisible())
                shape->setFill (juce::FillType (colour));
            if (! shape->getStrokeFill().isInvisible())
                shape->setStrokeFill (juce::FillType (colour));
        }
    }
}

juce::TextLayout createTwoWeightTitle (const juce::String& first, const juce::String& second)
{
    using namespace kelvane::style;
    // split is the index of the first upper-case character of second, or its length if there is
    // none. "audioEngine" gives 5, so "audio" is light and "Engine" medium grey.
    int split = 0;
    for (auto p = second.getCharPointer(); ! p.isEmpty(); ++p, ++split)
        if (juce::CharacterFunctions::isUpperCase (*p))
            break;

    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    text.setLineSpacing (0.0f);
    auto add = [&text] (const juce::String& s, const TextStyle& style) {
        if (s.isNotEmpty())
            text.append (s, fontForTextStyle (style), style.colour);
    };
    add (first, kitTitleMedium17);
    // The blank is added even when split is 0, because " " alone is not empty.
    add (" " + second.substring (0, split), kitTitleLight17Grey);
    add (second.substring (split), kitTitleMedium17Grey);

    juce::TextLayout layout;
    // Lines break only past 1000 pixels.
    layout.createLayout (text, 1000.0f);
    return layout;
}
} // namespace quorix
