#include "widgets/Overlay.h"

#include "style/StyleConstants.h"

void OverlayContainer::Content::closeOverlay()
{
    if (overlayContainer == nullptr)
        return;
    // A copy: closing may replace the function being called.
    if (auto close = overlayContainer->onClose)
        close();
}

//==============================================================================
OverlayContainer::OverlayContainer (std::unique_ptr<Content> c, std::function<void()> close)
    : content (std::move (c))
    , onClose (std::move (close))
{
    setOpaque (false);
    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->overlayContainer = this;
    }
}

OverlayContainer::~OverlayContainer()
{
    onClose = nullptr;
    content.reset();
}

void OverlayContainer::paint (juce::Graphics& g)
{
    g.fillAll (kelvane::style::overlayDimColour);
}

void OverlayContainer::resized()
{
    if (content == nullptr)
        return;
    const auto wanted = content->getContentBounds();
    if (wanted.getWidth() == 0 || wanted.getHeight() == 0)
    {
        content->setBounds (wanted);
        return;
    }
    const int x = (int) ((double) (getWidth() - wanted.getWidth()) / 2.0);
    const int y = (int) ((double) (getHeight() - wanted.getHeight()) / 2.0);
    content->setBounds (x, y, wanted.getWidth(), wanted.getHeight());
}

//==============================================================================
OverlayHost::OverlayHost (juce::Component& o, juce::KeyListener* behind, PanelFinder finder)
    : owner (o)
    , keysBehind (behind)
    , findPanel (std::move (finder))
{
    backdrop.setName ("PanelBackdrop");
    backdrop.setWantsKeyboardFocus (false);
    backdrop.setMouseClickGrabsKeyboardFocus (false); // the focus stays where it is in the panel
    owner.addComponentListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

OverlayHost::~OverlayHost()
{
    cancelPendingUpdate();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    owner.removeComponentListener (this);
    owner.removeChildComponent (&backdrop);
    posted.clear();
    replaced.clear();
    if (current != nullptr)
        owner.removeChildComponent (current.get());
    current.reset();
}

void OverlayHost::show (std::unique_ptr<OverlayContainer::Content> content)
{
    if (content == nullptr)
        return;

    auto container = std::make_unique<OverlayContainer> (std::move (content), nullptr);
    container->onClose = [this, c = container.get()] { closeContainer (c); };

    // A replacement keeps what the first of the row took the focus from.
    if (! isShowingOverlay())
        focusBefore = findFocusInOwnersWindow();

    if (current != nullptr)
    {
        owner.removeChildComponent (current.get());
        replaced.push_back (std::move (current));
        triggerAsyncUpdate();
    }

    current = std::move (container);
    current->setBounds (owner.getLocalBounds());
    owner.addAndMakeVisible (*current);
    current->toFront (false);
    focusContent();
}

bool OverlayHost::focusContent()
{
    auto* content = isShowingOverlay() ? current->getContent() : getPanel();
    if (content == nullptr || ! content->isShowing())
        return false;
    if (! content->hasKeyboardFocus (true))
        content->grabKeyboardFocus();
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && content->isParentOf (focused))
        makeTheWindowRemember (*focused);
    return true;
}

void OverlayHost::makeTheWindowRemember (juce::Component& focused)
{
    // When the window hears from the X server that it has the keyboard (after another window
    // had it: the import's progress window), its peer gives the focus to the component it
    // last lost it from, which may be a control behind the overlay. The X server may tell it
    // after the focus was given here, so the peer must remember this component: it remembers
    // what has the focus when it loses it.
    auto* peer = owner.getPeer();
    if (peer == nullptr || ! peer->isFocused() || juce::Component::getCurrentlyFocusedComponent() != &focused)
        return;
    const juce::Component::SafePointer<juce::Component> safe (&focused);
    peer->handleFocusLoss();
    if (auto* c = safe.getComponent(); c != nullptr && c->isShowing())
        c->grabKeyboardFocus();
}

juce::Component* OverlayHost::findFocusInOwnersWindow() const
{
    auto* window = owner.getTopLevelComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == window || window->isParentOf (focused)))
        return focused;
    // Another window has the keyboard: what had the focus here last.
    if (auto* last = lastFocusBehind.getComponent(); last != nullptr && last->isShowing())
        return last;
    return nullptr;
}

void OverlayHost::globalFocusChanged (juce::Component* focused)
{
    // The window's peer hands the focus back to the component that had it last when the window
    // is given the keyboard again, even when an overlay has taken the focus meanwhile (the
    // overlay opened while another window, the import progress, had the keyboard).
    auto* window = owner.getTopLevelComponent();
    if (! isShowingOverlay() && focused != nullptr && (focused == window || window->isParentOf (focused)))
        lastFocusBehind = focused;
    auto* topmost = getTopmost();
    if (topmost == nullptr)
        return;
    if (focused != nullptr && (focused == topmost || topmost->isParentOf (focused)))
        return;
    if (focused == nullptr)
    {
        // Nothing has the focus while the window has the keyboard: the topmost takes it.
        if (auto* peer = owner.getPeer(); peer != nullptr && peer->isFocused())
            focusContent();
        return;
    }
    if (focused == window || window->isParentOf (focused))
        focusContent();
}

void OverlayHost::post (std::unique_ptr<OverlayContainer::Content> content)
{
    if (content == nullptr)
        return;
    posted.push_back (std::move (content));
    triggerAsyncUpdate();
}

void OverlayHost::close()
{
    closeContainer (current.get());
}

bool OverlayHost::isShowingOverlay() const
{
    return current != nullptr && current->getParentComponent() == &owner;
}

juce::Component* OverlayHost::getPanel() const
{
    auto* panel = findPanel ? findPanel() : nullptr;
    return panel != nullptr && panel->getParentComponent() == &owner && panel->isVisible() ? panel : nullptr;
}

juce::Component* OverlayHost::getTopmost() const
{
    return isShowingOverlay() ? current.get() : getPanel();
}

bool OverlayHost::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    auto* topmost = getTopmost();
    if (topmost == nullptr)
        return keysBehind != nullptr && keysBehind->keyPressed (key, originatingComponent);

    if (key.isKeyCode (juce::KeyPress::tabKey))
        return false; // the framework moves the focus; focus landing outside comes back in

    // Escape whatever modifier comes with it: a window manager that takes a key combination
    // (Alt+F4) also takes the release of its modifier, and the window goes on reporting that
    // modifier as held until the next mouse event tells otherwise.
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        auto* open = topmost == current.get() ? static_cast<juce::Component*> (current->getContent()) : topmost;
        if (auto* d = dynamic_cast<Dismissable*> (open))
            d->dismiss();
    }
    return true;
}

bool OverlayHost::keyStateChanged (bool isKeyDown, juce::Component* originatingComponent)
{
    if (getTopmost() == nullptr)
        return keysBehind != nullptr && keysBehind->keyStateChanged (isKeyDown, originatingComponent);
    return true;
}

void OverlayHost::closeContainer (OverlayContainer* container)
{
    // A container already replaced, or closed before, is left alone.
    if (container == nullptr || container != current.get() || container->getParentComponent() != &owner)
        return;
    owner.removeChildComponent (container);

    // The focus goes back to what had it before, while the window has the keyboard (taking
    // it from another window would move the user's typing there).
    auto* before = focusBefore.getComponent();
    focusBefore = nullptr;
    auto* peer = owner.getPeer();
    if (before != nullptr && before->isShowing() && peer != nullptr && peer->isFocused())
    {
        before->grabKeyboardFocus();
        makeTheWindowRemember (*before);
    }
}

void OverlayHost::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized)
        return;
    if (current != nullptr)
        current->setBounds (owner.getLocalBounds());
    backdrop.setBounds (owner.getLocalBounds());
}

void OverlayHost::componentChildrenChanged (juce::Component&)
{
    placeBackdrop();
}

void OverlayHost::placeBackdrop()
{
    // Moving the backdrop changes the owner's children again: this returns once it is in place.
    auto* panel = getPanel();
    if (panel == nullptr)
    {
        if (backdrop.getParentComponent() == &owner)
            owner.removeChildComponent (&backdrop);
        return;
    }
    const int panelIndex = owner.getIndexOfChildComponent (panel);
    if (backdrop.getParentComponent() != &owner)
    {
        backdrop.setBounds (owner.getLocalBounds());
        owner.addChildComponent (backdrop, panelIndex);
        backdrop.setVisible (true);
        return;
    }
    if (owner.getIndexOfChildComponent (&backdrop) != panelIndex - 1)
        backdrop.toBehind (panel);
}

void OverlayHost::flushPending()
{
    cancelPendingUpdate();
    auto old = std::move (replaced);
    replaced.clear();
    old.clear();

    auto toShow = std::move (posted);
    posted.clear();
    for (auto& content : toShow)
        show (std::move (content));
}

void OverlayHost::handleAsyncUpdate()
{
    flushPending();
}
