#include "shell/QuitConfirmation.h"

#include "widgets/ApplicationDialogs.h"
#include "widgets/ImageButtons.h"
#include "shell/Peer.h"

namespace QuitConfirmation
{
void request (CoreView& core, juce::PropertiesFile* userSettings, Peer* peer, std::function<void()> quit)
{
    const bool userRun = (core.getRunFlags() & CoreView::userRunActive) != 0;
    const bool watchfolder = core.isWatchfolderEnabled();

    if (peer == nullptr || (! userRun && ! watchfolder))
    {
        quit();
        return;
    }

    if (userRun)
    {
        // Asked whatever the "Don't ask again" setting holds: a batch would be cut short.
        const kelvane::Dialog::Config config { 1, dialogTitle, watchfolder ? processingAndWatchfolderMessage : processingMessage };
        peer->showOverlay (kelvane::Dialog::createYesNoDialog (config, quit, {}, "Yes", "Cancel"));
        return;
    }

    if (userSettings != nullptr && ! userSettings->getBoolValue (warnOnShutDownKey, true))
    {
        quit();
        return;
    }

    // The settings store outlives the window and so this dialog.
    auto* settings = userSettings;
    auto dialog = std::make_unique<kelvane::Dialog> (kelvane::Dialog::Config { 1, dialogTitle, watchfolderMessage },
                                                     [settings, quit] (int result, kelvane::Dialog& d) {
                                                         // Kept for both buttons: ticked and "Cancel" also stops future warnings.
                                                         auto* box = dynamic_cast<LabeledImageCheckBoxButton*> (d.getContentComponent());
                                                         if (box != nullptr && settings != nullptr)
                                                             settings->setValue (warnOnShutDownKey, ! box->getToggleState());
                                                         if (result == 1)
                                                             quit();
                                                     });
    dialog->addButton ("Cancel", 0);
    dialog->addButton ("Yes", 1);
    auto box = std::make_unique<LabeledImageCheckBoxButton> (dontAskAgainText, juce::String());
    box->setClickingTogglesState (true);
    dialog->setContentComponent (std::move (box), { 0, 0, 105, 30 });
    peer->showOverlay (std::move (dialog));
}
} // namespace QuitConfirmation
