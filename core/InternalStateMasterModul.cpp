#include "core/InternalStateMasterModul.h"

#include "chain/GuardedXml.h"

InternalStateMasterModul::InternalStateMasterModul (const juce::String& modulName, ApplicationSettings* settingsStore)
    : InternalStateModul (modulName)
    , settings (settingsStore)
{
    startTimer (autosavePeriodMs);
}

InternalStateMasterModul::~InternalStateMasterModul()
{
    stopTimer();
}

void InternalStateMasterModul::stateChanged (const juce::String&)
{
    storeState();
}

bool InternalStateMasterModul::isStateFromThisVersion (const juce::XmlElement&)
{
    return true;
}

juce::String InternalStateMasterModul::createStateText()
{
    juce::XmlElement root (getName());
    storeStateRecursive (root);
    return root.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

void InternalStateMasterModul::storeState()
{
    // A partly restored tree must never replace the stored one.
    if (restoring)
    {
        changeDuringRestore = true;
        return;
    }

    auto* props = settings != nullptr ? settings->getUserSettings() : nullptr;

    if (props == nullptr)
        return;

    props->setValue (getName(), createStateText());

    // setValue writes only when the text changed; a write that failed before
    // (full disk, unwritable folder) is retried here. A failure leaves the old
    // file in place: the file is written through a temporary file.
    settings->saveIfNeeded();
}

bool InternalStateMasterModul::restoreFromSettings()
{
    auto* props = settings != nullptr ? settings->getUserSettings() : nullptr;

    if (props == nullptr)
    {
        startupRestoreFinished = true;
        return false;
    }

    // Read leniently and without recursion: a damaged tree keeps what can be read, and a
    // deeply nested one cannot overflow the stack.
    auto xml = GuardedXml::parse (props->getValue (getName()), GuardedXml::settingsTree).root;

    if (xml == nullptr || ! isStateFromThisVersion (*xml))
    {
        if (xml != nullptr)
            storedStateWillBeReplaced (*xml);
        storeState();
        xml = GuardedXml::parse (props->getValue (getName()), GuardedXml::settingsTree).root;
    }

    if (xml != nullptr)
    {
        restoring = true;
        changeDuringRestore = false;
        restoreStateRecursive (*xml);
        restoring = false;

        if (changeDuringRestore)
        {
            changeDuringRestore = false;
            storeState();
        }
    }

    startupRestoreFinished = true;
    return true;
}

bool InternalStateMasterModul::isApplicationInitialising() const
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->isInitialising();

    return ! startupRestoreFinished;
}

void InternalStateMasterModul::autosave()
{
    if (! restoring && ! isApplicationInitialising())
        storeState();
}

void InternalStateMasterModul::timerCallback()
{
    autosave();
}
