/*
 * Keeps modal panels and their shadows on screen. A Panel sets itself as the owner of its
 * DropShadowFX. That DropShadowFX listens to the owner and to the owner's parent, and keeps a
 * ShadowWindow sized 40 px larger on every side placed right behind it. showModal() finds a host,
 * centres the panel in its parent, the host or the display under the mouse, and adds it there. It
 * then listens to the host and the parent and enters the modal state. closeBySelf() and the
 * listener callbacks end the panel when the host hides or either one is deleted.
 */
#include "uikit/Panel.h"

#include "style/StyleConstants.h"
#include "style/PanelPainting.h"

namespace quorix
{
using namespace kelvane::style;

const juce::Displays::Display* findDisplayForPoint (juce::Point<int> screenPoint)
{
    const juce::Displays::Display* nearest = nullptr;
    double nearestDistance = 0.0;

    for (auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        if (display.totalArea.contains (screenPoint))
            return &display;

        // For a 1920x1080 display at the origin, the centre is (960,540), so the point (2000,540)
        // is 1040 away.
        const double distance = display.totalArea.getCentre().getDistanceFrom (screenPoint);
        // The first display always becomes nearest; with <= a later display at an equal distance
        // replaces it.
        if (nearest == nullptr || distance <= nearestDistance)
        {
            nearest = &display;
            nearestDistance = distance;
        }
    }
    return nearest;
}

//==============================================================================
DropShadowFX::ShadowWindow::ShadowWindow (juce::Component& t)
    : target (&t)
    , shadow (panelShadowColour, 4, {})
{
    setName ("Shadow");
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
}

DropShadowFX::ShadowWindow::~ShadowWindow() = default;

float DropShadowFX::ShadowWindow::getDesktopScaleFactor() const
{
    if (auto* t = target.get())
        return t->getDesktopScaleFactor();
    return juce::Desktop::getInstance().getGlobalScaleFactor();
}

void DropShadowFX::ShadowWindow::paint (juce::Graphics& g)
{
    if (auto* t = target.get())
    {
        juce::Path outline;
        outline.addRoundedRectangle (0.0f, 0.0f, (float) t->getWidth(), (float) t->getHeight(), 6.0f);
        // The shadow window starts 40 px up and left of the owner, so the outline is moved by that
        // margin to sit exactly where the owner is.
        outline.applyTransform (juce::AffineTransform::translation (margin.toFloat()));
        shadow.drawForPath (g, outline);
    }
}

void DropShadowFX::ShadowWindow::resized()
{
    // The outline depends on the window's size, so any resize repaints.
    repaint();
}

//==============================================================================
DropShadowFX::DropShadowFX()
    : canUseTransparentWindows ([] { return juce::Desktop::canUseSemiTransparentWindows(); })
{
}

DropShadowFX::~DropShadowFX()
{
    if (owner != nullptr)
        owner->removeComponentListener (this);
    owner = nullptr;
    // With owner already null, this only drops the listener on the last parent.
    updateParent();
    // Deleting the shadow window can fire listener callbacks; setting reentrant makes any
    // updateShadow they reach return at once.
    reentrant = true;
    shadowWindow.reset();
}

juce::Component* DropShadowFX::getShadowWindow() const noexcept
{
    return shadowWindow.get();
}

void DropShadowFX::setOwner (juce::Component* c)
{
    if (c == owner)
        return;
    if (owner != nullptr)
        owner->removeComponentListener (this);
    owner = c;
    updateParent();
    if (owner != nullptr)
        owner->addComponentListener (this);
    updateShadow();
}

void DropShadowFX::updateParent()
{
    if (auto* previous = lastParent.get())
        previous->removeComponentListener (this);
    // The parent is watched so that changes among its children, such as siblings being reordered,
    // also update the shadow.
    lastParent = owner != nullptr ? owner->getParentComponent() : nullptr;
    if (auto* p = lastParent.get())
        p->addComponentListener (this);
}

void DropShadowFX::deleteShadowWindow()
{
    shadowWindow.reset();
}

void DropShadowFX::updateShadow()
{
    if (reentrant)
        return;
    // setBounds and toBehind below fire the very callbacks that call updateShadow, so nested calls
    // are cut off here.
    const juce::ScopedValueSetter<bool> guard (reentrant, true);

    if (owner == nullptr || ! owner->isShowing() || owner->getWidth() == 0 || owner->getHeight() == 0)
    {
        deleteShadowWindow();
        return;
    }

    if (shadowWindow == nullptr)
    {
        if (owner->isOnDesktop())
        {
            // Without see-through windows the rim would be an opaque black frame.
            if (! canUseTransparentWindows || ! canUseTransparentWindows())
                return;
            shadowWindow = std::make_unique<ShadowWindow> (*owner);
            // The window gets a non-zero size before it gets a peer; its real bounds are set
            // further down.
            shadowWindow->setSize (1, 1);
            shadowWindow->setVisible (true);
            shadowWindow->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                                        | juce::ComponentPeer::windowIgnoresKeyPresses);
        }
        else if (auto* p = owner->getParentComponent())
        {
            shadowWindow = std::make_unique<ShadowWindow> (*owner);
            shadowWindow->setVisible (true);
            p->addChildComponent (*shadowWindow);
        }
        else
        {
            // An owner with no parent that is also not on the desktop gets no shadow window yet; a
            // later callback tries again.
            return;
        }
    }

    const auto b = owner->getBounds();
    const int m = ShadowWindow::marginSize;
    // For an owner at (100,50) sized 300x200, the shadow window covers (60,10) at 380x280.
    shadowWindow->setBounds (b.getX() - m, b.getY() - m, juce::jmax (0, b.getWidth() + 2 * m), juce::jmax (0, b.getHeight() + 2 * m));
    // Keeps the shadow directly below the owner in z-order after every move or reorder.
    shadowWindow->toBehind (owner);
}

void DropShadowFX::componentMovedOrResized (juce::Component& c, bool, bool)
{
    if (&c == owner)
        updateShadow();
}

void DropShadowFX::componentBroughtToFront (juce::Component& c)
{
    if (&c == owner)
        updateShadow();
}

void DropShadowFX::componentVisibilityChanged (juce::Component& c)
{
    if (&c == owner)
        updateShadow();
}

void DropShadowFX::componentChildrenChanged (juce::Component&)
{
    // No owner check here: child changes in either the owner or its parent can alter the z-order.
    updateShadow();
}

void DropShadowFX::componentParentHierarchyChanged (juce::Component& c)
{
    if (&c != owner)
        return;
    // The listener moves from the old parent to the new one before the shadow is rebuilt for the
    // new place.
    updateParent();
    updateShadow();
}

//==============================================================================
Panel::Panel (juce::Point<int> size, juce::ModalComponentManager::Callback* callback, bool closeOutside, juce::Component* parentToUse)
    : closeOnClickOutside (closeOutside)
    , parent (parentToUse)
    , modalCallback (callback)
    , initialSize (size)
{
    setName ("Panel");
    setComponentID ("Panel");
    setBounds (0, 0, size.x, size.y);
    setOpaque (false);
    shadow.setOwner (this);
    // The panel draws with its parent's look and feel; the destructor clears it again.
    if (parentToUse != nullptr)
        setLookAndFeel (&parentToUse->getLookAndFeel());
}

Panel::Panel (int width, int height, juce::int64 value, bool closeOutside, juce::Component* parentToUse)
    : Panel ({ width, height }, nullptr, closeOutside, parentToUse)
{
    userValue = value;
}

Panel::~Panel()
{
    stopWatching();
    // Marks teardown so isClosing() is true while the members are destroyed.
    closing.store (1);
    setLookAndFeel (nullptr);
}

void* Panel::showOnMessageThread (void* panel)
{
    if (panel != nullptr)
        static_cast<Panel*> (panel)->showModal();
    return nullptr;
}

int Panel::getResult() const
{
    return result;
}

juce::Component* Panel::findHost()
{
    auto& desktop = juce::Desktop::getInstance();
    const auto mouse = desktop.getMainMouseSource().getScreenPosition().roundToInt();

    // Searches depth-first and returns the first BasePeer descendant in child order.
    std::function<BasePeer*(juce::Component&)> firstBasePeer = [&] (juce::Component& c) -> BasePeer* {
        for (auto* child : c.getChildren())
        {
            if (auto* peer = dynamic_cast<BasePeer*> (child))
                return peer;
            if (auto* found = firstBasePeer (*child))
                return found;
        }
        return nullptr;
    };

    // Desktop windows are searched in order. A window whose content is a BasePeer wins at once;
    // otherwise the match is a BasePeer that lies under the mouse.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* c = desktop.getComponent (i);
        if (c == nullptr || c == this)
            continue;
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (c))
            if (auto* content = dynamic_cast<BasePeer*> (window->getContentComponent()))
                return content;
        if (auto* peer = firstBasePeer (*c))
            if (peer->getScreenBounds().contains (mouse))
                return peer;
    }
    return nullptr;
}

void Panel::showModal()
{
    // findHost() runs again below for placement, so the stored host and the centring target come
    // from separate searches.
    host = findHost();

    if (auto* p = parent.get())
    {
        // A parent of 800x600 with a 300x200 panel gives the bounds (250,200,300,200).
        setBounds (p->getWidth() / 2 - initialSize.x / 2, p->getHeight() / 2 - initialSize.y / 2, initialSize.x, initialSize.y);
    }
    else if (auto* h = findHost())
    {
        const auto hb = h->getScreenBounds();
        setTopLeftPosition (hb.getX() + hb.getWidth() / 2 - getWidth() / 2, hb.getY() + hb.getHeight() / 2 - getHeight() / 2);
    }
    else if (auto* display = findDisplayForPoint (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt()))
    {
        const auto area = display->userArea;
        setTopLeftPosition (area.getX() + area.getWidth() / 2 - getWidth() / 2, area.getY() + area.getHeight() / 2 - getHeight() / 2);
    }

    resized();

    if (auto* p = parent.get())
    {
        setVisible (true);
        p->addAndMakeVisible (this);
        setAlwaysOnTop (true);
        // A panel inside a parent that goes away would be left to nobody.
        watchedParent = p;
        p->addComponentListener (this);
    }
    else
    {
        addToDesktop (0);
    }

    // If there is still no host, the first desktop component that is neither this panel nor a
    // shadow window becomes the host, so hiding it closes the panel.
    if (host == nullptr)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents() && host == nullptr; ++i)
        {
            auto* c = desktop.getComponent (i);
            if (c != this && dynamic_cast<DropShadowFX::ShadowWindow*> (c) == nullptr)
                host = c;
        }
    }
    if (auto* h = host.get())
        h->addComponentListener (this);

    // The modal manager takes ownership of the callback, and it deletes the panel on dismissal
    // only when the caller does not own it.
    enterModalState (true, modalCallback.release(), ! ownedByCaller);
    toFront (true);

    // When the running application instance is not a JUCEApplication, the panel is also kept
    // always on top.
    if (dynamic_cast<juce::JUCEApplication*> (juce::JUCEApplicationBase::getInstance()) == nullptr)
        setAlwaysOnTop (true);
}

void Panel::stopWatching()
{
    if (auto* h = host.get())
        h->removeComponentListener (this);
    host = nullptr;
    if (watchedParent != nullptr)
        watchedParent->removeComponentListener (this);
    watchedParent = nullptr;
}

void Panel::closeBySelf (bool dependencyIsBeingDeleted)
{
    // A panel its caller owns is never deleted or hidden here; it only stops listening and ends
    // modal with 0.
    if (ownedByCaller)
    {
        stopWatching();
        exitModalState (0);
        return;
    }
    // Only the first close goes on; a later event, such as the host being deleted after it was
    // hidden, returns here.
    if (closing.exchange (1) != 0)
        return;
    stopWatching();

    if (dependencyIsBeingDeleted)
    {
        // Deleted at once because a panel inside a dying parent, or tied to a dying host, would
        // otherwise be left behind with it.
        delete this;
        return;
    }
    // Hidden now; the modal state ends and deletes the panel once this event has returned.
    setVisible (false);
    exitModalState (0);
}

void Panel::componentBeingDeleted (juce::Component& c)
{
    // Cleared first so stopWatching() does not touch the parent that is being deleted.
    if (&c == watchedParent)
        watchedParent = nullptr;
    closeBySelf (true);
}

void Panel::componentVisibilityChanged (juce::Component& c)
{
    if (&c == host.get() && ! c.isShowing())
        closeBySelf (false);
}

//==============================================================================
void Panel::mouseDown (const juce::MouseEvent& e)
{
    // The grab point inside the panel, kept so that dragging moves the panel without a jump.
    mouseDownPosition = e.getEventRelativeTo (this).getMouseDownPosition();
}

void Panel::mouseDrag (const juce::MouseEvent& e)
{
    if (isClosing())
        return;

    const auto local = e.getEventRelativeTo (this);
    auto* p = parent.get();
    if (p != nullptr && getParentComponent() == p)
    {
        const auto pos = p->getLocalPoint (this, local.getPosition());
        // With a parent 800 wide and a panel 300 wide, x is held to 0..500; a pointer at 600 with
        // a grab at 50 gives 550, which becomes 500.
        const int x = juce::jlimit (0, juce::jmax (0, p->getWidth() - getWidth()), pos.x - mouseDownPosition.x);
        const int y = juce::jlimit (0, juce::jmax (0, p->getHeight() - getHeight()), pos.y - mouseDownPosition.y);
        // A panel larger than its parent is shrunk to the parent's size.
        setBounds (x, y, juce::jmin (getWidth(), p->getWidth()), juce::jmin (getHeight(), p->getHeight()));
    }
    else if (p == nullptr)
    {
        // A desktop panel follows the pointer in screen space. A panel that has a parent but is
        // not yet its child does not move.
        setTopLeftPosition (local.getScreenPosition() - mouseDownPosition);
    }
}

void Panel::mouseDoubleClick (const juce::MouseEvent&)
{
    if (closeOnDoubleClick)
        exitModalState (0);
}

void Panel::paint (juce::Graphics& g)
{
    paintPanelBackground (g, getWidth(), getHeight());
    paintPanelOutline (g, getWidth(), getHeight());
}

bool Panel::keyPressed (const juce::KeyPress& key)
{
    if (closeOnEscape && key.isKeyCode (juce::KeyPress::escapeKey))
        exitModalState (0);
    return true; // nothing reaches the components behind the panel
}

void Panel::broughtToFront()
{
    // Lays out the children again whenever the panel comes to the front, unless it is already
    // closing.
    if (! isClosing())
        resized();
}

bool Panel::canModalEventBeSentToComponent (const juce::Component*)
{
    // With false, every click on another component reaches inputAttemptWhenModal() instead.
    return false;
}

void Panel::inputAttemptWhenModal()
{
    if (closeOnClickOutside)
    {
        closeBySelf (false);
        return;
    }
    // Only the topmost modal panel brings itself forward; one that has another modal above it
    // stays where it is.
    if (isCurrentlyModal (true))
        toFront (true);
}
} // namespace quorix
