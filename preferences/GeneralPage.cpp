#include "preferences/GeneralPage.h"

#include "widgets/AccessManager.h"
#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"
#include "core/CoreView.h"
#include "preferences/FunctionValue.h"

namespace
{
/** The lock's mode, looked up on every access: the lock may be replaced while a panel is open
    (the main component deletes it when it goes). */
quorix::AbstractValue<bool>* adminModeSetting()
{
    return new FunctionValue<bool> (
        [] { auto* am = AccessManager::getInstanceWithoutCreating(); return am != nullptr && am->isAdminModeEnabled(); },
        [] (const bool& on) {
            if (auto* am = AccessManager::getInstance())
                am->setAdminModeEnabled (on);
        });
}

bool hasAdminPassword()
{
    auto* am = AccessManager::getInstance();
    return am != nullptr && am->hasAdminPassword();
}
} // namespace

GeneralPage::GeneralPage (CoreView& c, int numCpuItems)
    : core (&c)
    , numCpuCoresValue ("NumCPUCores", new quorix::RemoteValue<int, CoreView> (&c, &CoreView::getNumParallelWorkers, &CoreView::setNumParallelWorkers))
    , adminModeValue ("EnableAdminMode", adminModeSetting())
    , cpuLimitValue ("CPU Limit enabled",
                     new quorix::RemoteValue<bool, CoreView> (&c, &CoreView::isNumOfWorkersRestricted, &CoreView::setNumOfWorkersRestricted))
{
    AccessManager::getInstance(); // the lock exists while its page does

    addEntry (&adminModeValue);
    new quorix::ToogleButtonValueSyncronizer<bool> (adminModeCheckBox, adminModeValue);
    adminModeValue.addListener (this); // (tells everyone once: ignored while constructing)
    addAndMakeVisible (adminModeCheckBox);

    enterPasswordButton.addListener (this);
    addAndMakeVisible (enterPasswordButton);
    recoveryPasswordButton.addListener (this);
    addAndMakeVisible (recoveryPasswordButton);

    const int n = numCpuItems > 0 ? numCpuItems : c.getNumLogicalProcessors();
    for (int i = 1; i <= n; ++i)
        numCpuCoresComboBox.addItem (juce::String (i), i);
    addAndMakeVisible (numCpuCoresComboBox);
    addEntry (&numCpuCoresValue);
    new quorix::ComboboxValueSyncronizer<int> (numCpuCoresComboBox, numCpuCoresValue);

    new quorix::ToogleButtonValueSyncronizer<bool> (cpuLimitCheckBox, cpuLimitValue);
    addEntry (&cpuLimitValue);
    addAndMakeVisible (cpuLimitCheckBox);

    constructing = false;
}

GeneralPage::~GeneralPage()
{
    adminModeValue.removeListener (this);
    enterPasswordButton.removeListener (this);
    recoveryPasswordButton.removeListener (this);
}

void GeneralPage::valueHasChanged (quorix::SaveAndCancelableValue<bool>& value)
{
    if (constructing || &value != &adminModeValue)
        return;
    if (! adminModeValue.getValue() || hasAdminPassword())
        return;

    // Switching the lock on needs a password: ask for one now. The routine's dialogs do not
    // block the window, so this page may be gone (a new panel opened) when it answers; the
    // password it stores is kept all the same.
    const juce::Component::SafePointer<GeneralPage> self (this);
    AccessManager::getInstance()->enterPasswordRoutine ([self] (bool passwordSet) {
        if (passwordSet || self == nullptr)
            return;
        if (self->adminModeValue.getValue())
            self->adminModeValue.setValue (false); // unticks the box
    });
}

void GeneralPage::buttonClicked (juce::Button* button)
{
    if (button == &enterPasswordButton)
        AccessManager::getInstance()->enterPasswordRoutine ({});
    else if (button == &recoveryPasswordButton)
        AccessManager::getInstance()->enterRecoveryPasswordRoutine ({}); // takes effect at once, like a new password
}

void GeneralPage::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 61)
        return;
    g.setColour (kelvane::style::tabRowColour);
    g.fillRect (20, (int) ((float) h * 0.66f), w - 60, 1);
}

void GeneralPage::resized()
{
    auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel());
    const int rowHeight = lf != nullptr ? lf->getDialogButtonHeight (enterPasswordButton) : 17;

    const int h = juce::jmax (0, getHeight());
    const int topHeight = juce::jmin (h, (int) ((double) h * 0.3));
    const int rest = h - topHeight;
    const int middleHeight = juce::jmin (rest, (int) ((double) rest * 0.5));
    const int content = getWidth() >= 271 ? getWidth() - 270 : 0;

    const int y1 = (topHeight - rowHeight) / 2;
    const int buttonWidth = juce::jmin (content, 100);
    enterPasswordButton.setBounds (135 + content - buttonWidth, y1, buttonWidth, rowHeight);
    adminModeCheckBox.setBounds (135, y1, content - buttonWidth, rowHeight);

    auto* comboLf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&numCpuCoresComboBox.getLookAndFeel());
    const int comboHeight = comboLf != nullptr ? comboLf->getComboBoxPreferredBounds().getHeight() : rowHeight;
    const int y2 = topHeight + (middleHeight - comboHeight) / 2;
    const int comboWidth = juce::jmin (content, 70);
    numCpuCoresComboBox.setBounds (135 + content - comboWidth, y2, comboWidth, comboHeight);
    cpuLimitCheckBox.setBounds (135, y2, content - comboWidth, comboHeight);

    // Below the separator line, right-aligned in the same column.
    const int separatorY = (int) ((float) h * 0.66f);
    const int y3 = separatorY + (h - separatorY - rowHeight) / 2;
    const int recoveryWidth = juce::jmin (content, 180);
    recoveryPasswordButton.setBounds (135 + content - recoveryWidth, y3, recoveryWidth, rowHeight);
}
