#pragma once
// The kit's small message box: a panel with the error icon, a title, a message and a row of
// text buttons; the pressed button's number becomes the result and ends the modal state.
// A caller that waits builds it on the stack, sets ownedByCaller, calls showModal() and
// runModalLoop() and reads getResult(); one that does not wait makes it with new and shows
// it, and the modal state deletes it when it ends.
#include "uikit/Panel.h"

namespace quorix
{
/** Gives a dialog's keyboard focus to one component (its default button) whenever that one
    can take it; otherwise the usual order. */
class FocusOnComponent : public juce::KeyboardFocusTraverser
{
public:
    explicit FocusOnComponent (juce::Component* c)
        : component (c)
    {}

    juce::Component* getDefaultComponent (juce::Component* parentComponent) override
    {
        if (component != nullptr && component->isShowing() && component->isEnabled())
            return component;
        return juce::KeyboardFocusTraverser::getDefaultComponent (parentComponent);
    }

private:
    juce::Component* component;
};

class Dialog : public Panel,
               public juce::Button::Listener
{
public:
    Dialog (const juce::String& title, const juce::String& message);
    ~Dialog() override;

    /** Adds a button (owned by the dialog) that ends the dialog with result; laid out when
        the dialog is shown. */
    juce::TextButton* addButton (const juce::String& text, int result);

    virtual const juce::TextLayout& getMessageLayout() const { return messageLayout; }

    /** Ends the modal state with the number in the button's component ID. */
    void buttonClicked (juce::Button*) override;

    const juce::OwnedArray<juce::TextButton>& getButtons() const noexcept { return buttons; }
    const juce::AttributedString& getTitle() const noexcept { return title; }
    const juce::AttributedString& getMessage() const noexcept { return message; }

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    /** Focus asked of the dialog goes to the button with the smallest result. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

private:
    /** Gives the keyboard focus to the button with the smallest result. */
    void focusSmallestResult();
    int getIconWidth() const;
    int getIconHeight() const;

    juce::AttributedString title, message;
    juce::TextLayout messageLayout;
    juce::OwnedArray<juce::TextButton> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Dialog)
};
} // namespace quorix
