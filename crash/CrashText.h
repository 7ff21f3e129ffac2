#pragma once
// Text for crash records and crash-time annotations, written so that it can run inside
// a signal handler: no allocation, no locale, no time-zone lookup. Everything writes
// into a buffer the caller owns. Only findUtcOffsets() is for normal code: it looks the
// time zone up in advance so the handler never has to.
#include <cstddef>
#include <cstdint>

namespace quorix::crashtext
{
/** Appends to a fixed buffer, dropping what does not fit; the text stays NUL-terminated. */
class FixedText
{
public:
    FixedText (char* buffer, size_t capacity) noexcept;

    FixedText& add (const char* text) noexcept;
    FixedText& add (const char* text, size_t length) noexcept;
    FixedText& addChar (char c) noexcept;
    FixedText& addUnsigned (uint64_t value, int minDigits = 1) noexcept;
    FixedText& addSigned (int64_t value) noexcept;
    FixedText& addHex (uint64_t value, int minDigits) noexcept;

    const char* text() const noexcept { return data; }
    size_t length() const noexcept { return used; }
    bool overflowed() const noexcept { return overflow; }

private:
    char* data;
    size_t capacity;
    size_t used = 0;
    bool overflow = false;
};

/** Local time's offset from UTC over a stretch of time: span i starts at from[i] (UTC
    seconds) and lasts until the next span; the last one lasts for ever. */
struct UtcOffsets
{
    static constexpr int maxSpans = 8;
    int64_t from[maxSpans] {};
    int32_t offsetSeconds[maxSpans] {};
    int count = 0;

    /** The offset at a UTC time; before the first span the first offset. */
    int32_t at (int64_t utcSeconds) const noexcept;
};

/** The local offsets from `nowSeconds` on for `days` days, with every change of offset
    (summer time) found to the second. Uses localtime_r: call it outside the handler. */
UtcOffsets findUtcOffsets (int64_t nowSeconds, int days = 400);

/** "N sec": whole seconds from startMs to nowMs on a 32-bit millisecond counter; the
    difference is taken modulo 2^32, so the counter's wrap-around does no harm. */
void appendUptime (FixedText& out, uint32_t startMs, uint32_t nowMs) noexcept;

/** Local time in ISO 8601 with milliseconds, e.g. 2024-07-01T14:03:07.250+02:00, with
    "Z" in place of the offset when local time is UTC. */
void appendIsoTime (FixedText& out, int64_t utcMillis, const UtcOffsets& offsets) noexcept;

/** UTC date and time as 20240701-120307, for file names. */
void appendCompactUtc (FixedText& out, int64_t utcSeconds) noexcept;
} // namespace quorix::crashtext
