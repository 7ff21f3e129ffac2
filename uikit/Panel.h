#pragma once
// The kit's modal overlay box: a dark rounded panel with a soft drop shadow, shown inside a
// parent component or as a desktop window of its own, modal without blocking the caller.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace quorix
{
/** Marks a component that can host panels. */
class BasePeer : public juce::Component
{
public:
    BasePeer() = default;
    ~BasePeer() override = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BasePeer)
};

//==============================================================================
/** Keeps one shadow window behind a component (its owner) while the owner is showing. A
    child owner gets a sibling behind it; an owner on the desktop gets a see-through desktop
    window, made only where the system can show one (elsewhere it would be a black box). */
class DropShadowFX : private juce::ComponentListener
{
public:
    class ShadowWindow;

    DropShadowFX();
    ~DropShadowFX() override;

    void setOwner (juce::Component*);
    juce::Component* getOwner() const noexcept { return owner; }

    /** The shadow window now, or null. */
    juce::Component* getShadowWindow() const noexcept;

    /** Whether desktop windows can be see-through; by default the desktop's answer. Tests
        replace it to reach both branches. */
    std::function<bool()> canUseTransparentWindows;

    /** Brings the shadow window up to date with the owner. */
    void updateShadow();

private:
    void updateParent();
    void deleteShadowWindow();

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentChildrenChanged (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;

    juce::Component* owner = nullptr;
    std::unique_ptr<ShadowWindow> shadowWindow;
    bool reentrant = false;
    juce::WeakReference<juce::Component> lastParent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DropShadowFX)
};

/** The blurred rim drawn around the owner's rounded rectangle; it never takes mouse clicks. */
class DropShadowFX::ShadowWindow : public juce::Component
{
public:
    explicit ShadowWindow (juce::Component& target);
    ~ShadowWindow() override;

    float getDesktopScaleFactor() const override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Space around the owner on every side. */
    static constexpr int marginSize = 40;

private:
    juce::WeakReference<juce::Component> target;
    juce::DropShadow shadow;
    juce::Point<int> margin { marginSize, marginSize };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShadowWindow)
};

//==============================================================================
/** A modal box, centred in its parent (or on the desktop), draggable, closed with Escape and
    optionally by a double click or a press outside it.

    Unless ownedByCaller is set, the panel belongs to the modal state once shown: ending it
    (Escape, a subclass's button) deletes the panel after the event that ended it has
    returned, and so does a press outside (with closeOnClickOutside) or the host going out of
    sight. A panel owned by its caller never deletes itself: those events end its modal state
    with 0 instead, and the caller reads getResult() after runModalLoop(). */
class Panel : public juce::Component,
              private juce::ComponentListener
{
public:
    Panel (juce::Point<int> size, juce::ModalComponentManager::Callback* callback, bool closeOnClickOutside,
           juce::Component* parent);

    /** The form information panels use: a size, a value kept for the creator, the outside-click
        flag and the parent. */
    Panel (int width, int height, juce::int64 userValue, bool closeOnClickOutside, juce::Component* parent);

    ~Panel() override;

    /** Places and shows the panel and makes it modal; returns at once. */
    void showModal();

    /** The same as showModal(). */
    void runModal() { showModal(); }

    /** For juce::MessageManager::callFunctionOnMessageThread: shows the Panel it is given. */
    static void* showOnMessageThread (void* panel);

    virtual juce::Component* findHost();
    virtual int getResult() const;

    juce::int64 getUserValue() const noexcept { return userValue; }
    bool isClosing() const noexcept { return closing.load() != 0; }
    DropShadowFX& getShadow() noexcept { return shadow; }

    //==============================================================================
    // Set between construction and showing.
    bool closeOnClickOutside;
    bool ownedByCaller = false;
    bool closeOnDoubleClick = false;
    bool closeOnEscape = true;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void broughtToFront() override;
    bool canModalEventBeSentToComponent (const juce::Component*) override;
    void inputAttemptWhenModal() override;

protected:
    int result = 0;

private:
    void componentBeingDeleted (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;

    /** Ends the panel: deleted now when the component it depends on is being deleted,
        otherwise hidden and left to the modal state, which deletes it once the current event
        has returned. A panel owned by its caller only leaves its modal state. */
    void closeBySelf (bool dependencyIsBeingDeleted);
    void stopWatching();

    juce::WeakReference<juce::Component> parent;
    DropShadowFX shadow;
    std::unique_ptr<juce::ModalComponentManager::Callback> modalCallback;
    juce::Point<int> mouseDownPosition;
    juce::Point<int> initialSize;
    juce::WeakReference<juce::Component> host;
    juce::Component* watchedParent = nullptr;
    juce::int64 userValue = 0;
    std::atomic<int> closing { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};

/** The display a point lies on, or else the one whose centre is nearest (a later display wins
    a tie); null when there is no display. */
const juce::Displays::Display* findDisplayForPoint (juce::Point<int> screenPoint);
} // namespace quorix
