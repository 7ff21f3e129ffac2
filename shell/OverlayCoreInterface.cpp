/*
 * Routes the core's dialogs, and any report the opener could not open, to a Peer as overlays. The
 * SafePointer falls back to Peer::findPeer when the given Peer was null or has been deleted. When
 * no Peer is found, nothing is shown.
 */
#include "shell/OverlayCoreInterface.h"

#include "shell/Peer.h"
#include "widgets/ApplicationDialogs.h"
#include "widgets/SystemOpener.h"

OverlayCoreInterface::OverlayCoreInterface (Peer* p)
    : peer (p)
{
}

void OverlayCoreInterface::showDialog (int kind, const juce::String& title, const juce::String& message)
{
    auto* target = peer != nullptr ? dynamic_cast<Peer*> (peer.getComponent()) : Peer::findPeer (nullptr);
    if (target != nullptr)
        target->postOverlay (kelvane::Dialog::createOkDialog ({ kind, title, message }));
}

juce::String OverlayCoreInterface::openFailedTitle (Report which)
{
    return which == Report::summary ? summaryTitle : fileReportTitle;
}

juce::String OverlayCoreInterface::openFailedMessage (const juce::File& file, Report which, bool openerAvailable)
{
    // Any value other than summary or inputSide gives "The output report".
    const char* const report = which == Report::summary ? "The summary report" : (which == Report::inputSide ? "The input report" : "The output report");
    juce::String message (juce::String (report) + " was written to\n" + file.getFullPathName() + "\nbut it could not be opened.");
    // The note about the missing opener is added only when the opener itself was absent, not when
    // it failed.
    if (! openerAvailable)
        message << "\n" << kelvane::SystemOpener::missingOpenerMessage;
    return message;
}

void OverlayCoreInterface::openReport (const juce::File& file, Report which)
{
    // The answer may come after this object has gone: it holds only what it needs.
    kelvane::SystemOpener::openFileInBackground (file, [target = peer, file, which] (kelvane::SystemOpener::Outcome outcome) {
        // A report that opened shows no dialog.
        if (outcome.opened)
            return;
        auto* p = target != nullptr ? dynamic_cast<Peer*> (target.getComponent()) : Peer::findPeer (nullptr);
        if (p != nullptr)
            p->postOverlay (kelvane::Dialog::createOkDialog ({ 2, openFailedTitle (which), openFailedMessage (file, which, outcome.openerAvailable) }));
    });
}
