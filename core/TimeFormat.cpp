#include "core/TimeFormat.h"

#include <cmath>
#include <limits>

namespace
{
juce::String twoDigits (juce::int64 v)
{
    return (v < 10 ? "0" : "") + juce::String (v);
}
} // namespace

juce::String formatTimeSpan (float seconds)
{
    if (std::isnan (seconds))
        seconds = 0.0f;

    // Converting a float beyond the 64-bit range would be undefined: clamp first. Any real
    // duration is far inside it.
    const double limit = 9.0e18;
    const double truncated = std::trunc (juce::jlimit (-limit, limit, (double) seconds));
    const bool negative = truncated < 0.0;
    const auto t = (juce::int64) std::abs (truncated);

    const auto hours = t / 3600;
    const auto minutes = (t % 3600) / 60;
    const auto secs = t % 60;

    return (negative ? "-" : "") + twoDigits (hours) + ":" + twoDigits (minutes) + ":" + twoDigits (secs);
}
