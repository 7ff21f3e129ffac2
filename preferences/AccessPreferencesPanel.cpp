#include "preferences/AccessPreferencesPanel.h"

#include "shell/Peer.h"
#include "preferences/CustomPreferencesPanel.h"

namespace
{
/** The panel's window side: the main window's Peer, looked up on every call (the panel keeps
    no pointer to it). */
class PeerPreferencesHost : public PreferencesHost
{
public:
    void showOverlay (std::unique_ptr<OverlayContainer::Content> content) override
    {
        if (auto* peer = Peer::findPeer (nullptr))
            peer->showOverlay (std::move (content));
    }

    void closePreferencesPanel() override
    {
        if (auto* peer = Peer::findPeer (nullptr))
            peer->preferencesPanel.reset();
    }
};

PeerPreferencesHost& peerHost()
{
    static PeerPreferencesHost host; // stateless, so it may outlive every Peer
    return host;
}

AccessPreferencesPanel instance;
} // namespace

AccessPreferencesPanel::AccessPreferencesPanel()
    : AccessObject (accessId, accessDisplayName)
{}

AccessPreferencesPanel::~AccessPreferencesPanel() = default;

AccessPreferencesPanel& AccessPreferencesPanel::getInstance()
{
    return instance;
}

void AccessPreferencesPanel::runGuardedAction()
{
    auto* peer = Peer::findPeer (nullptr);
    if (peer == nullptr || peer->core == nullptr)
        return;

    auto panel = std::make_unique<CustomPreferencesPanel> (*peer->core, peerHost());
    auto& p = *panel;
    peer->preferencesPanel = std::move (panel); // an open panel goes here, with its edits
    peer->addAndMakeVisible (p);                // in front of the Peer's other children
    if (auto* overlay = peer->overlay.getCurrent(); overlay != nullptr && overlay->getParentComponent() == peer)
        overlay->toFront (false); // a dialog on screen stays in front of the panel
    peer->resized();
    peer->focusOverlay(); // the panel, unless a dialog is in front of it
}
