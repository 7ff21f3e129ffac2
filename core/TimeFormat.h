#pragma once
// Clock texts of durations, shared by the per-file reports and the job table.
#include <juce_core/juce_core.h>

/** "hh:mm:ss" of a duration: the seconds truncated towards zero, each part with at least
    two digits. The hours are not wrapped: 60 hours read 60:00:00 and 100 hours 100:00:00.
    A negative duration gets a leading "-"; NaN reads as 0. Never fails. */
juce::String formatTimeSpan (float seconds);
