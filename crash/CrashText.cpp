/*
 * Formats crash-record text into buffers the caller owns, without allocating. FixedText appends
 * characters and decimal or hex numbers, and it drops what does not fit. The time functions work
 * by arithmetic alone: civilFromSeconds turns seconds into a calendar date, and appendIsoTime adds
 * the local offset it reads from a UtcOffsets table. findUtcOffsets builds that table in advance,
 * and it is the only function here that calls localtime_r.
 */
#include "crash/CrashText.h"

#include <ctime>

namespace quorix::crashtext
{
FixedText::FixedText (char* buffer, size_t cap) noexcept
    : data (buffer)
    , capacity (cap)
{
    // A zero capacity cannot hold even the terminator, so nothing is ever written and the text
    // counts as overflowed from the start.
    if (capacity > 0)
        data[0] = 0;
    else
        overflow = true;
}

FixedText& FixedText::add (const char* text, size_t length) noexcept
{
    for (size_t i = 0; i < length; ++i)
        addChar (text[i]);
    return *this;
}

FixedText& FixedText::add (const char* text) noexcept
{
    if (text != nullptr)
        while (*text != 0)
            addChar (*text++);
    return *this;
}

FixedText& FixedText::addChar (char c) noexcept
{
    // The test keeps one byte for the NUL. With capacity 4, three characters are kept, and each
    // later one only sets overflow.
    if (used + 1 < capacity)
    {
        data[used++] = c;
        data[used] = 0;
    }
    else
    {
        overflow = true;
    }
    return *this;
}

FixedText& FixedText::addUnsigned (uint64_t value, int minDigits) noexcept
{
    char digits[24];
    int n = 0;
    // A do-while so that zero still yields the digit "0"; 20 digits hold any uint64_t. The digits
    // come out in reverse and are written back from the last.
    do
    {
        digits[n++] = (char) ('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 20);

    // Leading zeros pad the number to minDigits, so addUnsigned (7, 3) gives "007".
    for (int i = n; i < minDigits; ++i)
        addChar ('0');
    while (n > 0)
        addChar (digits[--n]);
    return *this;
}

FixedText& FixedText::addSigned (int64_t value) noexcept
{
    if (value < 0)
    {
        addChar ('-');
        // Negate in unsigned arithmetic: -INT64_MIN does not fit an int64_t.
        return addUnsigned (0 - (uint64_t) value);
    }
    return addUnsigned ((uint64_t) value);
}

FixedText& FixedText::addHex (uint64_t value, int minDigits) noexcept
{
    char digits[20];
    int n = 0;
    // Sixteen hex digits cover all 64 bits.
    do
    {
        digits[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0 && n < 16);

    for (int i = n; i < minDigits; ++i)
        addChar ('0');
    while (n > 0)
        addChar (digits[--n]);
    return *this;
}

int32_t UtcOffsets::at (int64_t utcSeconds) const noexcept
{
    if (count <= 0)
        return 0;
    int i = 0;
    // Keeps the last span whose start is at or before the time. With from {100, 500}, at (499)
    // returns offsetSeconds[0], and times before 100 also get span 0.
    while (i + 1 < count && from[i + 1] <= utcSeconds)
        ++i;
    return offsetSeconds[i];
}

namespace
{
int32_t localOffsetAt (int64_t t)
{
    const time_t tt = (time_t) t;
    std::tm local {};
    // When localtime_r fails, the time is treated as UTC.
    if (localtime_r (&tt, &local) == nullptr)
        return 0;
    return (int32_t) local.tm_gmtoff;
}

struct CivilTime
{
    int64_t year;
    int month, day, hour, minute, second;
};

int64_t floorDiv (int64_t a, int64_t b) noexcept
{
    const int64_t q = a / b;
    // C++ division truncates toward zero, but this rounds down. floorDiv (-1, 86400) is -1, so
    // secondOfDay stays within 0..86399 before 1970.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 to a proleptic Gregorian date (the well-known era algorithm).
CivilTime civilFromSeconds (int64_t seconds) noexcept
{
    const int64_t days = floorDiv (seconds, 86400);
    const int64_t secondOfDay = seconds - days * 86400;

    const int64_t z = days + 719468;
    const int64_t era = floorDiv (z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;

    CivilTime c {};
    c.day = (int) (dayOfYear - (153 * mp + 2) / 5 + 1);
    // Months are counted from March. mp 10 and 11 are January and February, which belong to the
    // following year. For seconds 0: dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, which
    // gives 1970-01-01.
    c.month = (int) (mp < 10 ? mp + 3 : mp - 9);
    c.year = yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = (int) (secondOfDay / 3600);
    c.minute = (int) (secondOfDay / 60 % 60);
    c.second = (int) (secondOfDay % 60);
    return c;
}

void appendDate (FixedText& out, const CivilTime& c, bool separators) noexcept
{
    if (c.year < 0)
        out.addChar ('-');
    out.addUnsigned ((uint64_t) (c.year < 0 ? -c.year : c.year), 4);
    if (separators)
        out.addChar ('-');
    out.addUnsigned ((uint64_t) c.month, 2);
    if (separators)
        out.addChar ('-');
    out.addUnsigned ((uint64_t) c.day, 2);
}
} // namespace

UtcOffsets findUtcOffsets (int64_t nowSeconds, int days)
{
    UtcOffsets result;
    result.from[0] = nowSeconds;
    result.offsetSeconds[0] = localOffsetAt (nowSeconds);
    result.count = 1;

    // Step a day at a time; where the offset changed, narrow the change down to the second.
    // (A change and its reversal within one day would go unseen; no zone does that.)
    const int64_t end = nowSeconds + (int64_t) days * 86400;
    int64_t lo = nowSeconds;
    // At most maxSpans spans are kept; changes after the eighth are not recorded.
    while (lo < end && result.count < UtcOffsets::maxSpans)
    {
        const int64_t next = lo + 86400 < end ? lo + 86400 : end;
        const int32_t current = result.offsetSeconds[result.count - 1];
        if (localOffsetAt (next) == current)
        {
            lo = next;
            continue;
        }

        int64_t hi = next; // the offset at lo is current, at hi it is not
        // Bisection keeps the offset at lo equal to current and at hi different. When they are one
        // second apart, hi is the first second of the new offset.
        while (hi - lo > 1)
        {
            const int64_t mid = lo + (hi - lo) / 2;
            if (localOffsetAt (mid) == current)
                lo = mid;
            else
                hi = mid;
        }
        result.from[result.count] = hi;
        result.offsetSeconds[result.count] = localOffsetAt (hi);
        ++result.count;
        lo = hi;
    }
    return result;
}

void appendUptime (FixedText& out, uint32_t startMs, uint32_t nowMs) noexcept
{
    // For example, startMs 4294967000 and nowMs 1000 differ by 1296 ms, which prints "1 sec".
    out.addUnsigned ((uint32_t) (nowMs - startMs) / 1000u).add (" sec");
}

void appendIsoTime (FixedText& out, int64_t utcMillis, const UtcOffsets& offsets) noexcept
{
    const int64_t utcSeconds = floorDiv (utcMillis, 1000);
    // Floor division keeps millis within 0..999. -1 ms becomes second -1 with millis 999.
    const int millis = (int) (utcMillis - utcSeconds * 1000);
    const int32_t offset = offsets.at (utcSeconds);
    const CivilTime local = civilFromSeconds (utcSeconds + offset);

    appendDate (out, local, true);
    out.addChar ('T').addUnsigned ((uint64_t) local.hour, 2).addChar (':');
    out.addUnsigned ((uint64_t) local.minute, 2).addChar (':');
    out.addUnsigned ((uint64_t) local.second, 2).addChar ('.').addUnsigned ((uint64_t) millis, 3);

    // Only an offset of exactly zero prints "Z".
    if (offset == 0)
    {
        out.addChar ('Z');
        return;
    }
    // The sign is written separately and leftover seconds below a minute are dropped, so -16200
    // prints "-04:30".
    const int32_t magnitude = offset < 0 ? -offset : offset;
    out.addChar (offset < 0 ? '-' : '+');
    out.addUnsigned ((uint64_t) (magnitude / 3600), 2).addChar (':');
    out.addUnsigned ((uint64_t) (magnitude % 3600 / 60), 2);
}

void appendCompactUtc (FixedText& out, int64_t utcSeconds) noexcept
{
    const CivilTime c = civilFromSeconds (utcSeconds);
    appendDate (out, c, false);
    out.addChar ('-').addUnsigned ((uint64_t) c.hour, 2);
    out.addUnsigned ((uint64_t) c.minute, 2).addUnsigned ((uint64_t) c.second, 2);
}
} // namespace quorix::crashtext
