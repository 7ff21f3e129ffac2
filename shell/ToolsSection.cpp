/*
 * Lays out a settings button and an information button, sized from their images, and sends each
 * click by comparing the sender with the two buttons. The information button finds the nearest
 * Peer above this section and shows a new About panel there as an overlay. The settings button
 * hands its action to the AccessManager under the preferences access id.
 */
#include "shell/ToolsSection.h"

#include "KelvaneArtwork.h"
#include "widgets/AboutPanel.h"
#include "widgets/AccessManager.h"
#include "shell/Peer.h"

ToolsSection::ToolsSection (Peer* p)
    : MenuSection (name)
    , peer (p)
    , userGuide (kelvane::AboutPanel::getInstalledManualFile())
{
    settingsButton.setImagesFromMemory (KelvaneArtwork::settingsButton_png, KelvaneArtwork::settingsButton_pngSize);
    settingsButton.tooltipWhenOn = settingsButton.tooltipWhenOff = settingsTooltip;
    settingsButton.addListener (this);
    addAndMakeVisible (settingsButton);
    preferredHeight = (float) settingsButton.getHeight();
    preferredWidth += (float) settingsButton.getWidth();

    infoButton.setImagesFromMemory (KelvaneArtwork::infoButton_png, KelvaneArtwork::infoButton_pngSize);
    infoButton.tooltipWhenOn = infoButton.tooltipWhenOff = infoTooltip;
    infoButton.addListener (this);
    addAndMakeVisible (infoButton);
    // The extra 6 is the gap that resized() leaves between the two buttons.
    preferredWidth += (float) infoButton.getWidth() + 6.0f;
}

ToolsSection::~ToolsSection()
{
    infoButton.removeListener (this);
    settingsButton.removeListener (this);
}

void ToolsSection::resized()
{
    // Sizes come from the preferred values, not from getWidth(). For example, with w = 66 and a
    // 30-wide settings button: a = 30, rest = 36, gap = 6, and the info button gets 30. With w =
    // 20: a = 20, rest = 0, gap = 0, and the info button gets width 0.
    const int w = (int) preferredWidth, h = (int) preferredHeight;
    const int a = juce::jmin (w, settingsButton.getWidth());
    settingsButton.setBounds (0, 0, a, h);
    const int rest = w - a;
    const int gap = juce::jmin (rest, 6);
    infoButton.setBounds (a + gap, 0, rest - gap, h);
}

void ToolsSection::buttonClicked (juce::Button* b)
{
    if (b == &infoButton)
    {
        showAboutPanel();
    }
    else if (b == &settingsButton)
    {
        // Runs at once while administrator mode is off; otherwise after the password.
        if (auto* access = AccessManager::getInstance())
            access->perform (preferencesAccessId);
    }
}

void ToolsSection::showAboutPanel()
{
    auto* main = Peer::findPeer (this);

    // A section with no Peer above it, such as one not yet placed in the window, ignores the
    // click.
    if (main == nullptr)
        return;

    // Its result dialogs go to the same main component, if it still exists then.
    juce::Component::SafePointer<Peer> target (main);
    auto panel = std::make_unique<kelvane::AboutPanel> (this, userGuide, [target] (std::unique_ptr<OverlayContainer::Content> c) {
        if (auto* p = target.getComponent())
            p->showOverlay (std::move (c));
    });
    main->showOverlay (std::move (panel));
}
