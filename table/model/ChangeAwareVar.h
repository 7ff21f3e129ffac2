#pragma once
// A value that is read from its source again only when a second, probe value has moved far
// enough: the footer's run-time estimate changes at most once per whole second of elapsed
// processing time instead of flickering with every tick of the core's estimate.
#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>

template <typename ValueType, typename ProbeType>
class ChangeAwareVar
{
public:
    using ValueSource = std::function<ValueType()>;
    using ProbeSource = std::function<ProbeType()>;

    /** Without a probe the value source is its own probe. The first read takes the value. */
    ChangeAwareVar (ValueSource valueSourceToUse, ProbeSource probeSourceToUse, ProbeType thresholdToUse, ProbeType quantumToUse)
        : valueSource (std::move (valueSourceToUse))
        , probeSource (std::move (probeSourceToUse))
        , threshold (thresholdToUse)
        , quantum (quantumToUse)
    {
    }

    ValueType get()
    {
        const ProbeType probe = probeSource ? probeSource() : (ProbeType) valueSource();
        if (! hasValue || std::abs (quantise (probe) - quantise (lastProbe)) >= threshold)
        {
            cachedValue = valueSource();
            lastProbe = probe;
            hasValue = true;
        }
        return cachedValue;
    }

private:
    ProbeType quantise (ProbeType p) const
    {
        if (quantum == ProbeType() || ! std::isfinite ((double) p))
            return p;
        return (ProbeType) (std::round ((double) p / (double) quantum) * (double) quantum);
    }

    ValueSource valueSource;
    ProbeSource probeSource;
    ProbeType threshold;
    ValueType cachedValue {};
    ProbeType lastProbe {};
    ProbeType quantum;
    bool hasValue = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangeAwareVar)
};
