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

void OverlayCoreInterface::openFile (const juce::File& file)
{
    kelvane::SystemOpener::openFileInBackground (file);
}
