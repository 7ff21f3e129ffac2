#pragma once
// Fades a component in: when the watched component becomes visible (at once without one),
// the target becomes transparent and gains opacity on a 40 ms timer until it is opaque. The
// effect owns itself: it deletes itself when the fade is done or when the target or the
// watched component is deleted (also before the fade began or while it runs, so a window
// closed early leaves nothing behind).
#include <juce_gui_basics/juce_gui_basics.h>

class AlphaTransitionEffect : public juce::ComponentListener,
                              private juce::Timer
{
public:
    static constexpr int periodMs = 40;

    /** Create with new; never delete it yourself. */
    AlphaTransitionEffect (juce::Component* target, juce::Component* watched,
                           float startAlpha = 0.0f, float endAlpha = 1.0f, float step = 0.04f);

    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    bool isFading() const noexcept { return isTimerRunning(); }
    /** One timer step (tests call it instead of waiting). */
    void tick() { timerCallback(); }

private:
    ~AlphaTransitionEffect() override;
    void timerCallback() override;
    void finish();

    juce::WeakReference<juce::Component> target, watched;
    float startAlpha, endAlpha, step;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlphaTransitionEffect)
};
