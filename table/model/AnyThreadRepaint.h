#pragma once
// Repainting a component from a thread that is not the message thread.
#include <juce_gui_basics/juce_gui_basics.h>

/** Repaints the component: directly on the message thread; from any other thread only after
    gaining the message manager lock, which gives up when the calling thread is asked to exit.
    True when it repainted. The caller keeps the component alive for the call. */
bool repaintFromAnyThread (juce::Component& component);
