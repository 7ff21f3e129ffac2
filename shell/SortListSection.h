#pragma once
// The menu-bar section that sorts the job table: a drop-down list of sort keys and, over its
// left end, a two-arrow button for ascending or descending order. It writes the table model's
// sort state and shows whatever the model reports (a sort from the header, a manual reorder),
// and offers "Processing Order" only when there is a processing order to sort by.
#include "widgets/CustomizedComboBox.h"
#include "shell/MenuBar.h"
#include "core/CoreView.h"

class Peer;

class SortListSection : public MenuBar::MenuSection,
                        public juce::ComboBox::Listener,
                        public juce::Button::Listener,
                        public juce::ChangeListener,
                        public CoreView::ChangeListener
{
public:
    static constexpr const char* name = "SortListSection";
    static constexpr int processingOrderKey = 5;

    /** Up (lit when ascending) over down (lit when descending). */
    class ArrowUpDownButton : public juce::Button
    {
    public:
        ArrowUpDownButton();
        ~ArrowUpDownButton() override;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArrowUpDownButton)
    };

    explicit SortListSection (Peer* peer);
    ~SortListSection() override;

    void resized() override;

    /** Either control: the selected key (0 when none) and the arrow's direction are written. */
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;
    /** From the table model: key 0 reads "manual" and hides the arrows. A key chosen in the
        list but not yet written stays shown. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Type 2: "Processing Order" is enabled during a user run or once a job was processed. */
    void coreChanged (int changeType) override;

    CustomizedComboBox& getSortKeyBox() noexcept { return sortKeyBox; }
    ArrowUpDownButton& getOrderButton() noexcept { return orderButton; }

private:
    void writeSortState();

    Peer* peer;
    CustomizedComboBox sortKeyBox;
    /** The key the box shows as the model's (0 for "manual"); another selected id is the
        user's choice on its way to the model. */
    int shownKey = 0;
    ArrowUpDownButton orderButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SortListSection)
};
