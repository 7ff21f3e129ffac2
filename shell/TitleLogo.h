#pragma once
// The product logo at the right end of the main window's header, and the container that
// shows it: ComponentSwitcher shows one of its children (pages) at a time over its whole
// area and moves on to the next page when the shown one hides itself.
#include "widgets/ImageButtons.h"

class Peer;

class TitleLogo : public juce::Component
{
public:
    /** The command a click on the logo invokes through the main component's command manager. */
    static constexpr int commandId = 18;

    explicit TitleLogo (Peer& peer);
    ~TitleLogo() override;

    /** Binds the logo button to its command each time the chain of parents changes. */
    void parentHierarchyChanged() override;
    /** The button at its display size, centred (cut off when the logo is smaller). */
    void resized() override;

    /** The button's display size: half the embedded image's state size (174 x 54). */
    juce::Rectangle<int> getLogoSize() const { return logoButton.getImageBounds(); }

    CustomizedImageButton& getLogoButton() noexcept { return logoButton; }

private:
    Peer& peer;
    CustomizedImageButton logoButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TitleLogo)
};

//==============================================================================
class ComponentSwitcher : public juce::Component,
                          private juce::ComponentListener
{
public:
    ComponentSwitcher();
    ~ComponentSwitcher() override;

    /** Hides the current page and shows child number index at the full size (none when there
        is no such child); a page showing on screen gets the keyboard focus. */
    void switchTo (int index);

    void resized() override;

    /** The page shown now, or null. */
    juce::Component* getCurrentComponent() const noexcept { return currentComponent.get(); }

private:
    void componentVisibilityChanged (juce::Component&) override;

    juce::WeakReference<juce::Component> currentComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentSwitcher)
};
