// The profile file choosers of the "Scan & Normalize" page as the user meets them (label
// "window": run under Xvfb): the framework's own browser opens modally with its title, and
// cancelling it ends the command without a trace.
#include "preferences/ProcessingPage.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <cstdlib>
#include <functional>

using namespace prefstest;
using namespace kelvane::test;

namespace
{
juce::TextButton* findButton (juce::Component& root, const juce::String& text)
{
    if (auto* b = dynamic_cast<juce::TextButton*> (&root); b != nullptr && b->getButtonText() == text)
        return b;
    for (auto* child : root.getChildren())
        if (auto* found = findButton (*child, text))
            return found;
    return nullptr;
}

struct ProfileChooser : PreferencesFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
        PreferencesFixture::SetUp();
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessages();
        page.reset();
        PreferencesFixture::TearDown();
    }

    std::unique_ptr<ProcessingPage> page;
};
} // namespace

TEST_F (ProfileChooser, ImportAndExportOpenTheFrameworksBrowserAndCancelEndsThem)
{
    // A user profile, so that "Export" is available.
    auto copy = ProcessingProfile::createCopy (*core().getDSPSettings().getProfileAt (0), "Mine");
    ASSERT_TRUE (core().getDSPSettings().addProfile (copy, false, false));
    core().getDSPSettings().setCurrentProfileName ("Mine");
    page = std::make_unique<ProcessingPage> (engine->getCoreView(), host); // with the real chooser
    page->setBounds (0, 0, 600, 310);
    const int profilesBefore = core().getDSPSettings().getNumProfiles();

    for (auto* button : { &page->getImportButton(), &page->getExportButton() })
    {
        const juce::String expectedTitle = button == &page->getImportButton() ? "Open..." : "Save as...";
        ModalDriver driver ({ [&] (juce::Component& modal) {
            auto* box = dynamic_cast<juce::FileChooserDialogBox*> (&modal);
            ASSERT_NE (box, nullptr) << "not the framework's own browser";
            EXPECT_EQ (box->getName(), expectedTitle);
            EXPECT_TRUE (box->isOnDesktop());
            auto* cancel = findButton (*box, "Cancel");
            ASSERT_NE (cancel, nullptr);
            click (*cancel);
        } });
        button->triggerClick();
        ASSERT_TRUE (button->isEnabled());
        ASSERT_TRUE (runUntil ([&] { return driver.getStepsRun() == 1 && juce::Component::getCurrentlyModalComponent() == nullptr; }));
        EXPECT_FALSE (driver.hitTimeLimit());
    }

    runMessages (50);
    EXPECT_TRUE (host.shown.empty());
    EXPECT_EQ (core().getDSPSettings().getNumProfiles(), profilesBefore);
    EXPECT_EQ (core().getDSPSettings().getCurrentProfileName(), "Mine");
}

// Without a documents folder the choosers start in the home folder with no file name
// filled in: the framework would take the missing folder for a file and offer its name, and
// "Save" would then write "Documents.kelvaneProfile".
TEST_F (ProfileChooser, WithoutADocumentsFolderTheChoosersStartAtHomeWithNoNameFilledIn)
{
    auto copy = ProcessingProfile::createCopy (*core().getDSPSettings().getProfileAt (0), "Mine");
    ASSERT_TRUE (core().getDSPSettings().addProfile (copy, false, false));
    core().getDSPSettings().setCurrentProfileName ("Mine");
    page = std::make_unique<ProcessingPage> (engine->getCoreView(), host); // with the real chooser
    page->setBounds (0, 0, 600, 310);

    const juce::File home (makeFreshTempDir ("chooser-home"));
    ASSERT_FALSE (home.getChildFile ("Documents").exists());
    struct HomeFolder // the home folder of the test, until the end of the scope
    {
        explicit HomeFolder (const juce::File& f) { ::setenv ("HOME", f.getFullPathName().toRawUTF8(), 1); }
        ~HomeFolder() { ::setenv ("HOME", saved.toRawUTF8(), 1); }
        const juce::String saved { std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "" };
    };
    const HomeFolder homeFolder (home);

    for (auto* button : { &page->getExportButton(), &page->getImportButton() })
    {
        SCOPED_TRACE (button->getButtonText());
        ModalDriver driver ({ [&] (juce::Component& modal) {
            auto* box = dynamic_cast<juce::FileChooserDialogBox*> (&modal);
            ASSERT_NE (box, nullptr);
            juce::FileBrowserComponent* browser = nullptr;
            std::function<void (juce::Component&)> find = [&] (juce::Component& c) {
                if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (&c))
                    browser = b;
                for (auto* child : c.getChildren())
                    find (*child);
            };
            find (*box);
            ASSERT_NE (browser, nullptr);
            EXPECT_EQ (browser->getRoot(), home);
            EXPECT_EQ (browser->getSelectedFile (0), home) << "a file name was filled in";
            EXPECT_FALSE (browser->currentFileIsValid());
            auto* cancel = findButton (*box, "Cancel");
            ASSERT_NE (cancel, nullptr);
            click (*cancel);
        } });
        button->triggerClick();
        ASSERT_TRUE (runUntil ([&] { return driver.getStepsRun() == 1 && juce::Component::getCurrentlyModalComponent() == nullptr; }));
        EXPECT_FALSE (driver.hitTimeLimit());
    }

    EXPECT_FALSE (home.getChildFile ("Documents.kelvaneProfile").exists());
    EXPECT_EQ (home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
