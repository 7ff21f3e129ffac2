// The About panel without a window: construction, the layout of its four buttons, painting,
// and every button's action with a recording opener and clipboard (the real clipboard is read
// back with xclip in about_panel_window_test.cpp).
#include "widgets/AboutPanel.h"
#include "widgets/ApplicationDialogs.h"
#include "widgets/SystemOpener.h"
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/support/TestSupport.h"
#include "style/DrawableHelpers.h"
#include "style/QrxLookAndFeel.h"
#include "KelvaneVersion.h"

#include <cstdlib>

using namespace kelvane::test;
using kelvane::AboutPanel;
using kelvane::Dialog;
using kelvane::SystemOpener;

namespace
{
// A host of 800x600 for the overlays, and a section whose look and feel the panel must take over.
struct About : AppLookAndFeel
{
    void SetUp() override
    {
        host.setSize (800, 600);
        // Parent of the panel part, as the tools section is.
        section.setSize (70, 32);
    }

    void TearDown() override
    {
        // Clears any clipboard replacement a test installed, so the next test does not inherit it.
        AboutPanel::setClipboard ({});
        // Deletes overlay contents taken off screen, so nothing outlives the fixture's members.
        overlays.flushPending();
    }

    /** A new panel shown over the host; returns it (owned by the overlay). */
    AboutPanel* open()
    {
        // The callback lets the panel put follow-up dialogs into the same host, where they replace
        // the panel itself.
        auto panel = std::make_unique<AboutPanel> (&section, AboutPanel::getInstalledManualFile(), [this] (std::unique_ptr<OverlayContainer::Content> c) { overlays.show (std::move (c)); });
        auto* p = panel.get();
        // The overlay owns the panel; the returned pointer stays valid until another overlay
        // replaces it and pending deletions are flushed.
        overlays.show (std::move (panel));
        return p;
    }

    template <typename T>
    T* shown() const
    {
        auto* c = overlays.getCurrent();
        return c != nullptr && overlays.isShowingOverlay() ? dynamic_cast<T*> (c->getContent()) : nullptr;
    }

    juce::Component host;
    juce::Component section;
    OverlayHost overlays { host };
};

// Dialog buttons carry their result number as component ID. Returns null when no button has that
// result.
juce::TextButton* buttonOf (Dialog& d, int result)
{
    for (auto* b : d.getButtons())
        if (b->getComponentID() == juce::String (result))
            return b;
    return nullptr;
}
} // namespace

TEST_F (About, APanelOfThreeHundredWithItsHeadingVersionAndFourButtons)
{
    auto* panel = open();
    // Centred in the 800x600 host: (800 - 300) / 2 = 250 and (600 - 300) / 2 = 150.
    EXPECT_EQ (panel->OverlayContainer::Content::getBounds(), juce::Rectangle<int> (250, 150, 300, 300));
    // The panel's own bounds are relative to its container, hence the zero origin.
    EXPECT_EQ (panel->quorix::Panel::getBounds(), juce::Rectangle<int> (0, 0, 300, 300));
    EXPECT_EQ (panel->productName, "kelvane");
    EXPECT_EQ (panel->versionText, juce::String (kelvaneReleaseText()));
    EXPECT_EQ (panel->background.getTitleLayout().getWidth(), quorix::createTwoWeightTitle ("About", "kelvane").getWidth());
    // Shares the section's look and feel, given through the parent pointer passed at construction.
    EXPECT_EQ (&panel->quorix::Panel::getLookAndFeel(), &section.getLookAndFeel());

    const juce::Array<juce::Component*> expected { &panel->openUserGuideButton, &panel->visitWebsiteButton,
                                                   &panel->copySystemInfoButton, &panel->closeButton };
    // Child order is also focus and layout order: guide, website, clipboard, close.
    EXPECT_EQ (panel->OverlayContainer::Content::getChildren(), expected);
    const juce::StringArray texts { "Open user guide", "Visit quorix online", "Copy system info to clipboard", "Close" };
    // At 300x300 the buttons sit 30 pixels apart, starting at y 104.
    const int ys[] = { 104, 134, 164, 194 };

    for (int i = 0; i < 4; ++i)
    {
        auto* b = dynamic_cast<juce::TextButton*> (expected[i]);
        EXPECT_EQ (b->getButtonText(), texts[i]);
        EXPECT_EQ (b->findColour (juce::TextButton::textColourOffId), juce::Colour (0xFFCDCDCD));
        EXPECT_EQ (b->getBounds(), juce::Rectangle<int> (30, ys[i], 240, 21));
        EXPECT_TRUE (b->isVisible());
    }
    // The background may not be both visible and parented here.
    EXPECT_FALSE (panel->background.isVisible() && panel->background.getParentComponent() != nullptr);
}

TEST_F (About, ButtonsShareTheBandBelowTheHeading)
{
    struct Case
    {
        int w, h;
        int y[4];
        int width;
    };
    // The table bears out a band from y 90 down to 90 above the bottom, so of height h - 180,
    // split into four equal slots. The buttons sit between 30-pixel margins with width w - 60. For
    // 400x500 the band is 320, the slots 80, the width 340. For 100 the band would be negative, so
    // every slot sits at 90.
    const Case cases[] = {
        { 300, 300, { 104, 134, 164, 194 }, 240 },
        { 300, 180, { 90, 90, 90, 90 }, 240 }, // no band: zero-height slots
        { 300, 100, { 90, 90, 90, 90 }, 240 },
        { 300, 200, { 92, 97, 102, 107 }, 240 }, // band 20, slots of 5
        { 60, 300, { 104, 134, 164, 194 }, 0 },
        { 400, 500, { 129, 209, 289, 369 }, 340 }, // band 320, slots of 80
    };

    // Built without an overlay, so only its own layout is exercised.
    AboutPanel panel (&section, AboutPanel::getInstalledManualFile());
    for (auto& c : cases)
    {
        panel.OverlayContainer::Content::setSize (c.w, c.h);
        // The background always covers the whole content.
        EXPECT_EQ (panel.background.getBounds(), juce::Rectangle<int> (0, 0, c.w, c.h));
        int i = 0;
        for (auto* b : { &panel.openUserGuideButton, &panel.visitWebsiteButton, &panel.copySystemInfoButton, &panel.closeButton })
            EXPECT_EQ (b->getBounds(), juce::Rectangle<int> (30, c.y[i++], c.width, 21)) << c.w << "x" << c.h << " button " << i;
    }
}

TEST_F (About, PaintsThePanelFaceHeadingAndButtons)
{
    auto* panel = open();
    const auto image = renderComponent (static_cast<OverlayContainer::Content&> (*panel));
    saveImageForInspection (image, "about-panel");
    // The point (150, 290) lies below the last button, so it shows the bare panel face.
    EXPECT_TRUE (coloursNear (pixelAt (image, 150, 290), juce::Colour (kelvane::style::panelGreyColour.argb), 8));
    // Heading at the top left, the buttons' skins across the middle.
    EXPECT_GT (countPixels (image, { 30, 20, 200, 20 }, [] (juce::Colour c) { return c.getBrightness() > 0.6f; }), 20);
    EXPECT_FALSE (isClear (image, { 30, 104, 240, 21 }));
    // The version block below the heading (y 75 to 100), the release of this build in it.
    const auto face = pixelAt (image, 150, 290);
    // Counts pixels that differ clearly from the face, proving the version text is drawn.
    EXPECT_GT (countPixels (image, { 30, 75, 240, 25 }, [&] (juce::Colour c) { return ! static_cast<bool> (coloursNear (c, face, 24)); }), 20);
    auto* kit = dynamic_cast<quorix::qrxLookAndFeel*> (&panel->quorix::Panel::getLookAndFeel());
    ASSERT_NE (kit, nullptr);
    EXPECT_TRUE (kit->createVersionText().startsWith (juce::String ("Version: ") + KELVANE_VERSION_STRING));
}

TEST_F (About, CloseTakesThePanelOffButKeepsItUntilTheNextOverlay)
{
    auto* panel = open();
    // Watches the panel's content to see when the overlay really deletes it.
    const juce::Component::SafePointer<juce::Component> safe (static_cast<OverlayContainer::Content*> (panel));
    panel->buttonClicked (&panel->closeButton);
    EXPECT_FALSE (overlays.isShowingOverlay());
    overlays.flushPending();
    // Closing only hides the panel; flushing alone does not delete it.
    EXPECT_NE (safe.getComponent(), nullptr);

    open(); // a second panel replaces the first
    overlays.flushPending();
    // Showing a second panel and flushing finally deletes the first.
    EXPECT_EQ (safe.getComponent(), nullptr);
}

TEST_F (About, TheWebsiteOpensThroughTheOpenerAndAFailureKeepsThePanel)
{
    for (bool opens : { true, false })
    {
        juce::StringArray seen;
        // The recorder takes the open request and reports success or failure as this round's opens
        // says.
        SystemOpener::ScopedReplacement recorder ([&] (const juce::String& t) { seen.add (t); return opens; });
        auto* panel = open();
        panel->buttonClicked (&panel->visitWebsiteButton);
        ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
        EXPECT_EQ (seen, juce::StringArray (AboutPanel::websiteAddress));
        // A successful open closes the panel; a failed one leaves it on screen.
        EXPECT_EQ (overlays.isShowingOverlay(), ! opens);
        EXPECT_EQ (shown<AboutPanel>() != nullptr, ! opens);
    }
}

TEST_F (About, TheGuideIsTheOneInstalledUnderTheProgramsPrefix)
{
    // The installation puts the program in <prefix>/bin and the guide in
    // <prefix>/share/doc/kelvane (tests/e2e/check_install.sh opens it from an installation).
    for (const char* prefix : { "/usr", "/opt/kelvane", "/home/someone/.local", "/tmp/a folder with blanks" })
        EXPECT_EQ (AboutPanel::getManualFileFor (juce::File (prefix).getChildFile ("bin/kelvane")).getFullPathName(),
                   juce::String (prefix) + "/share/doc/kelvane/kelvane Manual.pdf");
    // The installed guide is the one for this running program.
    EXPECT_EQ (AboutPanel::getInstalledManualFile(), AboutPanel::getManualFileFor (juce::File::getSpecialLocation (juce::File::currentExecutableFile)));
}

TEST_F (About, WithoutAManualTheDownloadOfferShowsAndEndsThePanel)
{
    const auto folder = juce::File (makeFreshTempDir ("manual"));
    const auto manual = folder.getChildFile ("kelvane Manual.pdf");
    // Only the file's existence matters; the text just makes a small PDF-like file.
    manual.replaceWithText ("%PDF-1.4");

    struct Case
    {
        bool manualExists, openerOpens;
        bool fallback;
    };
    // The fallback offer appears when the manual is missing or the opener fails. Only an existing
    // manual that opens skips it.
    for (auto c : { Case { false, true, true }, Case { true, false, true }, Case { true, true, false } })
    {
        for (int press : { 1, 0 })
        {
            juce::StringArray seen;
            SystemOpener::ScopedReplacement recorder ([&] (const juce::String& t) { seen.add (t); return c.openerOpens; });
            auto* panel = open();
            // Set after opening and before the click, so each case chooses its own file.
            panel->manualFile = c.manualExists ? manual : folder.getChildFile ("missing.pdf");
            const juce::Component::SafePointer<juce::Component> safe (static_cast<OverlayContainer::Content*> (panel));
            panel->buttonClicked (&panel->openUserGuideButton);
            ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message

            if (! c.fallback)
            {
                EXPECT_EQ (seen, juce::StringArray (manual.getFullPathName()));
                EXPECT_FALSE (overlays.isShowingOverlay());
                // Without the offer there is no second press to try, so the inner loop stops after
                // one round.
                break;
            }

            auto* dialog = shown<Dialog>();
            ASSERT_NE (dialog, nullptr);
            EXPECT_EQ (dialog->getKind(), 2);
            EXPECT_EQ (dialog->getTitle().getText(), "Open user manual");
            EXPECT_EQ (dialog->getMessage().getText(),
                       "Could not open user manual.\nPlease download the manual from our website\n" + juce::String (AboutPanel::websiteAddress) + ".");
            ASSERT_EQ (dialog->getButtons().size(), 2);
            EXPECT_EQ (buttonOf (*dialog, 0)->getButtonText(), "Cancel");
            EXPECT_EQ (buttonOf (*dialog, 1)->getButtonText(), "Open website");
            overlays.flushPending();
            // The offer replaced the About panel, and flushing deleted it.
            EXPECT_EQ (safe.getComponent(), nullptr) << "the About panel ended";

            seen.clear();
            dialog->buttonClicked (buttonOf (*dialog, press));
            ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
            // "Open website" (1) opens the product page under the website address; "Cancel" (0)
            // opens nothing.
            EXPECT_EQ (seen, press == 1 ? juce::StringArray (juce::String (AboutPanel::websiteAddress) + "/products/kelvane") : juce::StringArray());
            EXPECT_FALSE (overlays.isShowingOverlay());
        }
    }
}

TEST_F (About, WithoutTheDesktopOpenerTheUserIsToldWhy)
{
    // No replacement: the real opener, looked up on a PATH that has no xdg-open.
    const auto emptyFolder = juce::File (makeFreshTempDir ("no-opener"));
    // Kept so the real PATH can be restored at the end.
    const juce::String previousPath (std::getenv ("PATH"));
    ::setenv ("PATH", emptyFolder.getFullPathName().toRawUTF8(), 1);
    EXPECT_FALSE (SystemOpener::isOpenerAvailable());

    auto expectMessage = [&] (const juce::String& address) {
        auto* dialog = shown<Dialog>();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getKind(), 2);
        EXPECT_EQ (dialog->getTitle().getText(), "Could not open web page");
        EXPECT_EQ (dialog->getMessage().getText(), "Could not open " + address + ".\n" + SystemOpener::missingOpenerMessage);
        EXPECT_TRUE (dialog->getMessage().getText().contains ("xdg-utils"));
        // The message has one button, and pressing it leaves no overlay.
        dialog->buttonClicked (dialog->getButtons()[0]);
        EXPECT_FALSE (overlays.isShowingOverlay());
    };

    // "Visit quorix online": the message replaces the panel.
    auto* panel = open();
    panel->buttonClicked (&panel->visitWebsiteButton);
    ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
    expectMessage (AboutPanel::websiteAddress);

    // The manual's download offer: "Open website" leads to the same message.
    panel = open();
    panel->manualFile = emptyFolder.getChildFile ("missing.pdf");
    panel->buttonClicked (&panel->openUserGuideButton);
    ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
    auto* offer = shown<Dialog>();
    ASSERT_NE (offer, nullptr);
    offer->buttonClicked (buttonOf (*offer, 1));
    ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
    // Deletes the replaced offer before checking what is shown now.
    overlays.flushPending();
    expectMessage (juce::String (AboutPanel::websiteAddress) + "/products/kelvane");

    // With an opener on PATH that fails, the panel stays open and nothing is shown.
    const auto failing = emptyFolder.getChildFile ("xdg-open");
    // An opener that exists on PATH but always exits with status 4.
    failing.replaceWithText ("#!/bin/sh\nexit 4\n", false, false, "\n");
    failing.setExecutePermission (true);
    EXPECT_TRUE (SystemOpener::isOpenerAvailable());
    panel = open();
    panel->buttonClicked (&panel->visitWebsiteButton);
    ASSERT_TRUE (settleDiskCalls()); // the open runs on a thread and answers by message
    // A failing opener that is present leaves the panel on screen, with no message over it.
    EXPECT_NE (shown<AboutPanel>(), nullptr);

    ::setenv ("PATH", previousPath.toRawUTF8(), 1);
}

TEST_F (About, CopyingPutsTheDocumentOnTheClipboardAndReportsTheReadBack)
{
    struct Case
    {
        const char* name;
        std::function<juce::String (const juce::String&)> readBack;
        int kind;
        const char* message;
    };
    // The read-back is compared ignoring letter case: an uppercase copy counts as success, while
    // an empty or altered one gives the failure message of kind 2.
    const Case cases[] = {
        { "same text", [] (const juce::String& t) { return t; }, 0, "System information was copied to clipboard." },
        { "other case", [] (const juce::String& t) { return t.toUpperCase(); }, 0, "System information was copied to clipboard." },
        { "no owner", [] (const juce::String&) { return juce::String(); }, 2, "System information could not be copied to clipboard." },
        { "changed", [] (const juce::String& t) { return t + " "; }, 2, "System information could not be copied to clipboard." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String copied;
        // The replacement clipboard's writer keeps the copied text, and its reader returns the
        // case's view of it.
        AboutPanel::setClipboard ({ [&] (const juce::String& t) { copied = t; }, [&] { return c.readBack (copied); } });
        auto* panel = open();
        // The ampersand checks that the product name is escaped as XML.
        panel->productName = "k&v";
        const juce::Component::SafePointer<juce::Component> safe (static_cast<OverlayContainer::Content*> (panel));
        panel->buttonClicked (&panel->copySystemInfoButton);

        auto xml = juce::parseXML (copied);
        ASSERT_NE (xml, nullptr) << copied;
        EXPECT_EQ (xml->getTagName(), "SystemInfo");
        const juce::StringArray order { "JuceVersion", "OSType", "OSBuild", "CPUVendor", "NumCPUs", "CPUSpeed",
                                        "ProductBuild", "ProductName", "ProductVersion", "ProductWrapper" };
        // Exactly these attributes, in this order.
        ASSERT_EQ (xml->getNumAttributes(), order.size());
        for (int i = 0; i < order.size(); ++i)
            EXPECT_EQ (xml->getAttributeName (i), order[i]);
        EXPECT_EQ (xml->getStringAttribute ("JuceVersion"), juce::SystemStats::getJUCEVersion());
        EXPECT_TRUE (xml->getStringAttribute ("JuceVersion").startsWith ("JUCE v7."));
        EXPECT_EQ (xml->getStringAttribute ("OSType"), "Linux");
        EXPECT_TRUE (copied.contains ("ProductName=\"k&amp;v\""));
        EXPECT_EQ (xml->getStringAttribute ("ProductVersion"), juce::String (kelvaneReleaseText()));

        auto* dialog = shown<Dialog>();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getKind(), c.kind);
        EXPECT_EQ (dialog->getTitle().getText(), "Copy system information");
        EXPECT_EQ (dialog->getMessage().getText(), c.message);
        ASSERT_EQ (dialog->getButtons().size(), 1);
        EXPECT_EQ (dialog->getButtons()[0]->getButtonText(), "OK");
        overlays.flushPending();
        // The result dialog replaced the About panel, and flushing deleted it.
        EXPECT_EQ (safe.getComponent(), nullptr) << "the About panel ended";
        dialog->buttonClicked (dialog->getButtons()[0]);
        // After the dialog closes, the panel does not come back.
        EXPECT_FALSE (overlays.isShowingOverlay()) << "no About panel after the dialog";
    }
}

// Runs only where no display answers; the copy then fails with a dialog of kind 2.
TEST_F (About, WithoutADisplayTheCopyFailsPlainly)
{
    // Headless tests run with DISPLAY unset, but the framework still tries ":0".
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        GTEST_SKIP() << "an X server answers on :0";
    auto* panel = open();
    panel->buttonClicked (&panel->copySystemInfoButton);
    auto* dialog = shown<Dialog>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getKind(), 2);
}
