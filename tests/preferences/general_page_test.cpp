// The page "General" over a real core and the real administrator lock: the worker combo box,
// the worker limit, and switching the lock on, which asks for a password at once. The lock's
// dialogs go to an overlay host of a component that is not on screen.
#include "widgets/AccessManager.h"
#include "style/StyleConstants.h"
#include "preferences/GeneralPage.h"
#include "tests/widgets/LockPromptDriving.h"
#include "tests/preferences/PreferencesTestSupport.h"

using namespace prefstest;
using namespace kelvane::test;

namespace
{
// Combines the preferences fixture with the lock-prompt driver. The driver uses an OverlayHost
// over a component that is not on screen, and the lock's prompts are routed there instead of to
// the RecordingHost.
struct GeneralPageTest : PreferencesFixture, LockPromptDriving
{
    GeneralPageTest()
        : LockPromptDriving (overlays)
    {}

    void SetUp() override
    {
        PreferencesFixture::SetUp();
        overlayOwner.setSize (800, 600);
        // The lock is a process-wide instance; TearDown deletes it, so each test starts from a
        // lock that getInstance() creates afresh.
        lock = AccessManager::getInstance();
        ASSERT_NE (lock, nullptr);
        lock->setShowOverlayFunction ([this] (std::unique_ptr<OverlayContainer::Content> c) { overlays.show (std::move (c)); });
        // Shortened to 1 ms so that the tests do not sit through the lock's first retry delay.
        lock->setFirstRetryDelayMs (1);
    }

    void TearDown() override
    {
        // The panel and engine go first. Then the lock is deleted, and the overlays are closed and
        // flushed so that no prompt content outlives the test.
        PreferencesFixture::TearDown();
        AccessManager::deleteInstance();
        overlays.close();
        overlays.flushPending();
    }

    GeneralPage& page()
    {
        // Like the page of the files test, it opens a panel on first use.
        if (panel == nullptr)
            openPanel();
        auto* p = dynamic_cast<GeneralPage*> (panel->getTabbedComponent().getPage (CustomPreferencesPanel::generalPageTitle));
        EXPECT_NE (p, nullptr);
        return *p;
    }

    void settle() { LockPromptDriving::settle (*lock); }

    // Stores a password through the driver and settles the lock, then closes any overlay it left,
    // so the test starts with nothing shown.
    void setPasswordDirectly (const juce::String& password)
    {
        setPassword (*lock, password);
        settle();
        overlays.close();
    }

    juce::Component overlayOwner;
    OverlayHost overlays { overlayOwner };
    AccessManager* lock = nullptr;
};

// Each item becomes "text=id", so texts and ids are checked in one comparison.
juce::StringArray itemTexts (juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i) + "=" + juce::String (box.getItemId (i)));
    return texts;
}
} // namespace

TEST_F (GeneralPageTest, OffersOneWorkerPerLogicalProcessorAndStoresTheChoice)
{
    // Eight logical processors give a list of eight choices.
    core().setNumLogicalProcessorsForTesting (8);
    core().setNumParallelWorkers (3);
    auto& p = openPanel();
    auto& page = this->page();

    EXPECT_EQ (itemTexts (page.numCpuCoresComboBox), juce::StringArray ({ "1=1", "2=2", "3=3", "4=4", "5=5", "6=6", "7=7", "8=8" }));
    EXPECT_EQ (page.numCpuCoresComboBox.getText(), "3");
    EXPECT_FALSE (page.cpuLimitCheckBox.getToggleState());
    EXPECT_TRUE (page.numCpuCoresComboBox.isEnabled()); // whatever the limit switch shows

    // Index 5 is the sixth item, whose id and pending value are 6.
    page.numCpuCoresComboBox.setSelectedItemIndex (5, juce::sendNotificationSync);
    EXPECT_EQ (page.numCpuCoresValue.getValue(), 6);
    click (page.cpuLimitCheckBox);
    p.refresh();
    // One Apply saves both the count and the limit switch.
    click (p.getApplyButton());
    EXPECT_EQ (core().getNumParallelWorkers(), 6);
    EXPECT_TRUE (core().isNumOfWorkersRestricted());
    EXPECT_FALSE (p.getApplyButton().isEnabled());
}

TEST_F (GeneralPageTest, AWorkerCountOutsideTheListShowsNoSelectionAndIsKept)
{
    core().setNumLogicalProcessorsForTesting (16);
    core().setNumParallelWorkers (12);           // stored on a larger machine
    // Built directly with a list of 8 and no panel, so the stored 12 has no item in the list.
    GeneralPage page (engine->getCoreView(), 8); // a list of 8

    EXPECT_EQ (page.numCpuCoresComboBox.getNumItems(), 8);
    EXPECT_EQ (page.numCpuCoresComboBox.getSelectedId(), 0);
    EXPECT_TRUE (page.numCpuCoresComboBox.getText().isEmpty());
    // The unlisted stored count is not a change in itself.
    EXPECT_FALSE (page.hasChanged());

    page.cpuLimitValue.setValue (true);
    // Saving with only the limit switch changed keeps the stored 12.
    page.save();
    EXPECT_EQ (core().getNumParallelWorkers(), 12);

    // Choosing id 8 replaces it, and the save stores 8.
    page.numCpuCoresComboBox.setSelectedId (8, juce::sendNotificationSync);
    page.save();
    EXPECT_EQ (core().getNumParallelWorkers(), 8);
}

TEST_F (GeneralPageTest, TickingTheLockWithoutPasswordAsksAtOnceAndAMismatchUnticks)
{
    auto& page = this->page();
    EXPECT_EQ (shown(), nullptr); // building the page asks nothing
    click (page.adminModeCheckBox);
    EXPECT_TRUE (page.adminModeValue.getValue());
    EXPECT_EQ (waitForPrompt(), "Please enter new password!");
    answer ("first", 1);
    EXPECT_EQ (waitForPrompt(), "Please enter password again!");
    answer ("second", 1);

    // A mismatch unticks the box and drops the pending value, so Apply has nothing left to do.
    ASSERT_TRUE (runUntil ([&] { return ! page.adminModeCheckBox.getToggleState(); }, 5000));
    EXPECT_FALSE (page.adminModeValue.getValue());
    EXPECT_FALSE (page.hasChanged());
    // This waits for a shown overlay that is not the password dialog, which is the mismatch
    // notice.
    ASSERT_TRUE (runUntil ([&] { return shown() != nullptr && shown<kelvane::AdministratorDialog>() == nullptr; }));
    EXPECT_EQ (titleOf (*shown()), "Passwords did not match!");
    EXPECT_FALSE (lock->hasAdminPassword());
    EXPECT_FALSE (lock->isAdminModeEnabled());
}

TEST_F (GeneralPageTest, ACancelledPasswordRoutineLeavesTheBoxTickedAndApplyStartsItAgain)
{
    auto& p = openPanel();
    auto& page = this->page();
    click (page.adminModeCheckBox);
    waitForPrompt();
    answer ({}, 0); // Cancel
    runMessages (50);
    EXPECT_TRUE (page.adminModeCheckBox.getToggleState());

    p.refresh();
    ASSERT_TRUE (p.getApplyButton().isEnabled());
    // The Cancel prompt is closed so that waitForPrompt sees only the new prompt that Apply
    // starts.
    overlays.close();
    click (p.getApplyButton());
    EXPECT_EQ (waitForPrompt(), "Please enter new password!"); // asked again
    EXPECT_FALSE (lock->isAdminModeEnabled());
    p.refresh();
    // Apply asked again but enabled nothing, so the ticked box stays pending.
    EXPECT_TRUE (p.getApplyButton().isEnabled()); // still pending
}

TEST_F (GeneralPageTest, AConfirmedPasswordIsStoredAtOnceAndAStoredOneLetsApplyLock)
{
    {
        // These references live only in this block, because Cancel destroys their panel; the later
        // ones bind to a new panel.
        auto& p = openPanel();
        auto& page = this->page();
        click (page.adminModeCheckBox);
        waitForPrompt();
        answer ("Secret", 1);
        waitForPrompt();
        answer ("Secret", 1);
        // The lock stores a confirmed password at once, before any Apply.
        ASSERT_TRUE (runUntil ([&] { return lock->hasAdminPassword(); }, 10000));
        settle();
        EXPECT_TRUE (page.adminModeCheckBox.getToggleState());
        click (p.getCancelButton()); // the password stays; the lock stays off
    }
    EXPECT_EQ (panel, nullptr);
    EXPECT_TRUE (lock->hasAdminPassword());
    EXPECT_FALSE (lock->isAdminModeEnabled());

    overlays.close();
    auto& p = openPanel();
    auto& page = this->page();
    click (page.adminModeCheckBox);
    // Messages are run so that any prompt would have had time to appear.
    runMessages (50);
    EXPECT_EQ (shown(), nullptr); // a stored password: nothing asked
    p.refresh();
    click (p.getApplyButton());
    EXPECT_TRUE (lock->isAdminModeEnabled());

    // Unticking and applying turns the lock off and keeps the password.
    click (page.adminModeCheckBox);
    p.refresh();
    click (p.getApplyButton());
    EXPECT_FALSE (lock->isAdminModeEnabled());
    EXPECT_TRUE (lock->hasAdminPassword());
}

TEST_F (GeneralPageTest, AnAnswerArrivingAfterThePanelWentIsIgnored)
{
    auto& page = this->page();
    click (page.adminModeCheckBox);
    waitForPrompt();
    answer ("one", 1);
    waitForPrompt();
    panel.reset(); // a new opening or Cancel while the routine waits
    // The second answer arrives after its panel was destroyed.
    answer ("two", 1);
    settle();
    EXPECT_FALSE (lock->hasAdminPassword());

    // "Enter Password" starts the routine without touching any pending value.
    auto& again = this->page();
    overlays.close();
    click (again.enterPasswordButton);
    EXPECT_EQ (waitForPrompt(), "Please enter new password!");
    EXPECT_FALSE (again.hasChanged());
}

TEST_F (GeneralPageTest, TheRecoveryPasswordButtonAsksForTheCurrentPasswordFirst)
{
    auto& page = this->page();
    click (page.recoveryPasswordButton);
    EXPECT_EQ (waitForPrompt(), "Please enter current password!");
    answer ("tusvek", 1); // the shipped recovery password (README)
    EXPECT_EQ (waitForPrompt(), "Please enter new recovery password!");
    EXPECT_FALSE (page.hasChanged()); // nothing for Apply: the lock stores it at once
}

TEST_F (GeneralPageTest, LaysItsTwoRowsOutInTheMiddleColumn)
{
    setPasswordDirectly ("x"); // (a stored password changes nothing of the layout)
    auto& page = this->page();
    ASSERT_EQ (page.getBounds(), juce::Rectangle<int> (0, 60, 600, 310));
    EXPECT_EQ (page.enterPasswordButton.getX(), 365);
    EXPECT_EQ (page.enterPasswordButton.getWidth(), 100);
    // Zeroing the height compares x, y and width only; sharing the password button's y puts both
    // on one row.
    EXPECT_EQ (page.adminModeCheckBox.getBounds().withHeight (0), juce::Rectangle<int> (135, page.enterPasswordButton.getY(), 230, 0));
    EXPECT_EQ (page.numCpuCoresComboBox.getX(), 395);
    EXPECT_EQ (page.numCpuCoresComboBox.getWidth(), 70);
    EXPECT_EQ (page.cpuLimitCheckBox.getX(), 135);
    EXPECT_EQ (page.cpuLimitCheckBox.getWidth(), 260);
    EXPECT_NEAR (page.numCpuCoresComboBox.getBounds().getCentreY(), 93 + 54, 1);

    // Below the separator, the recovery password button ends with the column.
    EXPECT_EQ (page.recoveryPasswordButton.getRight(), 465);
    EXPECT_GT (page.recoveryPasswordButton.getY(), 204);
    EXPECT_LT (page.recoveryPasswordButton.getBottom(), 310);

    // The separator line at y = 204 of the page.
    const auto image = renderComponent (page);
    EXPECT_TRUE (coloursNear (pixelAt (image, 300, 204), kelvane::style::tabRowColour));
    // The pixel above the line is clear, so the line starts exactly at y 204.
    EXPECT_TRUE (isClear (image, { 300, 203, 1, 1 }));
}
