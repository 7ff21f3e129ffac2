#pragma once
// The look-and-feel of a file browser's current-path box: a dark field without outline and
// labels in one line. It belongs to the box and deletes itself with it.
#include "style/KelvaneLookAndFeel.h"

namespace kelvane
{
class HackyFeel : public KelvaneLookAndFeel,
                  public juce::ComponentListener
{
public:
    HackyFeel();
    ~HackyFeel() override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    void componentBeingDeleted (juce::Component&) override;

    /** How many exist now (message thread only); lets tests see that each box frees its own. */
    static int getNumLiveInstances() noexcept { return liveInstances; }

private:
    static inline int liveInstances = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HackyFeel)
};
} // namespace kelvane
