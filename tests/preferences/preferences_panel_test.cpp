// The preferences panel without a window: its tabs and layout, Apply enabled only while
// something is pending, every page's complaint in one dialog with nothing saved, Cancel and OK,
// and the drawing of the box and the tab row.
#include "style/StyleConstants.h"
#include "preferences/FileReportPage.h"
#include "tests/preferences/PreferencesTestSupport.h"

using namespace prefstest;
using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
struct PreferencesPanel : PreferencesFixture
{
};

/** A page that complains, or not, and counts its saves. */
struct ComplainingPage : CustomPreferencesPanel::SaveAndCancelableComponent
{
    explicit ComplainingPage (juce::String text)
        : complaint (std::move (text))
    {}
    juce::Result validate() override { return complaint.isEmpty() ? juce::Result::ok() : juce::Result::fail (complaint); }
    void save() override { ++saves; }
    bool hasChanged() const override { return changed; }
    juce::String complaint;
    int saves = 0;
    bool changed = true;
};

FileReportPage& fileReportPage (CustomPreferencesPanel& p)
{
    return *dynamic_cast<FileReportPage*> (p.getTabbedComponent().getPage (CustomPreferencesPanel::fileReportPageTitle));
}
} // namespace

TEST_F (PreferencesPanel, HasThreeTabsAndItsLayoutAt600By450)
{
    auto& p = openPanel();
    EXPECT_EQ (p.getBounds(), juce::Rectangle<int> (0, 0, 600, 450));
    EXPECT_EQ (p.getBoxBounds(), juce::Rectangle<int> (0, 0, 600, 450));
    EXPECT_TRUE (p.getWantsKeyboardFocus() || p.isKeyboardFocusContainer());

    auto& tabs = p.getTabbedComponent();
    EXPECT_EQ (tabs.getName(), "TabbedComponent");
    ASSERT_EQ (tabs.getNumPages(), 3);
    const juce::StringArray titles { "General", "Scan & Normalize", "Files & Reports" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (tabs.getPage (i)->getName(), titles[i]);
        EXPECT_EQ (tabs.getTabButton (i)->getButtonText(), titles[i]);
        EXPECT_EQ (tabs.getTabButton (i)->getX(), 12 + 200 * i);
        EXPECT_EQ (tabs.getTabButton (i)->getWidth(), 175);
        EXPECT_EQ (tabs.getEntries()[i], tabs.getPage (i));
    }
    EXPECT_EQ (tabs.getCurrentPage(), tabs.getPage (0));
    EXPECT_TRUE (tabs.getTabButton (0)->getToggleState());

    EXPECT_EQ (tabs.getBounds(), juce::Rectangle<int> (0, 40, 600, 370));
    EXPECT_EQ (tabs.getPage (0)->getBounds(), juce::Rectangle<int> (0, 60, 600, 310));
    const int buttonHeight = lookAndFeel->getDialogButtonHeight (p.getOkButton());
    // A 315-wide row centred in the bottom 40 pixels: Cancel at its left end, OK at its right.
    EXPECT_EQ (p.getCancelButton().getBounds(), juce::Rectangle<int> (142, 410, 100, buttonHeight));
    EXPECT_NEAR (p.getApplyButton().getBounds().getCentreX(), 300, 1);
    EXPECT_EQ (p.getOkButton().getBounds(), juce::Rectangle<int> (357, 410, 100, buttonHeight));

    // The box, the tab row and the page area in their colours; the title in the top strip.
    const auto image = renderComponent (p);
    EXPECT_TRUE (coloursNear (pixelAt (image, 5, 20), style::preferencesBackgroundColour));
    EXPECT_TRUE (coloursNear (pixelAt (image, 5, 45), style::tabRowColour));
    EXPECT_TRUE (coloursNear (pixelAt (image, 5, 300), style::panelGreyColour));
    EXPECT_TRUE (coloursNear (pixelAt (image, 5, 430), style::preferencesBackgroundColour));
    EXPECT_TRUE (isClear (image, { 0, 0, 1, 1 })); // rounded corner
    EXPECT_GT (countPixels (image, { 0, 0, 600, 40 }, [] (juce::Colour c) { return c.getBrightness() > 0.8f; }), 20);
}

TEST_F (PreferencesPanel, TabsAreChosenIgnoringCaseAndKeepPendingValues)
{
    auto& p = openPanel();
    auto& tabs = p.getTabbedComponent();
    auto& files = fileReportPage (p);
    click (files.detectMultiMonoCheckBox);

    click (*tabs.getTabButton (2));
    EXPECT_EQ (tabs.getCurrentPage(), &files);
    EXPECT_TRUE (files.isVisible());
    EXPECT_FALSE (tabs.getPage (0)->isVisible());
    EXPECT_TRUE (tabs.getTabButton (2)->getToggleState());
    EXPECT_FALSE (tabs.getTabButton (0)->getToggleState());

    tabs.showPage ("gENERAL");
    EXPECT_EQ (tabs.getCurrentPage(), tabs.getPage (0));
    EXPECT_FALSE (files.isVisible());
    tabs.showPage ("General"); // the page shown again: still shown
    EXPECT_TRUE (tabs.getPage (0)->isVisible());
    EXPECT_FALSE (files.detectMultiMonoFiles.getValue());
}

TEST_F (PreferencesPanel, ApplyIsEnabledOnlyWhileSomethingIsPending)
{
    const auto settingsFile = engine->getSettings().getSettingsFile();
    auto& p = openPanel();
    EXPECT_FALSE (p.getApplyButton().isEnabled());
    EXPECT_TRUE (p.getOkButton().isEnabled());
    EXPECT_TRUE (p.getCancelButton().isEnabled());

    auto& files = fileReportPage (p);
    click (files.createSummaryReportCheckBox);
    EXPECT_TRUE (runUntil ([&] { return p.getApplyButton().isEnabled(); }, 1000)); // the 100 ms timer

    click (p.getApplyButton());
    EXPECT_TRUE (reports().getCreateSummaryReport());
    EXPECT_FALSE (p.getApplyButton().isEnabled());
    EXPECT_NE (panel, nullptr);

    // Changing it back is a change again; OK with nothing pending closes without writing.
    click (files.createSummaryReportCheckBox);
    p.refresh();
    EXPECT_TRUE (p.getApplyButton().isEnabled());
    click (files.createSummaryReportCheckBox);
    p.refresh();
    EXPECT_FALSE (p.getApplyButton().isEnabled());

    // The file as the settings writer leaves it, before and after.
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000));
    const auto before = settingsFile.getLastModificationTime();
    const auto bytes = settingsFile.loadFileAsString();
    click (p.getOkButton());
    EXPECT_EQ (panel, nullptr);
    EXPECT_EQ (host.closes, 1);
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000));
    EXPECT_EQ (settingsFile.getLastModificationTime(), before);
    EXPECT_EQ (settingsFile.loadFileAsString(), bytes);
}

TEST_F (PreferencesPanel, EveryComplaintGoesIntoOneDialogAndNothingIsSaved)
{
    auto& p = openPanel();
    auto& files = fileReportPage (p);
    click (files.createSummaryReportCheckBox); // a change that validates
    click (files.enableWatchFolderCheckBox);   // and a complaint of the page
    auto* first = new ComplainingPage ("First extra complaint");
    auto* quiet = new ComplainingPage ({});
    auto* second = new ComplainingPage ("Second extra complaint");
    for (auto* page : { first, quiet, second })
        p.getTabbedComponent().addPage ("Extra", std::unique_ptr<CustomPreferencesPanel::SaveAndCancelableComponent> (page));

    p.refresh();
    ASSERT_TRUE (p.getApplyButton().isEnabled()); // the extra pages count as changed
    for (auto* button : { &p.getApplyButton(), &p.getOkButton() })
    {
        host.shown.clear();
        click (*button);
        // The page checks the watch folder on its thread: the button acts on the answer.
        ASSERT_TRUE (runUntil ([&] { return panel == nullptr || ! panel->isWaitingForValidation(); }, 10000));
        ASSERT_NE (panel, nullptr);
        const auto dialogs = host.dialogs();
        ASSERT_EQ (dialogs.size(), 1u);
        EXPECT_EQ (dialogs[0]->getKind(), 1);
        EXPECT_EQ (titleOf (*dialogs[0]), "Edit setting");
        EXPECT_EQ (messageOf (*dialogs[0]), "You need to select an input and output if watch folder is enabled.\n"
                                            "First extra complaint\nSecond extra complaint");
        EXPECT_EQ (dialogs[0]->getButtons().size(), 1);
        EXPECT_FALSE (reports().getCreateSummaryReport());
        EXPECT_EQ (first->saves + quiet->saves + second->saves, 0);
    }

    // Once every page is content, every page is saved.
    click (files.enableWatchFolderCheckBox);
    first->complaint = second->complaint = {};
    click (p.getApplyButton());
    EXPECT_TRUE (reports().getCreateSummaryReport());
    EXPECT_EQ (first->saves + quiet->saves + second->saves, 3);
}

TEST_F (PreferencesPanel, CancelDropsPendingValuesButKeepsWhatApplyWrote)
{
    auto& p = openPanel();
    auto& files = fileReportPage (p);
    click (files.createSummaryReportCheckBox);
    p.refresh();
    click (p.getApplyButton());
    click (files.detectMultiMonoCheckBox);
    click (p.getCancelButton());
    EXPECT_EQ (panel, nullptr);
    EXPECT_TRUE (reports().getCreateSummaryReport());
    EXPECT_TRUE (core().getDetectMultiMonoFiles());

    // A panel opened again starts from the settings as they are now.
    auto& again = openPanel();
    EXPECT_TRUE (fileReportPage (again).createSummaryReportCheckBox.getToggleState());
    EXPECT_EQ (again.getTabbedComponent().getCurrentPage(), again.getTabbedComponent().getPage (0));
}

TEST_F (PreferencesPanel, WithAnotherLookAndFeelOnlyTheTitleIsDrawnAndNothingLaidOut)
{
    juce::LookAndFeel_V4 plain;
    ScopedDefaultLookAndFeel scoped (plain);
    auto& p = openPanel();
    EXPECT_TRUE (p.getOkButton().getBounds().isEmpty());
    const auto image = renderComponent (p);
    EXPECT_FALSE (isClear (image, { 0, 0, 600, 40 }));
    EXPECT_TRUE (isClear (image, { 0, 45, 600, 405 }));
}

TEST (SaveAndCancelableComponent, ForwardsToEveryEntryInOrderAndAsksEveryEntry)
{
    struct Entry : quorix::SaveAndCancelable
    {
        Entry (std::vector<juce::String>& l, juce::String n, bool c)
            : log (l)
            , name (std::move (n))
            , changed (c)
        {}
        void save() override { log.push_back ("save " + name); }
        void undoLastSave() override { log.push_back ("undo " + name); }
        void discard() override { log.push_back ("discard " + name); }
        bool hasChanged() const override
        {
            log.push_back ("asked " + name);
            return changed;
        }
        std::vector<juce::String>& log;
        juce::String name;
        bool changed;
    };

    std::vector<juce::String> log;
    Entry a (log, "a", false), b (log, "b", true), c (log, "c", false);
    CustomPreferencesPanel::SaveAndCancelableComponent page;
    EXPECT_FALSE (page.hasChanged()); // no entries
    EXPECT_TRUE (page.validate().wasOk());
    for (auto* e : { &a, &b, &a, &c })
        page.addEntry (e);
    page.removeEntry (&a); // every occurrence
    page.addEntry (&a);

    EXPECT_TRUE (page.hasChanged());
    page.save();
    page.discard();
    page.undoLastSave();
    const std::vector<juce::String> expected { "asked b", "asked c", "asked a", "save b", "save c", "save a",
                                               "discard b", "discard c", "discard a", "undo b", "undo c", "undo a" };
    EXPECT_EQ (log, expected); // the first entry answered true, yet every entry was asked
}
