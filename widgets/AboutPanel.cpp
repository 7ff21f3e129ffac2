/*
 * Runs the About overlay: a titled background with four buttons that open the website, open the
 * user guide, copy system information or close. Opens run in the background and answer through a
 * SafePointer, so an answer that arrives after the panel is gone is dropped; the opening flag lets
 * a panel run only one open at a time. Outcomes that need telling replace the panel with a Dialog,
 * through the given show function or else on the main window. Clipboard access goes through one
 * process-wide, mutex-guarded slot that setClipboard can replace.
 */
#include "widgets/AboutPanel.h"

#include "widgets/ApplicationDialogs.h"
#include "widgets/MainWindowOverlay.h"
#include "style/StyleConstants.h"
#include "widgets/SystemInformation.h"
#include "widgets/SystemOpener.h"
#include "style/DrawableHelpers.h"
#include "style/PanelPainting.h"
#include "style/QrxLookAndFeel.h"

#include <mutex>

namespace kelvane
{
namespace
{
// Both sides of the panel and of its centred content square.
constexpr int panelSize = 300;

struct ClipboardSlot
{
    std::mutex mutex;
    AboutPanel::Clipboard clipboard;
};

ClipboardSlot& clipboardSlot()
{
    // A function-local static: it is made on first use, and its initialisation is safe across
    // threads.
    static ClipboardSlot slot;
    return slot;
}

AboutPanel::Clipboard currentClipboard()
{
    auto& slot = clipboardSlot();
    const std::lock_guard<std::mutex> lock (slot.mutex);

    // Both functions must be set; a slot holding only one, or none, means the system clipboard. A
    // copy is returned, so the caller runs the functions outside the lock.
    if (slot.clipboard.copy && slot.clipboard.read)
        return slot.clipboard;

    return AboutPanel::getSystemClipboard();
}

bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

AboutPanel::AboutPanel (juce::Component* openedFrom, juce::File userGuide, ShowOverlayFunction show)
    : quorix::Panel (panelSize, panelSize, 0, true, openedFrom)
    , productName (SystemInformation::getDefaultProductName())
    , versionText (SystemInformation::getDefaultProductVersion())
    , background (quorix::createTwoWeightTitle ("About", productName))
    , manualFile (std::move (userGuide))
    , showOverlay (std::move (show))
{
    Content::setName ("AboutPanel");

    juce::TextButton* buttons[] = { &openUserGuideButton, &visitWebsiteButton, &copySystemInfoButton, &closeButton };

    for (auto* b : buttons)
    {
        b->setColour (juce::TextButton::textColourOffId, style::lightGreyColour);
        b->addListener (this);
    }

    for (auto* b : buttons)
        Content::addAndMakeVisible (b, -1);

    // Flags of the panel part, which is never on screen itself: only the buttons close the
    // About overlay.
    closeOnDoubleClick = true;
}

AboutPanel::~AboutPanel()
{
    for (auto* b : { &closeButton, &copySystemInfoButton, &visitWebsiteButton, &openUserGuideButton })
        b->removeListener (this);
}

// A panelSize square centred in the content: 800 by 600 gives x 250, y 150, 300 wide and 300 high.
juce::Rectangle<int> AboutPanel::getContentBounds()
{
    return { Content::getWidth() / 2 - panelSize / 2, Content::getHeight() / 2 - panelSize / 2, panelSize, panelSize };
}

void AboutPanel::resized()
{
    const int W = Content::getWidth(), H = Content::getHeight();
    background.setBounds (0, 0, W, H);

    // The buttons share the height between 100 from the top and 80 from the bottom, a quarter
    // each, and each sits centred in its slot at 21 pixels high. With H 300: band 120, slot 30,
    // buttons at y 104, 134, 164 and 194. With H 180 or less every slot is 0 and all four sit at y
    // 90.
    const int band = H > 180 ? H - 180 : 0;
    const int slot = (int) ((float) band * 0.25f);
    const int width = W > 60 ? W - 60 : 0;
    int y = 100, remaining = band;

    for (auto* b : { &openUserGuideButton, &visitWebsiteButton, &copySystemInfoButton, &closeButton })
    {
        const int s = juce::jmin (remaining, slot);
        b->setBounds (30, y + (s - 21) / 2, width, 21);
        y += s;
        remaining -= s;
    }
}

void AboutPanel::paint (juce::Graphics& g)
{
    // Size and look-and-feel of the panel part, which is never on screen itself.
    const int w = Panel::getWidth(), h = Panel::getHeight();
    quorix::paintPanelBackground (g, w, h);
    quorix::paintPanelOutline (g, w, h);

    // Only the qrxLookAndFeel draws the title background; any other look-and-feel gets the
    // background and outline only.
    if (auto* kit = dynamic_cast<quorix::qrxLookAndFeel*> (&Panel::getLookAndFeel()))
        kit->drawUnityBackground (g, background, true);
}

void AboutPanel::buttonClicked (juce::Button* b)
{
    if (b == &visitWebsiteButton)
        visitWebsite();
    else if (b == &openUserGuideButton)
        openUserGuide();
    else if (b == &closeButton)
        closeOverlay();
    else if (b == &copySystemInfoButton)
        copySystemInfo();
}

juce::File AboutPanel::getManualFileFor (const juce::File& program)
{
    // The build writes the path from the program's folder to the guide (both as installed).
    return program.getParentDirectory().getChildFile (KELVANE_MANUAL_FROM_PROGRAM_FOLDER);
}

juce::File AboutPanel::getInstalledManualFile()
{
    return getManualFileFor (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::String AboutPanel::getManualDownloadAddress() const
{
    // The website address followed by "/products/" and the product name.
    return juce::String (websiteAddress) + "/products/" + productName;
}

std::unique_ptr<OverlayContainer::Content> AboutPanel::createMissingOpenerDialog (const juce::String& address)
{
    return Dialog::createOkDialog ({ 2, "Could not open web page",
                                     "Could not open " + address + ".\n" + SystemOpener::missingOpenerMessage });
}

void AboutPanel::visitWebsite()
{
    // One flag covers both opens: while the website or the guide is still opening, a click on
    // either is ignored. Only the answer clears the flag, and only if the panel still exists.
    if (opening)
        return; // the first click's open is still on its way
    opening = true;
    // The answer may come after the panel is gone; the SafePointer then yields null and nothing
    // happens.
    SystemOpener::openUrlInBackground (websiteAddress, [safe = selfPointer()] (SystemOpener::Outcome outcome) {
        auto* panel = dynamic_cast<AboutPanel*> (safe.getComponent());
        if (panel == nullptr)
            return;
        panel->opening = false;
        if (outcome.opened)
        {
            panel->closeOverlay();
            return;
        }

        // Without the desktop's opener nothing could ever open: the user is told why (this
        // replaces the panel). Any other failure leaves the panel open.
        if (! outcome.openerAvailable)
            panel->show (createMissingOpenerDialog (websiteAddress));
    });
}

void AboutPanel::openUserGuide()
{
    if (opening)
        return;
    opening = true;
    SystemOpener::openFileInBackground (manualFile, [safe = selfPointer()] (SystemOpener::Outcome outcome) {
        if (auto* panel = dynamic_cast<AboutPanel*> (safe.getComponent()))
        {
            panel->opening = false;
            panel->userGuideOpened (outcome.opened);
        }
    });
}

juce::Component::SafePointer<juce::Component> AboutPanel::selfPointer()
{
    // Points at the Panel part; the callbacks get back to AboutPanel with dynamic_cast, and
    // getComponent yields null once the panel is deleted.
    return { static_cast<quorix::Panel*> (this) };
}

void AboutPanel::userGuideOpened (bool opened)
{
    if (opened)
    {
        closeOverlay();
        return;
    }

    // The Yes action captures copies of the address and the show function, not the panel, which is
    // gone by the time the button can be pressed.
    const auto downloadPage = getManualDownloadAddress();
    Dialog::Config config { 2, "Open user manual",
                            "Could not open user manual.\nPlease download the manual from our website\n" + juce::String (websiteAddress) + "." };
    // The dialog closes itself after either button; nothing more to do after the page opened.
    // Without the desktop's opener the page cannot open: the dialog saying why comes once the
    // open has answered (the show function finds its host, if it is still there).
    auto dialog = Dialog::createYesNoDialog (
        config,
        [downloadPage, showFunction = showOverlay] {
            SystemOpener::openUrlInBackground (downloadPage, [downloadPage, showFunction] (SystemOpener::Outcome outcome) {
                // Only a missing opener is reported; any other failure to open the page passes
                // silently.
                if (outcome.opened || outcome.openerAvailable)
                    return;

                auto message = createMissingOpenerDialog (downloadPage);

                // An empty show function falls back to the main window, as in show.
                if (showFunction)
                    showFunction (std::move (message));
                else
                    showOverlayOnMainWindow (std::move (message));
            });
        },
        {}, "Open website", "Cancel");
    // Replaces (and so ends) this panel: nothing of it is touched after this.
    show (std::move (dialog));
}

juce::String AboutPanel::createSystemInfoText() const
{
    return SystemInformation::createDocumentText (SystemInformation::collect (productName, versionText));
}

void AboutPanel::copySystemInfo()
{
    const auto text = createSystemInfoText();
    // The slot is copied under its lock; the copy and the read-back run outside it.
    const auto clipboard = currentClipboard();
    clipboard.copy (text);
    // The clipboard is read back to confirm the copy, ignoring letter case. Without a display the
    // read-back is empty, so any non-empty text counts as not copied.
    const bool copied = clipboard.read().equalsIgnoreCase (text);

    auto dialog = copied ? Dialog::createOkDialog ({ 0, "Copy system information", "System information was copied to clipboard." })
                         : Dialog::createOkDialog ({ 2, "Copy system information", "System information could not be copied to clipboard." });
    show (std::move (dialog));
}

void AboutPanel::show (std::unique_ptr<OverlayContainer::Content> content)
{
    if (showOverlay)
        showOverlay (std::move (content));
    else
        showOverlayOnMainWindow (std::move (content));
}

AboutPanel::Clipboard AboutPanel::getSystemClipboard()
{
    // Without a display the framework's clipboard has no connection to use.
    if (! hasDisplay())
        return { [] (const juce::String&) {}, [] { return juce::String(); } };

    return { [] (const juce::String& text) { juce::SystemClipboard::copyTextToClipboard (text); },
             [] { return juce::SystemClipboard::getTextFromClipboard(); } };
}

void AboutPanel::setClipboard (Clipboard c)
{
    auto& slot = clipboardSlot();
    const std::lock_guard<std::mutex> lock (slot.mutex);
    // Replaces the clipboard for every panel in the process; a missing function makes
    // currentClipboard use the system clipboard again.
    slot.clipboard = std::move (c);
}
} // namespace kelvane
