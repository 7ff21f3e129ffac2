// Clock texts of durations.
#include <gtest/gtest.h>

#include "core/TimeFormat.h"

#include <limits>

TEST (TimeFormat, ClockTextOfDurations)
{
    struct Case
    {
        float seconds;
        const char* expected;
    };
    const Case cases[] = {
        { 0.0f, "00:00:00" },
        { 20.0f, "00:00:20" },
        { 59.99f, "00:00:59" }, // truncated, not rounded
        { 3723.0f, "01:02:03" },
        { 35999.0f, "09:59:59" },
        { 215999.0f, "59:59:59" },
        { 216000.0f, "60:00:00" }, // no wrap at 60 hours
        { 360000.0f, "100:00:00" },
        { -5.5f, "-00:00:05" },
        { std::numeric_limits<float>::quiet_NaN(), "00:00:00" },
    };
    for (auto& c : cases)
        EXPECT_EQ (formatTimeSpan (c.seconds), c.expected) << c.seconds;

    // Huge values do not overflow.
    EXPECT_TRUE (formatTimeSpan (std::numeric_limits<float>::infinity()).endsWith (":00:00"));
}
