/*
 * Builds the header logo as an image button that triggers a command through the main component's
 * command manager, and keeps it centred. ComponentSwitcher holds a weak reference to the page it
 * shows and listens only to that page. When the page hides itself, the switcher moves on to the
 * next child in order.
 */
#include "shell/TitleLogo.h"

#include "KelvaneArtwork.h"
#include "shell/Peer.h"

TitleLogo::TitleLogo (Peer& p)
    : peer (p)
    , logoButton ({})
{
    setName ("TitleLogo");
    setOpaque (false);
    setWantsKeyboardFocus (false);
    logoButton.setImagesFromMemory (KelvaneArtwork::titleLogo_png, KelvaneArtwork::titleLogo_pngSize);
    addAndMakeVisible (logoButton);
}

TitleLogo::~TitleLogo() = default;

void TitleLogo::parentHierarchyChanged()
{
    // Binding again to the same command only refreshes the button from the command's state.
    logoButton.setCommandToTrigger (&peer.commandManager, commandId, true);
}

void TitleLogo::resized()
{
    const auto size = getLogoSize();
    // The offsets go negative when the logo is larger than this component, for example a width of
    // 100 with a 174-wide logo gives x = (100 - 174) / 2 = -37, so both sides are cut off equally.
    logoButton.setBounds ((getWidth() - size.getWidth()) / 2, (getHeight() - size.getHeight()) / 2,
                          size.getWidth(), size.getHeight());
}

//==============================================================================
ComponentSwitcher::ComponentSwitcher()
{
    setOpaque (false);
}

ComponentSwitcher::~ComponentSwitcher()
{
    if (auto* c = currentComponent.get())
        c->removeComponentListener (this);
}

void ComponentSwitcher::switchTo (int index)
{
    if (auto* old = currentComponent.get())
    {
        // Un-listened before it is hidden, so that hiding it does not switch again.
        old->removeComponentListener (this);
        old->setVisible (false);
    }

    currentComponent = getChildComponent (index);

    if (auto* page = currentComponent.get())
    {
        page->setBounds (getLocalBounds());
        page->setVisible (true);
        if (page->isShowing())
            page->grabKeyboardFocus();
        page->addComponentListener (this);
    }
}

void ComponentSwitcher::resized()
{
    if (auto* page = currentComponent.get())
        page->setBounds (getLocalBounds());
}

void ComponentSwitcher::componentVisibilityChanged (juce::Component& c)
{
    // Showing a page, or hiding a page that is not current, changes nothing.
    if (c.isVisible() || &c != currentComponent.get())
        return;

    const int n = getNumChildComponents();
    const int i = getIndexOfChildComponent (&c);
    // The index wraps around: with 3 pages and page 2 hiding, (2 + 1) % 3 = 0 shows the first
    // page. A page that is no longer a child (index -1) also leads back to page 0.
    switchTo (i >= 0 ? (i + 1) % n : 0);
}
