// The main content component: header layout, header strip, overlays (centred, never shrunk,
// replaced without callbacks, also from inside their own callback), the preferences panel's
// place, findPeer, the state module and the commands it lists.
#include "widgets/ApplicationDialogs.h"
#include "style/StyleConstants.h"
#include "tests/shell/ShellFixture.h"

using namespace kelvane::test;

namespace
{
/** An overlay content that wants a fixed area and records its life. */
struct SizedContent : OverlayContainer::Content
{
    SizedContent (juce::Rectangle<int> wanted, int* deletions = nullptr)
        : area (wanted)
        , deleted (deletions)
    {}
    ~SizedContent() override
    {
        if (deleted != nullptr)
            ++*deleted;
    }
    juce::Rectangle<int> getContentBounds() override { return area; }

    juce::Rectangle<int> area;
    int* deleted;
};

struct PeerTest : ShellFixture
{
    juce::Rectangle<int> boundsOf (juce::Component& c) { return c.getBounds(); }
};
} // namespace

TEST_F (PeerTest, HeaderLayoutFollowsTheLogoAndTheWidth)
{
    EXPECT_EQ (peer->titleLogo.getLogoSize(), juce::Rectangle<int> (0, 0, 174, 54));

    struct Case
    {
        int w, h;
        juce::Rectangle<int> switcher, menu;
    };
    const Case cases[] = {
        { 1340, 777, { 1146, 4, 174, 54 }, { 20, 4, 1126, 54 } }, // w >= 214, h >= 102: header 62
        { 214, 102, { 20, 4, 174, 54 }, { 20, 4, 0, 54 } },
        { 40, 300, { 20, 4, 0, 54 }, { 20, 4, 0, 54 } },      // 40 wide or less: nothing left
        { 100, 300, { 20, 4, 60, 54 }, { 20, 4, 0, 54 } },    // a logo wider than the room
        { 600, 30, { 406, 4, 174, 22 }, { 20, 4, 386, 22 } }, // lower than the header
        { 600, 6, { 406, 4, 174, 0 }, { 20, 4, 386, 0 } },    // lower than 8
    };
    for (auto& c : cases)
    {
        peer->setSize (c.w, c.h);
        EXPECT_EQ (peer->componentSwitcher.getBounds(), c.switcher) << c.w << " x " << c.h;
        EXPECT_EQ (peer->menuBar.getBounds(), c.menu) << c.w << " x " << c.h;
        // The switcher shows the logo at its full size; the logo button keeps its own size, centred.
        EXPECT_EQ (peer->titleLogo.getBounds(), peer->componentSwitcher.getLocalBounds());
        EXPECT_EQ (peer->titleLogo.getLogoButton().getWidth(), 174);
    }
}

TEST_F (PeerTest, PaintsOnlyTheHeaderStrip)
{
    const juce::Colour strip (kelvane::style::headerStripColour);
    // The strip is max(bar, logo) + 8 high, full width; below it nothing is painted. Wide
    // enough for the bar in one row that is the logo's 54 + 8; in a narrower window the
    // bar's rows (two: 32 + 4 + 22) make it higher.
    for (auto [w, stripHeight] : { std::pair { 1200, 62 }, std::pair { 700, 66 } })
    {
        peer->setSize (w, 300);
        EXPECT_EQ (peer->menuBar.getHeight() + 8, juce::jmax (stripHeight, 62)) << w;
        const auto image = paintImage (w, 300, [&] (juce::Graphics& g) { peer->paint (g); });
        EXPECT_TRUE (coloursNear (pixelAt (image, 2, 2), strip)) << w;
        EXPECT_TRUE (coloursNear (pixelAt (image, w - 2, stripHeight - 1), strip)) << w;
        EXPECT_TRUE (isClear (image, { 0, stripHeight, w, 300 - stripHeight })) << w;
        // The tool frame below, with 20 px free above and below it.
        EXPECT_EQ (peer->tableToolFrame.getBounds(), juce::Rectangle<int> (0, stripHeight + 20, w, 300 - stripHeight - 40)) << w;
    }

    // Before the first layout (bar and logo 0 high) the strip is 8 high.
    juce::Component otherWindow;
    Peer fresh (otherWindow, &engine->getCoreView());
    fresh.setBounds (0, 0, 100, 50);
    fresh.menuBar.setSize (0, 0);
    fresh.titleLogo.setSize (0, 0);
    const auto freshImage = paintImage (100, 50, [&] (juce::Graphics& g) { fresh.paint (g); });
    EXPECT_EQ (paintedBounds (freshImage), juce::Rectangle<int> (0, 0, 100, 8));
}

TEST_F (PeerTest, OverlaysAreCentredAtTheirOwnSizeOverTheWholePeer)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> wanted, placed;
    };
    const Case cases[] = {
        { 800, 600, { 0, 0, 450, 150 }, { 175, 225, 450, 150 } },
        { 801, 601, { 0, 0, 450, 150 }, { 175, 225, 450, 150 } }, // halves truncated
        { 800, 200, { 0, 0, 300, 300 }, { 250, -50, 300, 300 } }, // taller than the Peer: not shrunk
        { 800, 600, { 7, 9, 0, 40 }, { 7, 9, 0, 40 } },           // an empty area is taken as it is
    };
    for (auto& c : cases)
    {
        peer->setSize (c.w, c.h);
        peer->showOverlay (std::make_unique<SizedContent> (c.wanted));
        auto* container = peer->overlay.getCurrent();
        ASSERT_NE (container, nullptr);
        EXPECT_EQ (container->getBounds(), peer->getLocalBounds());
        // In front of everything but the tooltip window, which stays on top.
        EXPECT_EQ (peer->getIndexOfChildComponent (container), peer->getNumChildComponents() - 2);
        EXPECT_EQ (peer->getChildComponent (peer->getNumChildComponents() - 1), &peer->tooltipWindow);
        EXPECT_EQ (container->getContent()->getBounds(), c.placed) << c.w << " x " << c.h;
        peer->overlay.flushPending();
    }

    // A dialog asks for at least 450 x 150.
    peer->setSize (800, 600);
    peer->showOverlay (kelvane::Dialog::createOkDialog ({ 0, "Title", "Message" }));
    EXPECT_EQ (peer->overlay.getCurrent()->getContent()->getBounds(), juce::Rectangle<int> (175, 225, 450, 150));

    // The overlay follows the Peer's size.
    peer->setSize (1000, 700);
    EXPECT_EQ (peer->overlay.getCurrent()->getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));

    peer->showOverlay (nullptr); // ignored
    EXPECT_NE (peer->overlay.getCurrent(), nullptr);
}

TEST_F (PeerTest, AReplacedOverlayIsDestroyedWithoutItsCallbacks)
{
    int deletions = 0, results = 0;
    auto first = std::make_unique<kelvane::Dialog> (kelvane::Dialog::Config { 1, "First", "" },
                                                    [&] (int, kelvane::Dialog&) { ++results; });
    first->addButton ("OK", 1);
    auto* firstContent = first.get();
    peer->showOverlay (std::move (first));
    peer->showOverlay (std::make_unique<SizedContent> (juce::Rectangle<int> (0, 0, 100, 100), &deletions));

    // The first left the screen at once and goes once the event has returned.
    EXPECT_EQ (peer->getIndexOfChildComponent (firstContent->getParentComponent()), -1);
    pump();
    EXPECT_EQ (results, 0);

    // Closing takes it off the screen but keeps it until the next one replaces it.
    auto* second = peer->overlay.getCurrent();
    second->getContent()->closeOverlay();
    EXPECT_EQ (second->getParentComponent(), nullptr);
    EXPECT_EQ (peer->overlay.getCurrent(), second);
    EXPECT_EQ (deletions, 0);
    second->getContent()->closeOverlay(); // twice: nothing
    peer->showOverlay (std::make_unique<SizedContent> (juce::Rectangle<int> (0, 0, 10, 10)));
    pump();
    EXPECT_EQ (deletions, 1);
}

TEST_F (PeerTest, ADialogCallbackMayShowTheNextDialogAtOnce)
{
    // The callback replaces the dialog that is running it: that dialog must live on until the
    // click has been handled (the sanitizer build proves it).
    int shown = 0;
    auto dialog = kelvane::Dialog::createYesNoDialog (
        { 1, "Question", "Replace me?" },
        [&] {
            peer->showOverlay (kelvane::Dialog::createOkDialog ({ 0, "Next", "shown from the callback" }));
            ++shown;
        },
        {}, "Yes", "No");
    peer->showOverlay (std::move (dialog));
    auto* yes = dynamic_cast<kelvane::Dialog*> (peer->overlay.getCurrent()->getContent())->getButtons()[1];
    yes->triggerClick();
    pump();
    EXPECT_EQ (shown, 1);
    auto* now = dynamic_cast<kelvane::Dialog*> (peer->overlay.getCurrent()->getContent());
    ASSERT_NE (now, nullptr);
    EXPECT_EQ (now->getTitle().getText(), "Next");
    EXPECT_TRUE (peer->overlay.isShowingOverlay());
}

TEST_F (PeerTest, PreferencesPanelSitsInTheMiddleAndOverlaysInFrontOfIt)
{
    peer->setSize (1000, 700);
    peer->preferencesPanel = std::make_unique<juce::Component>();
    peer->addAndMakeVisible (*peer->preferencesPanel);
    peer->resized();
    EXPECT_EQ (peer->preferencesPanel->getBounds(), juce::Rectangle<int> (200, 125, 600, 450));

    peer->showOverlay (std::make_unique<SizedContent> (juce::Rectangle<int> (0, 0, 450, 150)));
    EXPECT_GT (peer->getIndexOfChildComponent (peer->overlay.getCurrent()),
               peer->getIndexOfChildComponent (peer->preferencesPanel.get()));
    peer->setSize (400, 300); // keeps its size whatever the Peer's
    EXPECT_EQ (peer->preferencesPanel->getBounds(), juce::Rectangle<int> (-100, -75, 600, 450));
}

TEST_F (PeerTest, FindPeerWalksUpFromAComponent)
{
    auto* section = peer->menuBar.getSections().getFirst();
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (Peer::findPeer (section), peer.get());
    EXPECT_EQ (Peer::findPeer (&peer->titleLogo.getLogoButton()), peer.get());
    // Not in a window on the desktop: there is no main window to find.
    EXPECT_EQ (Peer::findPeer (nullptr), nullptr);
    EXPECT_EQ (Peer::findPeer (&window), nullptr);
}

TEST_F (PeerTest, ChildrenAndStateModule)
{
    // The tooltip window (always on top), the menu bar, then the switcher; the table model and
    // the administrator lock are the module's children and the Peer's own element holds
    // nothing else.
    EXPECT_EQ (peer->tooltipWindow.getParentComponent(), peer.get());
    EXPECT_TRUE (peer->tooltipWindow.isAlwaysOnTop());
    EXPECT_EQ (peer->getIndexOfChildComponent (&peer->menuBar), 0);
    EXPECT_EQ (peer->getIndexOfChildComponent (&peer->componentSwitcher), 1);
    auto& modul = static_cast<InternalStateModul&> (*peer);
    ASSERT_EQ (modul.getChildren().size(), 2);
    EXPECT_EQ (modul.getChildren()[0]->getName(), "TableModel");
    EXPECT_EQ (modul.getChildren()[1]->getName(), "AccessManager");
    EXPECT_EQ (modul.getName(), "Peer");
    EXPECT_EQ (peer->getName(), "Peer");

    juce::XmlElement e ("Peer");
    peer->storeStateRecursive (e);
    EXPECT_EQ (e.getNumAttributes(), 0);
    EXPECT_NE (e.getChildByName ("TableModel"), nullptr);
}

TEST_F (PeerTest, CommandsAreListedDescribedAndBoundToTheirKeys)
{
    juce::Array<juce::CommandID> ids;
    peer->getAllCommands (ids);
    EXPECT_EQ (ids, juce::Array<juce::CommandID> ({ 2, 4, 1, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21 }));

    auto info = [&] (int id) {
        juce::ApplicationCommandInfo i (id);
        peer->getCommandInfo (id, i);
        return i;
    };
    EXPECT_EQ (info (1).shortName, "open file(s)");
    EXPECT_EQ (info (1).categoryName, "peer");
    EXPECT_EQ (info (4).description, " remove all selected rows in the table");
    EXPECT_EQ (info (4).defaultKeypresses.size(), 2);
    EXPECT_EQ (info (4).defaultKeypresses[1], juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ (info (10).shortName, "show/hide Max. Momentary");
    EXPECT_EQ (info (10).description, "show/hide Max. Momentary");
    EXPECT_EQ (info (16).defaultKeypresses[0],
               juce::KeyPress ('c', juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (info (5).shortName, "scroll up"); // described, though never listed
    EXPECT_TRUE (info (3).shortName.isEmpty());
    EXPECT_TRUE (info (22).shortName.isEmpty());

    // Registered: the keys reach the commands.
    auto& keys = *peer->commandManager.getKeyMappings();
    EXPECT_EQ (keys.findCommandForKeyPress (juce::KeyPress ('o', juce::ModifierKeys::commandModifier, 0)), 1);
    EXPECT_EQ (keys.findCommandForKeyPress (juce::KeyPress ('5', juce::ModifierKeys::commandModifier, 0)), 13);
    EXPECT_EQ (keys.findCommandForKeyPress (juce::KeyPress (juce::KeyPress::upKey)), 0);

    // The summary report is there outside a run, also while nothing has been scanned: then
    // it says so in a dialog.
    EXPECT_EQ (info (20).flags & juce::ApplicationCommandInfo::isDisabled, 0);
    EXPECT_EQ (info (1).flags, 0);
    EXPECT_TRUE (peer->perform (juce::ApplicationCommandTarget::InvocationInfo (3)));
}
