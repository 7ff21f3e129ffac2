// Importing exchange files in the application's main window as the user does it (label
// "window": run under Xvfb): Ctrl+P, a click on the "Scan & Normalize" tab and on "Import"
// (the file chooser, a modal browser of its own, answers from a script), and a click on the
// answer's "OK". A file whose profile no run could use is refused with a dialog that says
// what it lacks, whole inside the dialog, and the profile list stays as it was; a sound file
// becomes the current profile.
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "core/settings/ProfileExchangeFile.h"
#include "preferences/ProcessingPage.h"
#include "style/PanelDrawing.h"
#include "tests/core/CraftedProfiles.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <deque>

using namespace prefstest;
using namespace kelvane::test;

namespace
{
struct ProfileImportWindow : PreferencesFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
        PreferencesFixture::SetUp();

        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->initialise();
        window = std::make_unique<KelvaneWindow> (nullptr);
        auto ownedPeer = std::make_unique<Peer> (*window, &engine->getCoreView());
        ownedPeer->createTable();
        engine->addInterfaceModule (*ownedPeer);
        peer = ownedPeer.get();
        window->setContentOwned (ownedPeer.release(), false);
        window->applyMinimumSize();
        window->setBounds (100, 80, 800, 600);
        window->setVisible (true);
        engine->restore();
        ASSERT_TRUE (runUntil ([&] { return peer->isShowing(); }));
        runMessages (50);
    }

    void TearDown() override
    {
        if (engine != nullptr)
            engine->shutdown ([&] { window.reset(); });
        window.reset();
        engine.reset();
        PreferencesFixture::TearDown();
    }

    void clickOn (juce::Component& c)
    {
        clickAt (*peer, peer->getLocalPoint (&c, c.getLocalBounds().getCentre()));
        runMessages (30);
    }

    /** The "Scan & Normalize" page, opened with Ctrl+P and a click on its tab. */
    ProcessingPage& processingPage()
    {
        if (peer->preferencesPanel == nullptr)
        {
            pressKey (*peer, juce::KeyPress ('p', juce::ModifierKeys::commandModifier, 0));
            runMessages (30);
        }
        auto* opened = dynamic_cast<CustomPreferencesPanel*> (peer->preferencesPanel.get());
        EXPECT_NE (opened, nullptr) << "Ctrl+P opened no panel";
        auto& tabs = opened->getTabbedComponent();
        clickOn (*tabs.getTabButton (1));
        auto* page = dynamic_cast<ProcessingPage*> (tabs.getPage (1));
        EXPECT_NE (page, nullptr);
        EXPECT_TRUE (runUntil ([page] { return page->isShowing() && page->getImportButton().isShowing(); }));
        page->setFileChooser ([this] (const juce::String&, int, const juce::File&) {
            if (choices.empty())
                return juce::File();
            auto f = choices.front();
            choices.pop_front();
            return f;
        });
        return *page;
    }

    /** A click on "Import", the file chosen, and its reading done. */
    void importByHand (ProcessingPage& page, const juce::File& file)
    {
        choices.push_back (file);
        clickOn (page.getImportButton());
        ASSERT_TRUE (runUntil ([this] { return choices.empty(); })) << "the click started no import";
        ASSERT_TRUE (settleDiskCalls());
        runMessages (30);
    }

    kelvane::Dialog* shownDialog() const
    {
        auto* current = peer->overlay.getCurrent();
        return current != nullptr && peer->overlay.isShowingOverlay() ? dynamic_cast<kelvane::Dialog*> (current->getContent()) : nullptr;
    }

    juce::StringArray profileNames()
    {
        juce::StringArray names;
        auto& dsp = core().getDSPSettings();
        for (int i = 0; i < dsp.getNumProfiles(); ++i)
            names.add (dsp.getProfileAt (i)->name);
        return names;
    }

    std::deque<juce::File> choices;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
};
} // namespace

TEST_F (ProfileImportWindow, AProfileNoRunCouldUseIsRefusedSayingWhatItLacksAndASoundOneIsTakenIn)
{
    const auto cases = crafted::cases();
    const auto& twoValues = *std::find_if (cases.begin(), cases.end(), [] (auto& c) { return c.what == "two values"; });
    const auto& complete = *std::find_if (cases.begin(), cases.end(), [] (auto& c) { return c.what == "complete"; });
    const auto two = dir.getChildFile ("Two.kelvaneProfile"), sound = dir.getChildFile ("Sound.kelvaneProfile");
    ASSERT_TRUE (kelvane::test::fileSystemGuard::asSetUp ("the exchange file the test offers to the chooser", [&] { return writeProfileFile (*crafted::make (twoValues, "Two"), two); }));
    ASSERT_TRUE (kelvane::test::fileSystemGuard::asSetUp ("the exchange file the test offers to the chooser", [&] { return writeProfileFile (*crafted::make (complete, "Sound"), sound); }));

    auto& page = processingPage();
    const auto before = profileNames();
    const auto currentBefore = core().getDSPSettings().getCurrentProfileName();

    importByHand (page, two);
    auto* refusal = shownDialog();
    ASSERT_NE (refusal, nullptr) << "no dialog after the refused import";
    EXPECT_EQ (titleOf (*refusal), "Import preset");
    EXPECT_EQ (messageOf (*refusal), "Could not import preset.\nThe profile " + twoValues.whyNot + ".");
    EXPECT_EQ (refusal->getKind(), 2);
    EXPECT_EQ (profileNames(), before);
    EXPECT_EQ (core().getDSPSettings().getCurrentProfileName(), currentBefore);

    // The whole message stands between the title and the button, as it is drawn.
    {
        auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&refusal->getLookAndFeel());
        ASSERT_NE (lf, nullptr);
        const auto icon = lf->getDialogIcon (refusal->getKind());
        juce::TextLayout title;
        title.createLayout (refusal->getTitle(), (float) juce::jmax (refusal->getWidth() - 40 - (icon.getWidth() + 1) / 2 - 10, 0), 1.0e7f);
        const auto titleArea = kelvane::panelDrawing::placeDialogTitle (icon.getWidth(), icon.getHeight(), title.getHeight(),
                                                                        refusal->getWidth(), refusal->getHeight())
                                   .titleArea;
        const auto& message = refusal->getMessageLayout();
        ASSERT_FALSE (refusal->getButtons().isEmpty());
        EXPECT_GT (message.getNumLines(), 1);
        EXPECT_LE (titleArea.getBottom() + message.getHeight(), (float) refusal->getButtons()[0]->getY())
            << "the message runs under the button: " << message.getHeight() << " high in a dialog " << refusal->getHeight() << " high";
    }

    clickOn (*refusal->getButtons()[0]); // its "OK"
    ASSERT_TRUE (runUntil ([&] { return shownDialog() == nullptr; }));
    ASSERT_NE (peer->preferencesPanel, nullptr);

    // The sound file is taken in under its file's name and becomes current.
    importByHand (page, sound);
    EXPECT_EQ (shownDialog(), nullptr);
    auto expected = before;
    expected.add ("Sound");
    EXPECT_EQ (profileNames(), expected);
    EXPECT_EQ (core().getDSPSettings().getCurrentProfileName(), "Sound");
    EXPECT_EQ (page.getProfilesComboBox().getText(), "Sound");
}
