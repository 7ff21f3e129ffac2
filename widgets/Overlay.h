#pragma once
// Overlays: every application dialog and panel is shown inside the main window, over a dimmed
// background and centred, one at a time. A content derives from OverlayContainer::Content and
// closes itself through onClose of its container. OverlayHost is the owner side: it shows,
// replaces and closes the one overlay of a component, and keeps a replaced overlay alive until
// the event that replaced it has returned (a dialog callback that shows the next dialog would
// otherwise delete the dialog still running that callback). While an overlay is shown it holds
// the keyboard focus of the owner's window, and when it closes the focus goes back to what had
// it before the overlay opened.
//
// An open dialog or panel owns the window: OverlayHost is the one place that knows the topmost
// of them (the overlay, else the owner's panel below it, the preferences), and while either is
// open the window's keys reach only it (its own controls, then Escape, which dismisses the
// topmost), clicks outside it reach nothing behind, and the focus stays inside it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** A dialog or panel that holds the window while it is open: what Escape does to it while it
    is the topmost one. */
class Dismissable
{
public:
    virtual ~Dismissable() = default;
    virtual void dismiss() = 0;
};

class OverlayContainer : public juce::Component
{
public:
    /** What an overlay shows. */
    class Content : public juce::Component,
                    public Dismissable
    {
    public:
        Content() = default;
        ~Content() override = default;

        /** The area the content wants; its container uses the width and height. */
        virtual juce::Rectangle<int> getContentBounds() = 0;

        /** Calls onClose of the container that holds this content; nothing without one. */
        void closeOverlay();

        /** Escape: closes the overlay (a dialog answers with its harmless button instead). */
        void dismiss() override { closeOverlay(); }

        /** The container that shows this content; null until one takes it, never reset. */
        OverlayContainer* overlayContainer = nullptr;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

    OverlayContainer (std::unique_ptr<Content> content, std::function<void()> onClose);
    /** Drops onClose without calling it, then deletes the content. */
    ~OverlayContainer() override;

    /** Dims everything below. */
    void paint (juce::Graphics&) override;
    /** Centres the content at the size it asks for (never shrunk: a content larger than the
        container overhangs equally on both sides); a content asking for an empty area gets
        exactly that area. */
    void resized() override;

    Content* getContent() const noexcept { return content.get(); }

    // Destroyed in reverse: onClose first, the content after it.
    std::unique_ptr<Content> content;
    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayContainer)
};

//==============================================================================
/** The one overlay of an owner component (the main content component), and the gate of the
    owner's window while it or the owner's panel is open. */
class OverlayHost : public juce::KeyListener,
                    private juce::ComponentListener,
                    private juce::FocusChangeListener,
                    private juce::AsyncUpdater
{
public:
    /** The owner's panel: a child of the owner shown under the overlays (the preferences), or
        null when none is open. */
    using PanelFinder = std::function<juce::Component*()>;

    /** keysBehind: where the window's keys go while nothing is open (the command keys); both
        may be left empty. The owner adds the host as its window's key listener. */
    explicit OverlayHost (juce::Component& owner, juce::KeyListener* keysBehind = nullptr, PanelFinder findPanel = {});
    ~OverlayHost() override;

    /** Shows the content (null is ignored) over the whole owner, in front of its other
        children, with the keyboard focus. The overlay shown before leaves the screen at once
        and is deleted, without its close callback, once the current event has returned. What
        had the focus in the owner's window before the first of a row of overlays opened gets it
        back when the last one closes. */
    void show (std::unique_ptr<OverlayContainer::Content>);

    /** Shows the content from the message loop: what a dialog callback uses for the next
        dialog. */
    void post (std::unique_ptr<OverlayContainer::Content>);

    /** Takes the current overlay off the owner; it stays owned until the next one replaces
        it or the host goes. Nothing when it is not shown. */
    void close();

    /** Gives the keyboard focus to the topmost open one, the shown overlay's content (its own
        choice of component, a dialog's default button) or else the panel, unless the focus is
        in it already; false when neither is open. */
    bool focusContent();

    /** The current overlay (shown or closed), or null. */
    OverlayContainer* getCurrent() const noexcept { return current.get(); }
    bool isShowingOverlay() const;

    /** The owner's panel while it is open (a visible child of the owner), else null. */
    juce::Component* getPanel() const;
    /** What holds the window now: the shown overlay, else the open panel; null when neither. */
    juce::Component* getTopmost() const;

    /** The owner's window's keys. With nothing open they go on to keysBehind. While something
        is open, a key that comes this far was not taken by the controls of the topmost one:
        Escape dismisses the topmost, Tab moves the focus (which stays inside), and every other
        key, the window's commands with it, goes no further. */
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    /** Runs what is pending now (tests, shutdown): deletes replaced overlays, shows posted ones. */
    void flushPending();

private:
    void closeContainer (OverlayContainer*);
    /** The component of the owner's window that has the keyboard focus, or had it last when
        another window has it; null when none. */
    juce::Component* findFocusInOwnersWindow() const;
    /** Makes the window's peer give the focus to this component, which has it, when the window
        next gains the keyboard. */
    void makeTheWindowRemember (juce::Component& focused);
    /** Focus that lands in the owner's window outside the shown overlay (the window taking the
        focus back gives it to whatever had it last, a click, a key that moves it) goes on into
        the overlay. */
    void globalFocusChanged (juce::Component* focusedComponent) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentChildrenChanged (juce::Component&) override;
    void handleAsyncUpdate() override;
    /** Keeps the backdrop right behind the open panel, or off the owner without one. */
    void placeBackdrop();

    juce::Component& owner;
    juce::KeyListener* const keysBehind;
    const PanelFinder findPanel;
    /** Covers the owner behind the open panel: a click outside the panel stops here. (An
        overlay's container does the same for the overlay.) */
    juce::Component backdrop;
    std::unique_ptr<OverlayContainer> current;
    std::vector<std::unique_ptr<OverlayContainer>> replaced;
    std::vector<std::unique_ptr<OverlayContainer::Content>> posted;
    /** What had the focus before the overlays opened. */
    juce::Component::SafePointer<juce::Component> focusBefore;
    /** The last component of the owner's window to have the focus while no overlay was shown. */
    juce::Component::SafePointer<juce::Component> lastFocusBehind;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayHost)
};
