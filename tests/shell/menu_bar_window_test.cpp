// The menu bar in the smallest main window, on a display: every control of every section is
// inside the window and answers a real click (through the X server), however narrow the
// window may be made.
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "shell/SortListSection.h"
#include "tests/shell/ScreenDriving.h"
#include "tests/shell/ShellFixture.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"

#include <map>

using namespace kelvane::test;

namespace
{
struct MenuBarWindowTest : MainWindowOnScreen,
                           juce::Button::Listener
{
    void TearDown() override
    {
        for (auto& [button, count] : clicks)
            if (auto* b = button.getComponent())
                b->removeListener (this);
        MainWindowOnScreen::TearDown();
    }

    static bool run (const juce::StringArray& args) { return screen::run (args); }

    /** A click at the middle of the component through the X server; a list or file chooser
        that it opens (they wait in loops of their own) is noted and closed. */
    bool clickOnScreen (juce::Component& c, bool& openedSomething)
    {
        ModalDriver driver ({ [&] (juce::Component&) {
            openedSomething = true;
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        } });
        const auto p = c.getScreenBounds().getCentre();
        const bool ok = run ({ "xdotool", "mousemove", juce::String (p.x), juce::String (p.y), "click", "1", "mousemove", "2", "2" });
        return ok && flushMessages();
    }

    void buttonClicked (juce::Button* b) override { ++clicks[b]; }

    std::map<juce::Component::SafePointer<juce::Button>, int> clicks;
};
} // namespace

TEST_F (MenuBarWindowTest, AtTheMinimumSizeEveryControlIsInsideTheWindowAndAnswersAClick)
{
    // Files in the list and "Scan & Normalize": every control is enabled ("In" and "Out" too),
    // and a key chosen in the sort list shows its order arrows.
    for (int i = 0; i < 2; ++i)
        core->importFiles (coretest::writeWav (dir.getChildFile ("in/" + juce::String (i) + ".wav"), 0.1), true, false);
    core->setProcessingWithNormalizing (true);
    ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getNumRows() == 2; }));
    peer->tableModel.setSortState (1, true, true, true);
    ASSERT_TRUE (flushMessages());

    window->setSize (KelvaneWindow::minimumWidth, KelvaneWindow::minimumHeight);
    ASSERT_TRUE (flushMessages());
    ASSERT_EQ (window->getWidth(), 650);
    ASSERT_EQ (window->getHeight(), 550);
    const auto windowArea = peer->getScreenBounds();

    // The controls: what each section shows by its own choice (the bar may hide whole sections).
    struct Control
    {
        juce::Component::SafePointer<juce::Component> component;
        juce::String name;
    };
    std::vector<Control> controls;
    for (auto* section : peer->menuBar.getSections())
    {
        if (section->getSectionName() == SubSectionSpacer::name)
            continue;
        for (auto* c : section->getChildren())
            if (c->isVisible() && (dynamic_cast<juce::Button*> (c) != nullptr || dynamic_cast<juce::ComboBox*> (c) != nullptr))
                controls.push_back ({ c, section->getSectionName() + " " + c->getName() + " " + c->getTitle() + juce::String (section->getIndexOfChildComponent (c)) });
    }
    juce::StringArray names;
    for (auto& c : controls)
        names.add (c.name);
    ASSERT_EQ (controls.size(), 15u) << names.joinIntoString (", "); // 1 + 2 + 2 + 2 + 5 + 1 + 2

    // Clicked last: the mode switch (in "Scan" mode "In" and "Out" are disabled), the start
    // button (a run locks the mode switch), the settings and information buttons (they open
    // panels over the window).
    auto rank = [] (const Control& c) {
        return c.name.startsWith ("ProcessingSection ProcessingOption") ? 1
             : c.name == "ProcessingSection  0"                         ? 2
             : c.name.startsWith ("ToolSection")                        ? 3
                                                                        : 0;
    };
    std::stable_sort (controls.begin(), controls.end(), [&] (const Control& a, const Control& b) { return rank (a) < rank (b); });
    for (auto& c : controls)
    {
        SCOPED_TRACE (c.name.toStdString());
        auto* component = c.component.getComponent();
        ASSERT_NE (component, nullptr);
        EXPECT_TRUE (component->isShowing()) << "hidden";
        EXPECT_TRUE (windowArea.contains (component->getScreenBounds())) << component->getScreenBounds().toString() << " is not inside " << windowArea.toString();
        if (! component->isShowing())
            continue;

        bool opened = false;
        if (auto* b = dynamic_cast<juce::Button*> (component))
        {
            b->addListener (this);
            clicks[b];
            ASSERT_TRUE (clickOnScreen (*b, opened));
            EXPECT_EQ (clicks[b], 1) << "the click did not reach it";
        }
        else
        {
            ASSERT_TRUE (clickOnScreen (*component, opened));
            EXPECT_TRUE (opened) << "its list did not open";
        }
    }
}
