#pragma once
// The rules of a quit request (Ctrl+Q, the window's close button, the session ending): while
// a run started by the user is active the user is asked "Exit" with "Cancel" and "Yes"; while
// only the watch folder is enabled the user is asked too, with a "Don't ask again" box whose
// answer is kept in the settings ("warnOnShutDownIfWatchfolderEnabled": "0" never asks again,
// "1" or absent asks); otherwise the application quits at once. Nothing blocks: the answer
// arrives through the dialog's buttons. A second request while a dialog is open replaces it.
// An open question follows the core: when the run it asks about ends (or the watch folder is
// switched) it becomes the question that applies then, or closes when none does; the
// application goes on running until the user answers "Yes" to a question.
#include "core/CoreView.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

class Peer;

namespace QuitConfirmation
{
inline constexpr const char* warnOnShutDownKey = "warnOnShutDownIfWatchfolderEnabled";
inline constexpr const char* dialogTitle = "Exit";
inline constexpr const char* processingMessage = "Would you like to exit while processing?";
inline constexpr const char* processingAndWatchfolderMessage =
    "Quitting now will cancel the current batch processing and the Watch Folder will no longer be monitored. Quit anyway?";
inline constexpr const char* watchfolderMessage =
    "Files in the watch folder will no longer be processed automatically if you quit.\n\n Are you sure you want to quit?\n\n";
inline constexpr const char* dontAskAgainText = "Don't ask again";

/** Decides, asks over the peer when needed, and calls quit once the answer is to quit.
    userSettings may be null (then the warning is always shown and the answer not kept). Without
    a peer nothing can be asked: quit is called at once. */
void request (CoreView& core, juce::PropertiesFile* userSettings, Peer* peer, std::function<void()> quit);
} // namespace QuitConfirmation
