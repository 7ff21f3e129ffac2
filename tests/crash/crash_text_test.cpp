// The crash-time annotation texts, formatted without the C library's time functions.
#include "crash/CrashText.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace quorix::crashtext;

namespace
{
// Formats into a 64-byte stack buffer through FixedText and returns the text written.
std::string uptime (uint32_t startMs, uint32_t nowMs)
{
    char buffer[64];
    FixedText out (buffer, sizeof (buffer));
    appendUptime (out, startMs, nowMs);
    return out.text();
}

std::string iso (int64_t utcMillis, const UtcOffsets& offsets)
{
    char buffer[64];
    FixedText out (buffer, sizeof (buffer));
    appendIsoTime (out, utcMillis, offsets);
    return out.text();
}

// A table with a single entry applies that offset to every time, whatever the process's time zone
// is.
UtcOffsets fixedOffset (int32_t seconds)
{
    UtcOffsets o;
    o.count = 1;
    o.offsetSeconds[0] = seconds;
    return o;
}

/** Sets the process's time zone for one test and puts the old one back afterwards. */
class TimeZone
{
public:
    // tzset is needed after setenv so that the C library actually picks up the new zone.
    explicit TimeZone (const char* tz)
    {
        if (const char* old = std::getenv ("TZ"))
            saved = old, hadOne = true;
        setenv ("TZ", tz, 1);
        tzset();
    }
    // If TZ was unset before, it is removed again rather than set to some value.
    ~TimeZone()
    {
        if (hadOne)
            setenv ("TZ", saved.c_str(), 1);
        else
            unsetenv ("TZ");
        tzset();
    }

private:
    std::string saved;
    bool hadOne = false;
};
} // namespace

TEST (CrashText, UptimeIsWholeSecondsSinceStart)
{
    struct Case
    {
        uint32_t start, now;
        const char* expected;
    };
    // 0xFFFFFC18 is 2^32 - 1000, so from that start to 4000 the modular difference is 1000 + 4000
    // = 5000 ms, which gives 5 sec.
    const Case cases[] = {
        { 0, 100900, "100 sec" },       // 100.9 s: whole seconds, truncated
        { 5000, 5999, "0 sec" },        // a crash within the first second
        { 0xFFFFFC18u, 4000, "5 sec" }, // the 32-bit counter wrapped since the start
        { 123, 123 + 86400000u, "86400 sec" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (uptime (c.start, c.now), c.expected) << c.start << " " << c.now;
}

TEST (CrashText, IsoTimeWithOffsetOrZ)
{
    struct Case
    {
        int64_t millis;
        int32_t offset;
        const char* expected;
    };
    // 1700000000 s is 22:13:20Z; an offset of 19800 s (5:30) moves the time to 03:43:20 on the
    // next day. Going back by -1 ms gives .999 of the previous second, so times before 1970 are
    // floored.
    const Case cases[] = {
        { 1700000000250, 0, "2023-11-14T22:13:20.250Z" },
        { 1700000000007, 0, "2023-11-14T22:13:20.007Z" },
        { 1709208000000, 0, "2024-02-29T12:00:00.000Z" },           // leap day
        { 1700000000250, 19800, "2023-11-15T03:43:20.250+05:30" },  // east, past midnight
        { 1700000000250, -18000, "2023-11-14T17:13:20.250-05:00" }, // west
        { 1700000000250, -1800, "2023-11-14T21:43:20.250-00:30" },  // west by less than an hour
        { -1000, 0, "1969-12-31T23:59:59.000Z" },
        { -1, 0, "1969-12-31T23:59:59.999Z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (iso (c.millis, fixedOffset (c.offset)), c.expected) << c.millis << " " << c.offset;
}

TEST (CrashText, LocalOffsetsMatchTheFrameworksIsoTime)
{
    // The framework's own ISO text (local time through the C library) is the reference.
    const int64_t now = 1700000000; // 2023-11-14
    // The zones are UTC, a fixed half-hour offset, a fixed negative offset and a southern zone
    // with summer time; steps of up to 380 days cross both of its changes.
    for (const char* tz : { "UTC", "IST-5:30", "EST5", "NZST-12NZDT,M9.5.0,M4.1.0/3" })
    {
        TimeZone zone (tz);
        // The offsets are found once from `now` and then used for times up to 380 days later.
        const auto offsets = findUtcOffsets (now);
        for (int64_t days : { 0, 40, 150, 250, 380 })
        {
            // The extra 125 ms checks that milliseconds are carried through the conversion.
            const int64_t millis = (now + days * 86400) * 1000 + 125;
            EXPECT_EQ (iso (millis, offsets), juce::Time (millis).toISO8601 (true).toStdString())
                << tz << " +" << days << " days";
        }
    }
    TimeZone utc ("UTC");
    // A zero offset is written as 'Z', not as +00:00.
    EXPECT_EQ (iso (now * 1000, findUtcOffsets (now)).back(), 'Z');
}

TEST (CrashText, SummerTimeChangeFoundToTheSecond)
{
    TimeZone zone ("CET-1CEST,M3.5.0,M10.5.0/3");
    const int64_t change = 1711846800;                // 2024-03-31T01:00:00Z: clocks go from 02:00 to 03:00
    // The table is built from January, so it must already hold the March change and the later
    // October change back.
    const auto offsets = findUtcOffsets (1704067200); // from 2024-01-01

    EXPECT_EQ (iso ((change - 1) * 1000, offsets), "2024-03-31T01:59:59.000+01:00");
    EXPECT_EQ (iso (change * 1000, offsets), "2024-03-31T03:00:00.000+02:00");
    // 1735603200 is 2024-12-31T00:00Z; the winter offset of +1 gives 01:00.
    EXPECT_EQ (iso ((int64_t) 1735603200 * 1000, offsets), "2024-12-31T01:00:00.000+01:00"); // back in winter
}

TEST (CrashText, FixedTextNeverOverruns)
{
    char buffer[8] = "xxxxxxx";
    // A capacity of 6 leaves five characters plus the terminator, so "abc" followed by "12345" is
    // cut to "abc12" and the overflow is flagged.
    FixedText out (buffer, 6);
    out.add ("abc").addUnsigned (12345);
    EXPECT_STREQ (buffer, "abc12");
    EXPECT_TRUE (out.overflowed());
    EXPECT_EQ (buffer[6], 'x'); // beyond the capacity: untouched

    char small[32];
    FixedText numbers (small, sizeof (small));
    // INT64_MIN prints in full, and addHex pads 0xbeef to 8 digits.
    numbers.addSigned (INT64_MIN).addChar (' ').addHex (0xbeef, 8);
    EXPECT_STREQ (small, "-9223372036854775808 0000beef");
}

TEST (CrashText, CompactUtcForFileNames)
{
    char buffer[32];
    FixedText out (buffer, sizeof (buffer));
    // The input is in seconds, not milliseconds, and the result is UTC as YYYYMMDD-HHMMSS.
    appendCompactUtc (out, 1700000000);
    EXPECT_STREQ (buffer, "20231114-221320");
}
