/*
 * Replaces the combo box's usual pop-up with a CustomComboBoxMenu that lies over the box on the
 * desktop and blocks in its own modal loop inside showPopup. The list copies the box's items and
 * label, stacks its rows below the box's height, highlights the row under the mouse, and ends
 * through finish with an item id or 0. The modal manager then calls listFinished, which applies a
 * nonzero id to the box. While the loop runs, the box and the list point at each other (openList,
 * owner), and each side checks that the other is still alive before touching it.
 */
#include "widgets/CustomizedComboBox.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"

using namespace kelvane::style;

namespace
{
/** A section heading row. */
class HeadlineComp : public juce::Component
{
public:
    // Keeps its own copy of the heading text, which paint passes to the look-and-feel on every
    // repaint.
    explicit HeadlineComp (const juce::String& t)
        : text (t)
    {}
    ~HeadlineComp() override = default;

    void paint (juce::Graphics& g) override { getLookAndFeel().drawPopupMenuSectionHeader (g, getLocalBounds(), text); }

    juce::String text;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadlineComp)
};

/** A separator row. */
class SeparatorComp : public juce::Component
{
public:
    SeparatorComp() = default;
    ~SeparatorComp() override = default;

    void paint (juce::Graphics& g) override
    {
        // Drawn as a separator item (the third argument) with no text, icon or shortcut, and
        // greyed when the row is disabled.
        getLookAndFeel().drawPopupMenuItem (g, getLocalBounds(), true, isEnabled(), false, false, false, {}, {}, nullptr, nullptr);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeparatorComp)
};
} // namespace

//==============================================================================
CustomizedComboBox::CustomizedComboBox (const juce::String& name)
    : juce::ComboBox (name)
{
    // The box's text can then change only by choosing an item from the list.
    setEditableText (false);
}

CustomizedComboBox::~CustomizedComboBox()
{
    // An open list ends its loop; showPopup's frame then finds this box gone.
    if (openList != nullptr)
        openList->inputAttemptWhenModal();
}

// Static, so the modal manager can call it after the loop without the list. forComponent passes
// the box through a safe pointer, so box is null if the box was deleted while the list was open. A
// result of 0 means the list closed without a choice and leaves the selection alone. A nonzero id
// is applied asynchronously: result 3 selects item 3 after this call returns.
void CustomizedComboBox::listFinished (int result, CustomizedComboBox* box)
{
    if (box == nullptr)
        return;
    box->hidePopup();
    if (result != 0)
        box->setSelectedId (result, juce::sendNotificationAsync);
}

void CustomizedComboBox::showPopup()
{
    // The modal loop keeps dispatching events, so another click on the box can reach showPopup
    // while a list is already open; this flag makes that second call return at once.
    if (isShowingPopup)
        return;
    isShowingPopup = true;

    // Checked after the loop, because a box deleted inside the loop must not have its members
    // written.
    const juce::Component::SafePointer<CustomizedComboBox> self (this);
    {
        // The list lives on the stack for the length of the loop and is destroyed at the end of
        // this block, after openList has been cleared.
        CustomComboBoxMenu list (juce::ModalCallbackFunction::forComponent (listFinished, this), this);
        list.setOpaque (false);
        list.setInterceptsMouseClicks (true, true);
        // The list listens to itself and to all its nested children, so mouseEnter, mouseExit and
        // mouseUp arrive here with eventComponent set to the row under the mouse.
        list.addMouseListener (&list, true);
        list.addItemsOf (*this);

        // Lets the box's destructor end the loop through the list if the box goes away first.
        openList = &list;
        list.runModal(); // everything else keeps running in here; this box may be deleted meanwhile
        if (self != nullptr)
            openList = nullptr;
    }
    if (self != nullptr)
        isShowingPopup = false;
}

//==============================================================================
CustomComboBoxMenu::CustomComboBoxMenu (juce::ModalComponentManager::Callback* cb, juce::ComboBox* ownerBox)
    : callback (cb)
    , owner (ownerBox)
{
    // With no owner the list gets no look-and-feel of its own and an empty text copy.
    if (ownerBox == nullptr)
        return;
    // Shares the box's look-and-feel so that getIdealRowHeight and paint can find the application
    // one; the destructor clears it again.
    setLookAndFeel (&ownerBox->getLookAndFeel());

    // A copy of the box's own label (its text, font, colours and place): the list lies over
    // the box at the box's position, so the same place in the list is over the text.
    for (auto* child : ownerBox->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            // If the box has several Label children, the last one's settings win.
            ownerText.setText (label->getText(), juce::dontSendNotification);
            ownerText.setFont (label->getFont());
            ownerText.setJustificationType (label->getJustificationType());
            ownerText.setBorderSize (label->getBorderSize());
            ownerText.setColour (juce::Label::textColourId, label->findColour (juce::Label::textColourId));
            ownerText.setBounds (label->getBounds());
        }
    // A click over this text goes to the list itself, where mouseUp finds no row and closes the
    // list without a change.
    ownerText.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (ownerText);
}

CustomComboBoxMenu::~CustomComboBoxMenu()
{
    // Stops the self-listening set up in showPopup before the rows are deleted.
    removeMouseListener (this);
    for (int i = items.size(); --i >= 0;)
        items.remove (i); // last first
    setLookAndFeel (nullptr);
}

int CustomComboBoxMenu::getOwnerHeight() const
{
    return owner != nullptr ? owner->getHeight() : 0;
}

void CustomComboBoxMenu::addItem (const juce::String& text, int itemId, bool isTicked, bool isEnabled)
{
    // The item id is kept as the label's component ID, and mouseUp reads it back with getIntValue:
    // "7" gives id 7.
    auto* label = new juce::Label ({}, text);
    label->setComponentID (juce::String (itemId));
    label->setJustificationType (juce::Justification::centredLeft);
    label->setColour (juce::Label::textColourId, isEnabled ? lightGreyColour : greyColour);
    // Ticked items are drawn bold in the box's combo font. Each ticked item overwrites selectedId,
    // so the last one ticked counts.
    auto font = owner != nullptr ? getLookAndFeel().getComboBoxFont (*owner) : juce::Font();
    font.setStyleFlags (isTicked ? juce::Font::bold : juce::Font::plain);
    label->setFont (font);
    label->setEnabled (isEnabled);
    addAndMakeVisible (label);
    items.add (label);
    if (isTicked)
        selectedId = itemId;
}

void CustomComboBoxMenu::addSeparator()
{
    // Separators and headings carry no id, so mouseUp treats a click on them as no choice.
    addAndMakeVisible (items.add (new SeparatorComp()));
}

void CustomComboBoxMenu::addSectionHeading (const juce::String& text)
{
    addAndMakeVisible (items.add (new HeadlineComp (text)));
}

void CustomComboBoxMenu::addItemsOf (juce::ComboBox& box)
{
    const int current = box.getSelectedId();
    // The false argument limits the walk to the top-level menu, so items inside submenus are not
    // added.
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu(), false); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            addSeparator();
        else if (item.isSectionHeader)
            addSectionHeading (item.text);
        else
            addItem (item.text, item.itemID, item.itemID == current, item.isEnabled);
    }
}

int CustomComboBoxMenu::getIdealRowHeight (juce::Component& row)
{
    // Only the application look-and-feel measures rows. With any other look-and-feel every row is
    // 0 high, and the list covers just the box area plus the margin.
    auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel());
    if (lf == nullptr)
        return 0;
    int w = 0, h = 0;
    // A label is measured as an item with its own text; a heading or separator is measured as a
    // separator. Both use 40 as the standard height.
    if (auto* label = dynamic_cast<juce::Label*> (&row))
        lf->getIdealPopupMenuItemSize (label->getText(), false, 40, w, h);
    else
        lf->getIdealPopupMenuItemSize ({}, true, 40, w, h);
    return h;
}

juce::Rectangle<int> CustomComboBoxMenu::computeBounds()
{
    int rows = 0;
    for (auto* row : items)
        rows += getIdealRowHeight (*row);
    if (owner == nullptr)
        return {};
    // Example: a box at screen (100, 200) sized 150 x 30, with three rows 24 high, gives (100,
    // 200, 150, 30 + 72 + 6), which is 108 high.
    const auto screen = owner->localAreaToGlobal (owner->getLocalBounds());
    return { screen.getX(), screen.getY(), screen.getWidth(), rows + owner->getHeight() + bottomMargin };
}

void CustomComboBoxMenu::runModal()
{
    setBounds (computeBounds());
    // Flag 0 asks for a bare desktop window with no title bar or native frame.
    addToDesktop (0);
    setVisible (true);
    toFront (true);
    setAlwaysOnTop (true);
    // The modal manager takes the callback, owns it and later deletes it. The list is not deleted
    // on dismissal (last argument false), because showPopup holds it on the stack.
    enterModalState (true, callback.release(), false);
    runModalLoop();
}

void CustomComboBoxMenu::resized()
{
    // Rows start below the strip that covers the box and share the remaining height in order. Once
    // that height is used up, the later rows get height 0, and mouseUp can never hit them.
    int y = getOwnerHeight();
    int remaining = getHeight() - y;
    for (auto* row : items)
    {
        const int h = juce::jmax (0, juce::jmin (remaining, getIdealRowHeight (*row)));
        row->setBounds (0, y, getWidth(), h);
        y += h;
        remaining -= h;
        if (auto* label = dynamic_cast<juce::Label*> (row))
        {
            // The left inset is set again on every layout, so item text is indented 20 px whatever
            // borders the label had.
            auto border = label->getBorderSize();
            border.setLeft (20);
            label->setBorderSize (border);
        }
    }
}

void CustomComboBoxMenu::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel()))
        if (owner != nullptr)
            lf->drawComboBoxMenuBackground (g, getWidth(), getHeight(), *owner);

    // A value of 0 means no item is under the mouse. Example: a row at y 30 that is 24 high gives
    // centre 42 and a bar from 30 to 54, inset 1 px at each side.
    if (highlightCentreY != 0)
    {
        g.setColour (listHighlightColour);
        g.fillRect (1, highlightCentreY - highlightHeight / 2, getWidth() - 2, highlightHeight);
    }
}

void CustomComboBoxMenu::refreshTextColour (juce::Label& label)
{
    label.setColour (juce::Label::textColourId, label.isEnabled() ? lightGreyColour : greyColour);
}

void CustomComboBoxMenu::mouseEnter (const juce::MouseEvent& e)
{
    auto* label = dynamic_cast<juce::Label*> (e.eventComponent);
    if (label == nullptr || ! items.contains (label))
        return;
    // Recolours by enabled state, so a disabled item keeps its grey.
    refreshTextColour (*label);
    highlightCentreY = label->getY() + label->getHeight() / 2;
    highlightHeight = label->getHeight();
    repaint();
}

void CustomComboBoxMenu::mouseExit (const juce::MouseEvent& e)
{
    // Leaving any row in items, including a heading or separator, clears the highlight.
    if (! items.contains (e.eventComponent))
        return;
    if (auto* label = dynamic_cast<juce::Label*> (e.eventComponent))
        refreshTextColour (*label);
    highlightCentreY = 0;
    repaint();
}

void CustomComboBoxMenu::mouseUp (const juce::MouseEvent& e)
{
    // After finish, further mouse-ups are ignored, so exitModalState is not called a second time.
    if (finished)
        return;

    const auto pos = e.getEventRelativeTo (this).getPosition();
    juce::Component* row = nullptr;
    // Rows do not overlap, so at most one contains the point; the area over the box and the bottom
    // margin match none.
    for (auto* r : items)
        if (r->getBounds().contains (pos))
            row = r;

    if (auto* label = dynamic_cast<juce::Label*> (row))
    {
        if (! label->isEnabled())
            return; // a disabled item cannot be picked
        // Sets the box at once and also passes the id on as the modal result, so listFinished sets
        // the same id again.
        selectedId = label->getComponentID().getIntValue();
        if (owner != nullptr)
            owner->setSelectedId (selectedId, juce::sendNotificationAsync);
        finish (selectedId);
        return;
    }
    // A heading, a separator, the area over the box, the margin: the list closes and the
    // selection stays as it was.
    finish (0);
}

// Also called by the box's destructor to end the loop.
void CustomComboBoxMenu::inputAttemptWhenModal()
{
    if (! finished)
        finish (selectedId); // the ticked item: nothing changes
}

bool CustomComboBoxMenu::keyPressed (const juce::KeyPress& key)
{
    // Escape closes the list as a click outside it does; a key held with it (a modifier the
    // window never saw released) does not keep it open.
    if (! key.isKeyCode (juce::KeyPress::escapeKey))
        return false;
    // Escape presses after the first one only return true.
    if (! finished)
        finish (0);
    return true;
}

void CustomComboBoxMenu::finish (int result)
{
    // Marks the list as done before leaving the modal state, so later clicks, keys and outside
    // input do nothing. Hiding it removes the window from view while showPopup still holds the
    // object.
    finished = true;
    exitModalState (result);
    setVisible (false);
}
