#pragma once
// The main window's content over an engine, built the one way the application builds it: the
// Peer with its table, the settings it stores its state in, its state module in the engine,
// the first change sent and the window's minimum size set. The caller shows the window and
// restores the engine's state (the application first hands the engine its window state access).
class KelvaneEngine;
class KelvaneWindow;
class Peer;

Peer& installMainWindowContent (KelvaneWindow& window, KelvaneEngine& engine);
