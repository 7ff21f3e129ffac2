#pragma once
// The About panel: a 300 x 300 overlay with the heading "About kelvane", the kit's background
// artwork with the version block, and four buttons: the user guide (or, where none is
// installed, the offer to download it), the maker's web site, a copy of the system information
// to the clipboard, and "Close". Built anew on every click of the information button; the
// overlay that shows it owns it through its content part.
#include "widgets/Overlay.h"
#include "uikit/Panel.h"
#include "style/UnityBackgroundComponent.h"

#include <functional>
#include <memory>

namespace kelvane
{
class AboutPanel : public quorix::Panel,
                   public juce::Button::Listener,
                   public OverlayContainer::Content
{
public:
    using ShowOverlayFunction = std::function<void (std::unique_ptr<OverlayContainer::Content>)>;

    /** The clipboard the copy goes through (tests replace it); true when the copy was written. */
    struct Clipboard
    {
        std::function<void (const juce::String&)> copy;
        std::function<juce::String()> read;
    };

    /** openedFrom lends the panel its look-and-feel (the tools section); userGuide is the guide
        "Open user guide" opens (getInstalledManualFile, found before the click); showOverlay
        shows the result dialogs, by default over the main window. */
    AboutPanel (juce::Component* openedFrom, juce::File userGuide, ShowOverlayFunction showOverlay = {});
    ~AboutPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    /** 300 x 300, centred in the content's current size. */
    juce::Rectangle<int> getContentBounds() override;

    /** The system clipboard where there is a display; without one nothing is copied. */
    static Clipboard getSystemClipboard();
    /** Replaces the clipboard of every panel; an empty one brings back the system's. */
    static void setClipboard (Clipboard);

    juce::TextButton openUserGuideButton { "Open user guide" };
    juce::TextButton visitWebsiteButton { "Visit quorix online" };
    juce::TextButton copySystemInfoButton { "Copy system info to clipboard" };
    juce::TextButton closeButton { "Close" };
    juce::String productName;
    juce::String versionText;
    quorix::UnityBackgroundComponent background;

    /** The user guide "Open user guide" opens. */
    juce::File manualFile;

    static constexpr const char* websiteAddress = "https://quorix.example";

    /** The guide installed with a program: the installation puts the program in <prefix>/bin
        and the guide in <prefix>/share/doc/kelvane, so an installation under any prefix (and
        a build folder, which has the same layout) finds its own guide. */
    static juce::File getManualFileFor (const juce::File& program);
    /** The guide installed with the running program. Reads the program's path from the disk:
        found once, before any click needs it. */
    static juce::File getInstalledManualFile();

    /** The manual's download page: the web site, "/products/" and the product word. */
    juce::String getManualDownloadAddress() const;

    /** The document put on the clipboard. */
    juce::String createSystemInfoText() const;

    /** The error shown when an address cannot open because the desktop's opener is missing. */
    static std::unique_ptr<OverlayContainer::Content> createMissingOpenerDialog (const juce::String& address);

private:
    /** Both open on a thread (SystemOpener's background forms); the outcome comes by message. */
    void openUserGuide();
    void userGuideOpened (bool opened);
    /** Gone with the panel: for answers that come by message. */
    juce::Component::SafePointer<juce::Component> selfPointer();
    void visitWebsite();
    void copySystemInfo();
    void show (std::unique_ptr<OverlayContainer::Content>);

    ShowOverlayFunction showOverlay;
    bool opening = false; // an open started here has not answered yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};
} // namespace kelvane
