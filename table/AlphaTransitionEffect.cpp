/*
 * Registers as listener on both components, so the deletion of either one ends the effect, and
 * raises the target's alpha by a fixed step on each timer tick until it reaches the end alpha.
 */
#include "table/AlphaTransitionEffect.h"

AlphaTransitionEffect::AlphaTransitionEffect (juce::Component* t, juce::Component* w, float start, float end, float s)
    : target (t)
    , watched (w)
    , startAlpha (start)
    , endAlpha (end)
    , step (s)
{
    if (auto* c = target.get())
        c->addComponentListener (this);
    if (watched == nullptr)
    {
        if (auto* c = target.get())
            c->setAlpha (startAlpha);
        startTimer (periodMs);
    }
    else
        watched->addComponentListener (this);
}

AlphaTransitionEffect::~AlphaTransitionEffect()
{
    if (auto* w = watched.get())
        w->removeComponentListener (this);
    if (auto* t = target.get())
        t->removeComponentListener (this);
}

// Either component being deleted leads here, so the effect never outlives them.
void AlphaTransitionEffect::componentBeingDeleted (juce::Component&)
{
    finish();
}

void AlphaTransitionEffect::componentVisibilityChanged (juce::Component& c)
{
    // Only the watched component starts the fade (the target's own visibility does not).
    if (&c != watched.get() || ! c.isVisible() || isTimerRunning())
        return;
    if (auto* t = target.get())
        t->setAlpha (startAlpha);
    startTimer (periodMs);
}

void AlphaTransitionEffect::timerCallback()
{
    auto* t = target.get();
    if (t == nullptr)
        return finish();
    // Steps from the target's present alpha and clamps at endAlpha; with the defaults of 0 to 1 by
    // 0.04 the fade takes about 25 ticks, about one second.
    const float alpha = juce::jmin (endAlpha, t->getAlpha() + step);
    t->setAlpha (alpha);
    if (alpha < endAlpha)
        return;
    finish();
}

void AlphaTransitionEffect::finish()
{
    stopTimer();
    delete this; // the framework allows a timer to be deleted from its own callback
}
