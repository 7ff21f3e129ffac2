// The tools section in the assembled main component: its two buttons, the preferences
// reached through the administrator lock, a new About panel per click, and the lock as the
// "AccessManager" module inside "Peer", deleted with the main component.
#include "widgets/AboutPanel.h"
#include "widgets/AccessManager.h"
#include "widgets/ApplicationDialogs.h"
#include "shell/ToolsSection.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/shell/ShellFixture.h"

using namespace kelvane::test;

namespace
{
// Built with the preferences' access id and title, it counts each run of its guarded action, so a
// test can see whether a click on the settings button reached the action; the test first checks
// through findAccessObject whether this object is the one found for that id.
struct CountingObject : AccessManager::AccessObject
{
    CountingObject()
        : AccessObject (ToolsSection::preferencesAccessId, "Access Preference Panel")
    {}
    void runGuardedAction() override { ++runs; }
    int runs = 0;
};

struct Tools : ShellFixture
{
    // Looks the tools section up in the menu bar by ToolsSection::name and casts it to
    // ToolsSection.
    ToolsSection& section()
    {
        auto* s = dynamic_cast<ToolsSection*> (peer->menuBar.findSection (ToolsSection::name));
        EXPECT_NE (s, nullptr);
        return *s;
    }

    // Gives the overlay's current content as T, but only while the overlay is showing; it is null
    // when nothing is current, the overlay is hidden or the content has another type.
    template <typename T>
    T* shown() const
    {
        auto* c = peer->overlay.getCurrent();
        return c != nullptr && peer->overlay.isShowingOverlay() ? dynamic_cast<T*> (c->getContent()) : nullptr;
    }

    // Starts the lock's password routine and answers the two administrator dialogs it shows, each
    // with the same text and result 1, then waits for the routine's callback to set done.
    void setPassword (const juce::String& password)
    {
        auto* lock = AccessManager::getInstance();
        bool done = false;
        lock->enterPasswordRoutine ([&] (bool) { done = true; });
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_TRUE (runUntil ([&] { return shown<kelvane::AdministratorDialog>() != nullptr; }));
            answer (password, 1);
            // Pumping after each answer lets the routine put up its next dialog before the loop
            // waits for it again.
            pump();
        }
        ASSERT_TRUE (runUntil ([&] { return done; }, 10000));
    }

    // Types the text into the shown administrator dialog and clicks the button whose component ID
    // is the decimal text of result, so result 1 matches ID "1"; if no ID matches, nothing is
    // clicked.
    void answer (const juce::String& text, int result)
    {
        auto* d = shown<kelvane::AdministratorDialog>();
        ASSERT_NE (d, nullptr);
        d->getTextEditor().setText (text, true);
        for (auto* b : d->getButtons())
            if (b->getComponentID() == juce::String (result))
                return d->buttonClicked (b);
    }
};
} // namespace

TEST_F (Tools, TwoImageButtonsWithTheirTooltipsSideBySide)
{
    auto& s = section();
    // The width is the two 32-pixel buttons plus a 6-pixel gap: 32 + 6 + 32 = 70, which is also
    // why the info button starts at x 38.
    EXPECT_EQ (s.getPreferredWidth(), 70.0f);
    EXPECT_EQ (s.getPreferredHeight(), 32.0f);
    EXPECT_EQ (s.getSettingsButton().getName(), "Preference");
    EXPECT_EQ (s.getInfoButton().getName(), "Help");
    EXPECT_EQ (s.getSettingsButton().getBounds(), juce::Rectangle<int> (0, 0, 32, 32));
    EXPECT_EQ (s.getInfoButton().getBounds(), juce::Rectangle<int> (38, 0, 32, 32));

    // The tooltips are checked in both toggle states to show that the state does not change them.
    for (bool on : { false, true })
    {
        s.getSettingsButton().setToggleState (on, juce::dontSendNotification);
        s.getInfoButton().setToggleState (on, juce::dontSendNotification);
        EXPECT_EQ (s.getSettingsButton().getTooltip(), "click here to configure and change settings");
        EXPECT_EQ (s.getInfoButton().getTooltip(), "click here to get more information");
    }
    s.getSettingsButton().setToggleState (false, juce::dontSendNotification);
    s.getInfoButton().setToggleState (false, juce::dontSendNotification);
    EXPECT_FALSE (s.getSettingsButton().getClickingTogglesState());
    EXPECT_FALSE (s.getInfoButton().getClickingTogglesState());
}

TEST_F (Tools, TheSettingsButtonRunsThePreferencesAtOnceOrAfterThePassword)
{
    CountingObject stub;
    // Another object of the id (the preferences' own) may hold it; then only the prompt is seen.
    const bool ours = AccessManager::findAccessObject (ToolsSection::preferencesAccessId) == &stub;

    click (section().getSettingsButton());
    EXPECT_EQ (shown<kelvane::AdministratorDialog>(), nullptr) << "no prompt with the mode off";
    if (ours)
    {
        EXPECT_EQ (stub.runs, 1);
    }

    // The password is set before admin mode is turned on; with the mode on, the next click must
    // show the prompt instead of running the action.
    setPassword ("Admin");
    AccessManager::getInstance()->setAdminModeEnabled (true);
    click (section().getSettingsButton());
    auto* prompt = shown<kelvane::AdministratorDialog>();
    ASSERT_NE (prompt, nullptr) << "the password comes first";
    EXPECT_EQ (prompt->getPrompt().getText(), "These action needs privileges!\nPlease enter password.\n\n");

    if (! ours)
        return;

    // The count is still 1 here because the prompt is open and the action waits for the password.
    EXPECT_EQ (stub.runs, 1);
    answer ("Admin", 1);
    EXPECT_TRUE (runUntil ([&] { return stub.runs == 2; }, 10000));
}

TEST_F (Tools, EachClickOnInformationShowsANewAboutPanel)
{
    click (section().getInfoButton());
    auto* first = shown<kelvane::AboutPanel>();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->manualFile, kelvane::AboutPanel::getInstalledManualFile());
    auto* content = static_cast<OverlayContainer::Content*> (first);
    EXPECT_EQ (content->getLocalBounds(), juce::Rectangle<int> (0, 0, 300, 300));
    EXPECT_EQ (content->getBounds().getCentre(), peer->getLocalBounds().getCentre());
    EXPECT_EQ (&first->quorix::Panel::getLookAndFeel(), &section().getLookAndFeel());
    // The safe pointer becomes null once the first panel is deleted, and the test waits for that
    // because it may not happen at the moment the second panel appears.
    const juce::Component::SafePointer<juce::Component> safeFirst (content);

    click (section().getInfoButton());
    auto* second = shown<kelvane::AboutPanel>();
    ASSERT_NE (second, nullptr);
    EXPECT_NE (static_cast<OverlayContainer::Content*> (second), safeFirst.getComponent());
    EXPECT_TRUE (runUntil ([&] { return safeFirst == nullptr; }));

    // Its close button takes it off the main component.
    click (second->closeButton);
    EXPECT_FALSE (peer->overlay.isShowingOverlay());
}

TEST_F (Tools, TheLockIsAModuleOfThePeerAndGoesWithIt)
{
    auto* lock = AccessManager::getInstanceWithoutCreating();
    ASSERT_NE (lock, nullptr);
    // The peer's modules are in the order the checks require: the table model first, then the
    // lock.
    const auto& modules = static_cast<InternalStateModul&> (*peer).getChildren();
    ASSERT_EQ (modules.size(), 2);
    EXPECT_EQ (modules[0], &peer->tableModel);
    EXPECT_EQ (modules[1], lock);
    EXPECT_EQ (lock->getName(), "AccessManager");

    juce::XmlElement tree ("Peer");
    static_cast<InternalStateModul&> (*peer).storeStateRecursive (tree);
    auto* element = tree.getChildByName ("AccessManager");
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (tree.getChildElement (0)->getTagName(), "TableModel");
    // The recovery password is stored as an Argon2id hash string, not as the text that was typed.
    EXPECT_TRUE (element->getStringAttribute ("recoveryPassword").startsWith ("$argon2id$"));
    EXPECT_EQ (element->getStringAttribute ("adminModeEnabled"), "0");

    // Deleting the main component must also delete the lock, so no instance is left afterwards.
    peer.reset();
    EXPECT_EQ (AccessManager::getInstanceWithoutCreating(), nullptr);
}
