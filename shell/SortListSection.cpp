#include "shell/SortListSection.h"

#include "style/StyleConstants.h"
#include "shell/Peer.h"
#include "style/QrxLookAndFeel.h"

using namespace kelvane::style;

SortListSection::ArrowUpDownButton::ArrowUpDownButton()
    : juce::Button ("ArrowUpDownButton")
{
}

SortListSection::ArrowUpDownButton::~ArrowUpDownButton() = default;

void SortListSection::ArrowUpDownButton::paintButton (juce::Graphics& g, bool, bool)
{
    const int halfHeight = getHeight() >> 1;
    juce::Path up;
    up.addTriangle (0.5f, 0.1f, 1.0f, 1.0f, 0.0f, 1.0f);
    up.applyTransform (up.getTransformToScaleToFit (juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), (float) halfHeight - 0.5f),
                                                    true, juce::Justification::centred));
    const bool ascending = getToggleState();

    g.setColour (ascending ? lightGreyColour : greyColour);
    g.fillPath (up);

    // The mirror image in the lower half, pointing down.
    g.setColour (ascending ? greyColour : lightGreyColour);
    g.fillPath (up, juce::AffineTransform::verticalFlip (2.0f * (float) halfHeight + 0.5f));
}

//==============================================================================
SortListSection::SortListSection (Peer* p)
    : MenuSection (name)
    , peer (p)
    , sortKeyBox ("SortStates")
{
    sortKeyBox.addListener (this);
    sortKeyBox.setJustificationType (juce::Justification::centred);

    juce::Rectangle<int> preferred (0, 0, 54, 21);
    if (auto* laf = dynamic_cast<quorix::qrxLookAndFeel*> (&getLookAndFeel()))
        preferred = laf->getComboBoxPreferredBounds();
    sortKeyBox.setBounds (preferred.getX(), preferred.getY(), 150, preferred.getHeight());
    sortKeyBox.setTooltip ("sort your list");
    addAndMakeVisible (sortKeyBox);

    orderButton.setClickingTogglesState (true);
    orderButton.setTooltip ("click to change the sort order (asc/desc)");
    orderButton.addListener (this);
    addAndMakeVisible (orderButton);

    sortKeyBox.addItem ("Added to list", 1);
    sortKeyBox.addItem ("Duration", 2);
    sortKeyBox.addItem ("Name", 3);
    sortKeyBox.addItem ("Processing Status", 4);
    sortKeyBox.addItem ("Processing Order", processingOrderKey);

    preferredHeight = (float) sortKeyBox.getHeight();
    preferredWidth += (float) sortKeyBox.getWidth();

    peer->core->addChangeListener (this);
    peer->tableModel.addChangeListener (this);
}

SortListSection::~SortListSection()
{
    peer->tableModel.removeChangeListener (this);
    peer->core->removeChangeListener (this);
}

void SortListSection::resized()
{
    const int cw = sortKeyBox.getWidth(), ch = sortKeyBox.getHeight();
    sortKeyBox.setBounds (getWidth() / 2 - cw / 2, getHeight() / 2 - ch / 2, cw, ch);
    orderButton.setBounds (0, 3, getHeight(), getHeight() - 7);
}

void SortListSection::writeSortState()
{
    peer->tableModel.setSortState (sortKeyBox.getSelectedId(), orderButton.getToggleState(), true, true);
}

void SortListSection::comboBoxChanged (juce::ComboBox*)
{
    // The user's choice (the list tells of it from the message loop).
    shownKey = sortKeyBox.getSelectedId();
    writeSortState();
}

void SortListSection::buttonClicked (juce::Button*)
{
    writeSortState();
}

void SortListSection::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &peer->tableModel)
        return;
    auto& model = peer->tableModel;
    const int key = model.getSortState();
    const bool ascending = model.getBoolProperty (TableModel::tableSortOrder);

    // A key the user has just chosen is written when the list tells of it: until then the
    // model's messages (one every state change while a run sorts by status) leave the box
    // alone, or they would put the old key back and the choice would be lost. Showing the
    // model's key needs no notification: there is nothing to write back.
    if (sortKeyBox.getSelectedId() == shownKey)
    {
        if (key == 0)
            sortKeyBox.setText ("manual", juce::dontSendNotification);
        else
            sortKeyBox.setSelectedId (key, juce::dontSendNotification);
        shownKey = sortKeyBox.getSelectedId();
    }

    orderButton.setVisible (key != 0);
    orderButton.setToggleState (ascending, juce::dontSendNotification);
}

void SortListSection::coreChanged (int changeType)
{
    if (changeType != 2)
        return;
    auto& core = *peer->core;
    const bool enabled = (core.getRunFlags() & CoreView::userRunActive) != 0 || core.getJobStatistics().numDone >= 1;
    sortKeyBox.setItemEnabled (processingOrderKey, enabled);
}
