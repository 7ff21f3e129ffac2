#include "shell/QuitConfirmation.h"

#include "widgets/ApplicationDialogs.h"
#include "widgets/ImageButtons.h"
#include "shell/Peer.h"

namespace QuitConfirmation
{
namespace
{
enum class Question
{
    none,
    processing,
    processingAndWatchfolder,
    watchfolder
};

Question questionThatApplies (CoreView& core, juce::PropertiesFile* userSettings)
{
    const bool watchfolder = core.isWatchfolderEnabled();
    // Asked whatever the "Don't ask again" setting holds: a batch would be cut short.
    if ((core.getRunFlags() & CoreView::userRunActive) != 0)
        return watchfolder ? Question::processingAndWatchfolder : Question::processing;
    if (watchfolder && (userSettings == nullptr || userSettings->getBoolValue (warnOnShutDownKey, true)))
        return Question::watchfolder;
    return Question::none;
}

const char* messageOf (Question q)
{
    switch (q)
    {
        case Question::processing: return processingMessage;
        case Question::processingAndWatchfolder: return processingAndWatchfolderMessage;
        case Question::watchfolder: return watchfolderMessage;
        case Question::none: break;
    }
    return "";
}

/** The open question follows the core: when what it asks about no longer holds (the run has
    ended, the watch folder was switched), it turns into the question that applies now, or
    closes when none does. The application stays: only a "Yes" quits. */
class QuitQuestion : public kelvane::Dialog,
                     private CoreView::ChangeListener
{
public:
    QuitQuestion (Question q, CoreView& c, juce::PropertiesFile* s, std::function<void()> quitFunction)
        : kelvane::Dialog (Config { 1, dialogTitle, messageOf (q) }, nullptr)
        , question (q)
        , core (c)
        , userSettings (s)
        , quit (std::move (quitFunction))
    {
        // The settings store outlives the window and so this dialog.
        callback = [settings = userSettings, quitNow = quit, watchfolderQuestion = q == Question::watchfolder] (int result, kelvane::Dialog& d) {
            // Kept for both buttons: ticked and "Cancel" also stops future warnings.
            if (watchfolderQuestion)
                if (auto* box = dynamic_cast<LabeledImageCheckBoxButton*> (d.getContentComponent()); box != nullptr && settings != nullptr)
                    settings->setValue (warnOnShutDownKey, ! box->getToggleState());
            if (result == 1 && quitNow)
                quitNow();
        };
        addButton ("Cancel", 0);
        addButton ("Yes", 1);
        if (q == Question::watchfolder)
        {
            auto box = std::make_unique<LabeledImageCheckBoxButton> (dontAskAgainText, juce::String());
            box->setClickingTogglesState (true);
            setContentComponent (std::move (box), { 0, 0, 105, 30 });
        }
        core.addChangeListener (this);
    }

    ~QuitQuestion() override { core.removeChangeListener (this); }

private:
    void coreChanged (int changeType) override
    {
        if (changeType != 2 || settled)
            return;
        auto* peer = Peer::findPeer (this);
        if (peer == nullptr || ! peer->overlay.isShowingOverlay() || peer->overlay.getCurrent() != overlayContainer)
            return;
        const auto now = questionThatApplies (core, userSettings);
        if (now == question)
            return;
        settled = true;
        if (now == Question::none)
            closeOverlay();
        else
            peer->showOverlay (std::make_unique<QuitQuestion> (now, core, userSettings, quit));
    }

    const Question question;
    CoreView& core;
    juce::PropertiesFile* const userSettings;
    const std::function<void()> quit;
    bool settled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitQuestion)
};
} // namespace

void request (CoreView& core, juce::PropertiesFile* userSettings, Peer* peer, std::function<void()> quit)
{
    const auto q = questionThatApplies (core, userSettings);
    if (peer == nullptr || q == Question::none)
    {
        quit();
        return;
    }
    peer->showOverlay (std::make_unique<QuitQuestion> (q, core, userSettings, std::move (quit)));
}
} // namespace QuitConfirmation
