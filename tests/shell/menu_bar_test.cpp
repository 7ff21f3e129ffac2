// The menu bar: sections at their own sizes left to right with a spacer between two, centred
// vertically (an arithmetic halving), hidden from the right when the bar is too narrow; the
// main component's bar in the order of its sections.
#include "style/StyleConstants.h"
#include "shell/MenuBar.h"
#include "tests/shell/ShellFixture.h"

using namespace kelvane::test;

namespace
{
struct FixedSection : MenuBar::MenuSection
{
    FixedSection (const juce::String& n, float w, float h)
        : MenuSection (n)
    {
        preferredWidth = w;
        preferredHeight = h;
    }
};

/** A bar with seven sections of the given widths (all h high). */
void fill (MenuBar& bar, std::initializer_list<float> widths, float h)
{
    int i = 0;
    for (auto w : widths)
        bar.addSection (new FixedSection ("S" + juce::String (i++), w, h));
}
} // namespace

TEST (MenuBar, SevenSectionsMakeThirteenEntriesWithSpacersBetween)
{
    MenuBar bar;
    bar.addSection (nullptr); // ignored
    fill (bar, { 32, 70, 70, 150, 154, 40, 58 }, 21);
    ASSERT_EQ (bar.getSections().size(), 13);
    for (int i = 0; i < 13; ++i)
    {
        EXPECT_EQ (bar.getSections()[i]->getSectionName() == SubSectionSpacer::name, i % 2 == 1) << i;
        EXPECT_EQ (bar.getChildComponent (i), bar.getSections()[i]);
    }
    EXPECT_EQ (bar.getSections()[1]->getPreferredWidth(), 22.0f);
    EXPECT_EQ (bar.getSections()[1]->getPreferredHeight(), 30.0f);
}

TEST (MenuBar, AnEntryShowsOnlyIfItEndsStrictlyLeftOfTheEdge)
{
    MenuBar bar;
    fill (bar, { 32, 70, 70, 150, 154, 40, 58 }, 21);
    const int total = 32 + 70 + 70 + 150 + 154 + 40 + 58 + 6 * 22;

    auto visible = [&bar] {
        int n = 0;
        for (auto* s : bar.getSections())
            n += s->isVisible() ? 1 : 0;
        return n;
    };
    bar.setSize (total + 1, 32);
    EXPECT_EQ (visible(), 13);
    bar.setSize (total, 32); // the last ends exactly at the edge
    EXPECT_EQ (visible(), 12);
    EXPECT_FALSE (bar.getSections().getLast()->isVisible());
    bar.setSize (40, 32); // the first fits; the spacer after it would end at 54
    EXPECT_EQ (visible(), 1);
    EXPECT_TRUE (bar.getSections()[0]->isVisible());

    // Sections keep their sizes: nothing is squeezed.
    EXPECT_EQ (bar.getSections()[6]->getBounds(), juce::Rectangle<int> (32 + 70 + 70 + 3 * 22, 5, 150, 21));
}

TEST (MenuBar, SectionsAreCentredByAnArithmeticHalving)
{
    MenuBar bar;
    bar.addSection (new FixedSection ("Tall", 32, 32));
    bar.addSection (new FixedSection ("Short", 150, 21));
    bar.setSize (500, 32);
    EXPECT_EQ (bar.getSections()[0]->getY(), 0);
    EXPECT_EQ (bar.getSections()[1]->getY(), 1); // the spacer, 30 high
    EXPECT_EQ (bar.getSections()[2]->getY(), 5); // (32 - 21) >> 1
    bar.setSize (500, 20);
    EXPECT_EQ (bar.getSections()[0]->getY(), -6); // (20 - 32) >> 1 rounds down
}

TEST (MenuBar, SpacerIsOneLineInItsMiddle)
{
    SubSectionSpacer spacer;
    spacer.setSize (22, 30);
    const auto image = renderComponent (spacer);
    EXPECT_EQ (paintedBounds (image), juce::Rectangle<int> (11, 0, 1, 30));
    EXPECT_TRUE (coloursNear (pixelAt (image, 11, 15), kelvane::style::spacerColour, 1)); // alpha 0x99 kept
    spacer.setSize (22, 0);
    const auto empty = paintImage (22, 4, [&] (juce::Graphics& g) { spacer.paint (g); });
    EXPECT_TRUE (isClear (empty, { 0, 0, 22, 4 }));
}

struct MainMenuBar : ShellFixture
{
};

TEST_F (MainMenuBar, HoldsTheSectionsInTheirOrderAtTheirSizes)
{
    juce::StringArray names;
    for (auto* s : peer->menuBar.getSections())
        if (s->getSectionName() != SubSectionSpacer::name)
            names.add (s->getSectionName());
    EXPECT_EQ (names, juce::StringArray ({ "AddFileSection", "ProcessingSection", "ToolSection", "SortListSection", "MeasurandSection", "UnitSection", "InOutSection" }));
    EXPECT_EQ (peer->menuBar.getSections().size(), 13);

    auto size = [&] (const char* name) {
        auto* s = peer->menuBar.findSection (name);
        return s != nullptr ? juce::Point<float> (s->getPreferredWidth(), s->getPreferredHeight()) : juce::Point<float>();
    };
    EXPECT_EQ (size ("AddFileSection"), juce::Point<float> (32, 32));
    EXPECT_EQ (size ("ToolSection"), juce::Point<float> (70, 32));
    EXPECT_EQ (size ("SortListSection"), juce::Point<float> (150, 21));
    EXPECT_EQ (size ("MeasurandSection"), juce::Point<float> (154, 21));
    EXPECT_EQ (size ("InOutSection"), juce::Point<float> (58, 21));
    EXPECT_EQ (size ("UnitSection").y, 22.0f);
    EXPECT_EQ (size ("ProcessingSection").y, 32.0f);
    EXPECT_GT (size ("ProcessingSection").x, 38.0f);

    // Every section is shown in a window of the usual width.
    for (auto* s : peer->menuBar.getSections())
        EXPECT_TRUE (s->isVisible()) << s->getSectionName();
}
