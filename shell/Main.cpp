// The process entry of the application: JUCE's standard start sequence for KelvaneApp.
#include "shell/KelvaneApp.h"

START_JUCE_APPLICATION (KelvaneApp)
