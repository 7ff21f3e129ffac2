#pragma once
// Overlays: every application dialog and panel is shown inside the main window, over a dimmed
// background and centred, one at a time. A content derives from OverlayContainer::Content and
// closes itself through onClose of its container. OverlayHost is the owner side: it shows,
// replaces and closes the one overlay of a component, and keeps a replaced overlay alive until
// the event that replaced it has returned (a dialog callback that shows the next dialog would
// otherwise delete the dialog still running that callback). While an overlay is shown it holds
// the keyboard focus of the owner's window, and when it closes the focus goes back to what had
// it before the overlay opened.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class OverlayContainer : public juce::Component
{
public:
    /** What an overlay shows. */
    class Content : public juce::Component
    {
    public:
        Content() = default;
        ~Content() override = default;

        /** The area the content wants; its container uses the width and height. */
        virtual juce::Rectangle<int> getContentBounds() = 0;

        /** Calls onClose of the container that holds this content; nothing without one. */
        void closeOverlay();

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
/** The one overlay of an owner component (the main content component). */
class OverlayHost : private juce::ComponentListener,
                    private juce::FocusChangeListener,
                    private juce::AsyncUpdater
{
public:
    explicit OverlayHost (juce::Component& owner);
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

    /** Gives the keyboard focus to the shown overlay's content (its own choice of component,
        a dialog's default button) unless the focus is in it already; false when none is shown. */
    bool focusContent();

    /** The current overlay (shown or closed), or null. */
    OverlayContainer* getCurrent() const noexcept { return current.get(); }
    bool isShowingOverlay() const;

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
    void handleAsyncUpdate() override;

    juce::Component& owner;
    std::unique_ptr<OverlayContainer> current;
    std::vector<std::unique_ptr<OverlayContainer>> replaced;
    std::vector<std::unique_ptr<OverlayContainer::Content>> posted;
    /** What had the focus before the overlays opened. */
    juce::Component::SafePointer<juce::Component> focusBefore;
    /** The last component of the owner's window to have the focus while no overlay was shown. */
    juce::Component::SafePointer<juce::Component> lastFocusBehind;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayHost)
};
