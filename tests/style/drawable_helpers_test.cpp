// Selecting components by path, recolouring drawables, and the two-weight heading.
#include "style/StyleConstants.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "style/DrawableHelpers.h"

#include <typeinfo>

using namespace kelvane::test;

namespace
{
/** root
     ├ a  (Label "alpha")
     │   └ b (Component)
     │       └ c
     ├ b  (TextButton)
     │   └ b (Component)     a grandchild with the same ID as its parent
     └ d  (Component)        */
struct Tree
{
    juce::Component root, b1, c;
    juce::Label a { "alpha" };
    juce::TextButton b;
    juce::Component bb, d;

    // Three components share the ID "b" at different depths, so the tests can check which depth an
    // ID step reaches.
    Tree()
    {
        a.setComponentID ("a");
        b1.setComponentID ("b");
        c.setComponentID ("c");
        b.setComponentID ("b");
        bb.setComponentID ("b");
        d.setComponentID ("d");
        // addChildComponent leaves every child invisible, yet the path steps below still find
        // them, so visibility does not filter these steps.
        root.addChildComponent (a);
        a.addChildComponent (b1);
        b1.addChildComponent (c);
        root.addChildComponent (b);
        b.addChildComponent (bb);
        root.addChildComponent (d);
    }
};

juce::Array<juce::Component*> find (juce::Component& root, juce::StringArray path)
{
    return quorix::findComponentsByPath (root, path);
}
} // namespace

TEST (FindComponentsByPath, Steps)
{
    Tree t;
    using A = juce::Array<juce::Component*>;
    // An empty path selects only the starting component.
    EXPECT_EQ (find (t.root, {}), A ({ &t.root }));
    // "*" selects each direct child, in child order.
    EXPECT_EQ (find (t.root, { "*" }), A ({ &t.a, &t.b, &t.d }));
    // "**" alone: every descendant, children first, never the root.
    EXPECT_EQ (find (t.root, { "**" }), A ({ &t.a, &t.b, &t.d, &t.b1, &t.c, &t.bb }));
    // "**" then an ID finds the shallowest match on each branch only.
    EXPECT_EQ (find (t.root, { "**", "b" }), A ({ &t.b, &t.b1 }));
    // Of the two "b" matches, only b1 has a child with ID "c"; bb has none, so it drops out.
    EXPECT_EQ (find (t.root, { "**", "b", "c" }), A ({ &t.c }));
    EXPECT_EQ (find (t.root, { "a", "b", "c" }), A ({ &t.c }));
    // A leading "!" selects the children whose ID does not match. A doubled "!!" gives the same
    // result here.
    EXPECT_EQ (find (t.root, { "!a" }), A ({ &t.b, &t.d }));
    EXPECT_EQ (find (t.root, { "!!a" }), A ({ &t.b, &t.d }));
    // Braces match a component's name rather than its ID; the Label's constructor argument "alpha"
    // is its name.
    EXPECT_EQ (find (t.root, { "{alpha}" }), A ({ &t.a }));
    EXPECT_EQ (find (t.root, { "!{alpha}" }), A ({ &t.b, &t.d }));
    // A type step built by makeTypeStep and a hand-written "[...]" step both match on the typeid
    // name of the component's class.
    EXPECT_EQ (find (t.root, { "**", quorix::makeTypeStep (typeid (juce::TextButton).name()) }), A ({ &t.b }));
    EXPECT_EQ (find (t.root, { "[" + juce::String (typeid (juce::Label).name()) + "]" }), A ({ &t.a }));
    // An empty step and an ID that no child has both give an empty result, not the root.
    EXPECT_TRUE (find (t.root, { "" }).isEmpty());
    EXPECT_TRUE (find (t.root, { "x" }).isEmpty());
}

TEST (SetDrawableColour, RecoloursVisibleFillsAndStrokesOnly)
{
    // A composite deletes its children: the tree owns everything added to it.
    juce::DrawableComposite root;
    auto* filled = new juce::DrawablePath();
    auto* nested = new juce::DrawableComposite();
    auto* gradient = new juce::DrawablePath();
    auto* hidden = new juce::DrawablePath();
    root.addAndMakeVisible (filled);
    root.addAndMakeVisible (nested);
    nested->addAndMakeVisible (gradient);
    nested->addAndMakeVisible (hidden);
    // filled has a solid fill and a transparent stroke. gradient has a gradient fill and a white
    // stroke. hidden has a fully transparent fill.
    filled->setFill (juce::Colours::blue);
    filled->setStrokeFill (juce::Colours::transparentBlack);
    gradient->setFill (juce::ColourGradient (juce::Colours::red, 0, 0, juce::Colours::green, 10, 10, false));
    gradient->setStrokeFill (juce::Colours::white);
    hidden->setFill (juce::Colours::transparentWhite);

    quorix::setDrawableColour (root, juce::Colours::orange);
    // A visible solid fill is replaced, and an invisible stroke stays invisible.
    EXPECT_EQ (filled->getFill().colour, juce::Colours::orange);
    EXPECT_TRUE (filled->getStrokeFill().isInvisible());
    // A gradient fill is replaced by a plain colour, not tinted.
    EXPECT_TRUE (gradient->getFill().isColour());
    EXPECT_EQ (gradient->getFill().colour, juce::Colours::orange);
    EXPECT_EQ (gradient->getStrokeFill().colour, juce::Colours::orange);
    // A transparent fill is left alone, so hidden parts stay hidden.
    EXPECT_TRUE (hidden->getFill().isInvisible());
}

TEST (SetDrawableColour, TreeWithoutShapesIsUnchangedAndARootShapeIsRecoloured)
{
    juce::DrawableComposite root;
    auto* image = new juce::DrawableImage();
    juce::Image pixels (juce::Image::ARGB, 2, 2, true);
    pixels.clear (pixels.getBounds(), juce::Colours::red);
    image->setImage (pixels);
    root.addAndMakeVisible (image);
    quorix::setDrawableColour (root, juce::Colours::orange);
    // An image drawable keeps its red pixels; only shape fills and strokes are recoloured.
    EXPECT_EQ (image->getImage().getPixelAt (0, 0), juce::Colours::red);

    juce::DrawablePath single;
    single.setFill (juce::Colours::blue);
    // A lone DrawablePath passed as the root is recoloured too, not only the children of a
    // composite.
    quorix::setDrawableColour (single, juce::Colours::orange);
    EXPECT_EQ (single.getFill().colour, juce::Colours::orange);
}

namespace
{
// One glyph run: its text, the typeface style name and its colour as ARGB.
struct Run
{
    juce::String text, style;
    juce::uint32 argb;
};

// Walks every line and every run of the layout, mapping each run's string range back to the source
// text so runs can be compared by content.
std::vector<Run> runsOf (const juce::TextLayout& layout, const juce::String& source)
{
    std::vector<Run> runs;
    for (auto& line : layout)
        for (auto* r : line.runs)
            runs.push_back ({ source.substring (r->stringRange.getStart(), r->stringRange.getEnd()), r->font.getTypefaceStyle(),
                              r->colour.getARGB() });
    return runs;
}
} // namespace

TEST (TwoWeightTitle, SplitsAtTheFirstCapital)
{
    {
        // The source is the title, a space and the subtitle. The title run is Medium in light
        // grey. The subtitle splits at its first capital: the lowercase prefix "qrx" (with the
        // space) is Light, and "Kelvane" is Medium, both in darker grey.
        const auto runs = runsOf (quorix::createTwoWeightTitle ("About", "qrxKelvane"), "About qrxKelvane");
        ASSERT_EQ (runs.size(), 3u);
        EXPECT_EQ (runs[0].text, "About");
        EXPECT_EQ (runs[0].style, "Medium");
        EXPECT_EQ (runs[0].argb, 0xFFF1F1F1u);
        EXPECT_EQ (runs[1].text, " qrx");
        EXPECT_EQ (runs[1].style, "Light");
        EXPECT_EQ (runs[1].argb, 0xFF9C9C9Cu);
        EXPECT_EQ (runs[2].text, "Kelvane");
        EXPECT_EQ (runs[2].style, "Medium");
        EXPECT_EQ (runs[2].argb, 0xFF9C9C9Cu);
    }
    {
        const auto runs = runsOf (quorix::createTwoWeightTitle ("About", "Kelvane"), "About Kelvane");
        ASSERT_EQ (runs.size(), 3u);
        // A subtitle that starts with a capital leaves only the space in the Light run.
        EXPECT_EQ (runs[1].text, " ");
        EXPECT_EQ (runs[2].text, "Kelvane");
    }
    {
        const auto runs = runsOf (quorix::createTwoWeightTitle ("About", "kelvane"), "About kelvane");
        // A subtitle with no capital produces no Medium grey run at all, so only two runs remain.
        ASSERT_EQ (runs.size(), 2u); // the medium grey part is empty
        EXPECT_EQ (runs[1].text, " kelvane");
        EXPECT_EQ (runs[1].style, "Light");
    }
}
