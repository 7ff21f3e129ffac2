// The title logo (a button bound to command 18, centred at its own size) and the switcher that
// shows one page at a time and moves on when the shown page hides itself.
#include "shell/TitleLogo.h"
#include "tests/shell/ShellFixture.h"

using namespace kelvane::test;

namespace
{
struct Pages
{
    ComponentSwitcher switcher;
    juce::Component a, b, c;

    Pages()
    {
        switcher.setSize (100, 40);
        for (auto* p : { &a, &b, &c })
            switcher.addChildComponent (p);
    }
    juce::Component* current() const { return switcher.getCurrentComponent(); }
};

struct TitleLogoTest : ShellFixture
{
};
} // namespace

TEST (ComponentSwitcher, ShowsOnePageAtATimeAtItsFullSize)
{
    Pages p;
    p.switcher.switchTo (1);
    EXPECT_EQ (p.current(), &p.b);
    EXPECT_TRUE (p.b.isVisible());
    EXPECT_EQ (p.b.getBounds(), juce::Rectangle<int> (0, 0, 100, 40));
    p.switcher.setSize (80, 30);
    EXPECT_EQ (p.b.getBounds(), juce::Rectangle<int> (0, 0, 80, 30));

    p.switcher.switchTo (7); // no such page: nothing shown, the old one hidden
    EXPECT_EQ (p.current(), nullptr);
    EXPECT_FALSE (p.b.isVisible());
}

TEST (ComponentSwitcher, HidingTheShownPageShowsTheNext)
{
    Pages p;
    p.switcher.switchTo (2);
    p.c.setVisible (false); // after the last comes the first
    EXPECT_EQ (p.current(), &p.a);
    EXPECT_TRUE (p.a.isVisible());

    p.b.setVisible (false); // not the shown page: nothing
    EXPECT_EQ (p.current(), &p.a);
    p.a.setVisible (true); // already visible: nothing
    EXPECT_EQ (p.current(), &p.a);

    // A shown page taken out of the switcher and then hidden: back to page 0.
    p.switcher.removeChildComponent (&p.a);
    p.a.setVisible (false);
    EXPECT_EQ (p.current(), &p.b);
    EXPECT_TRUE (p.b.isVisible());
}

TEST (ComponentSwitcher, OnePageComesBackAtOnceAndDeletedPagesAreForgotten)
{
    ComponentSwitcher switcher;
    auto only = std::make_unique<juce::Component>();
    switcher.addChildComponent (only.get());
    switcher.switchTo (0);
    only->setVisible (false); // (0 + 1) mod 1 = 0
    EXPECT_TRUE (only->isVisible());
    EXPECT_EQ (switcher.getCurrentComponent(), only.get());
    only.reset();
    EXPECT_EQ (switcher.getCurrentComponent(), nullptr);
}

TEST_F (TitleLogoTest, TheLogoIsTheSwitchersPageAndTriggersCommand18)
{
    auto& logo = peer->titleLogo;
    EXPECT_EQ (logo.getName(), "TitleLogo");
    EXPECT_EQ (peer->componentSwitcher.getCurrentComponent(), &logo);
    EXPECT_FALSE (logo.getWantsKeyboardFocus());
    auto& button = logo.getLogoButton();
    EXPECT_EQ (button.getCommandID(), 18);
    EXPECT_TRUE (button.isEnabled());
    EXPECT_TRUE (button.getTooltip().isEmpty()); // no tooltip of its own

    // Centred at 174 x 54, cut off when the logo is smaller.
    logo.setSize (200, 60);
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (13, 3, 174, 54));
    logo.setSize (100, 20);
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (-37, -17, 174, 54));
}
