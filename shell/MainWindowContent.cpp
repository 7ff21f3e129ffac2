/*
 * Builds the Peer over the engine's core view, links it to the engine's settings and module tree,
 * and then hands it to the window.
 */
#include "shell/MainWindowContent.h"

#include "engine/KelvaneEngine.h"
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"

Peer& installMainWindowContent (KelvaneWindow& window, KelvaneEngine& engine)
{
    auto& core = engine.getCoreView();
    auto owned = std::make_unique<Peer> (window, &core);
    auto& peer = *owned;
    peer.createTable();
    peer.commands.setSettingsStore (&engine.getSettings());
    engine.addInterfaceModule (peer);
    window.setContentOwned (owned.release(), false);

    // Peer::coreChanged answers change type 2 by refreshing the command states, so the buttons
    // start out right.
    core.triggerChange (2);
    window.applyMinimumSize();
    return peer;
}
