#pragma once
// The application's drop-down list: a combo box whose list is a borderless window laid over
// the box and extending downward, drawn by the application look-and-feel, with a grey bar
// under the row beneath the mouse. The list runs a modal loop until an item is chosen or the
// user clicks elsewhere; a click anywhere but on an enabled item closes it and changes nothing,
// and so does Escape (the list answers the keys while it is open: without a window manager the
// list's own window may never have the keyboard, and only the modal list can end its loop).
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CustomComboBoxMenu;

class CustomizedComboBox : public juce::ComboBox
{
public:
    explicit CustomizedComboBox (const juce::String& name);
    ~CustomizedComboBox() override;

    /** Opens the list and returns when it has closed; nothing while it is open. */
    void showPopup() override;

    bool isShowingList() const noexcept { return isShowingPopup; }

    /** The open list, or null. */
    CustomComboBoxMenu* getOpenList() const noexcept { return openList; }

private:
    static void listFinished (int result, CustomizedComboBox*);

    bool isShowingPopup = false;
    CustomComboBoxMenu* openList = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomizedComboBox)
};

//==============================================================================
/** The rows of the list: item labels (component ID = item id), section headings and
    separators, below the area over the combo box and above a bottom margin. The area over the
    box shows the box's text as the box shows it. */
class CustomComboBoxMenu : public juce::Component
{
public:
    /** Takes ownership of the callback until it is handed to the modal state. */
    CustomComboBoxMenu (juce::ModalComponentManager::Callback* callback, juce::ComboBox* owner);
    ~CustomComboBoxMenu() override;

    virtual void addItem (const juce::String& text, int itemId, bool isTicked, bool isEnabled);
    virtual void addSeparator();
    virtual void addSectionHeading (const juce::String& text);

    /** Adds the top-level items, headings and separators of the combo box, ticking the
        selected one. */
    void addItemsOf (juce::ComboBox&);

    /** The height a row asks of the application look-and-feel (0 with another one). */
    int getIdealRowHeight (juce::Component& row);

    /** Screen bounds: over the combo box, as wide, and tall enough for the box, the rows and
        the bottom margin. */
    juce::Rectangle<int> computeBounds();

    /** Shows the list on the desktop and runs its modal loop; returns when it has closed. */
    void runModal();

    int getSelectedId() const noexcept { return selectedId; }
    int getHighlightCentreY() const noexcept { return highlightCentreY; }
    const juce::OwnedArray<juce::Component>& getRows() const noexcept { return items; }
    int getOwnerHeight() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void inputAttemptWhenModal() override;
    bool keyPressed (const juce::KeyPress&) override;

    static constexpr int bottomMargin = 6;

private:
    void refreshTextColour (juce::Label&);
    void finish (int result);

    std::unique_ptr<juce::ModalComponentManager::Callback> callback;
    juce::Component::SafePointer<juce::ComboBox> owner;
    /** The box's text where the box shows it: the list's background covers the box. */
    juce::Label ownerText;
    juce::OwnedArray<juce::Component> items;
    int highlightCentreY = 0;
    int highlightHeight = 0;
    int selectedId = 0;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomComboBoxMenu)
};
