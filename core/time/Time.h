#pragma once
// Time of the core library. A time value is an unsigned 64-bit count of nanoseconds
// since 2000-01-01 00:00:00 UTC; read as signed, values before 2000 are negative.
// The tick clocks count the machine's monotonic time. Every function may be called
// from any thread, also from static initialisers before main.

#include "core/base/Types.h"

namespace Halvorne::Time
{
// Seconds and nanoseconds from the Unix epoch to 2000-01-01 00:00:00 UTC.
constexpr i64 kEpochUnixSeconds = 946'684'800;
constexpr u64 kEpochUnixNanoseconds = 946'684'800'000'000'000ull; // 0x0D234CCF52430000
// 100-nanosecond ticks from 1601-01-01 00:00:00 UTC to 2000-01-01 00:00:00 UTC.
constexpr u64 kEpochFileTime = 125'911'584'000'000'000ull;

// Broken-down UTC time.
struct CalendarTime
{
    int year;       // e.g. 2016
    int month;      // 1 to 12
    int day;        // 1 to 31
    int hour;
    int minute;
    int second;
    int nanosecond; // 0 to 999,999,999
    int weekday;    // 0 Sunday to 6 Saturday
    int dayOfYear;  // 0 to 365
};

// The process-wide time base, sampled once at the first use of any clock.
struct Timebase
{
    u64 baseTicks;      // processor absolute time at calibration
    u64 baseWallTime;   // the wall clock at calibration, as a time value
    double nsPerTick;   // the timebase ratio, numerator / denominator
    double usPerTick;   // nsPerTick * 0.001
    double msPerTick;   // nsPerTick * 1e-6
    double sPerTick;    // nsPerTick * 1e-9
    u64 ticksPerSecond; // 1e9 / nsPerTick, truncated
};

// Calibrates the time base unless that has happened; it never changes afterwards.
void InitTimebase();
[[nodiscard]] const Timebase& GetTimebase();

// The wall clock sampled once at calibration, advanced by the monotonic clock: later
// changes of the system clock do not show.
[[nodiscard]] u64 Now();
// Monotonic clocks since the machine started.
[[nodiscard]] u64 GetTickNanoseconds();
[[nodiscard]] u64 GetMicroseconds();
[[nodiscard]] u32 GetTickMilliseconds(); // wraps after about 49.7 days
[[nodiscard]] u32 GetTickSeconds();
[[nodiscard]] u64 GetTicks(); // raw processor absolute time
[[nodiscard]] u64 GetTicksPerSecond();
[[nodiscard]] u64 TicksToNanoseconds(u64 ticks);

void ToCalendar(u64 time, CalendarTime* out);
// Weekday and day of year are ignored; fields out of range are normalised (month 13 is
// January of the next year). Results beyond the signed 64-bit range saturate.
[[nodiscard]] u64 FromCalendar(const CalendarTime* calendar);
[[nodiscard]] bool CalendarEqual(const CalendarTime* a, const CalendarTime* b);

[[nodiscard]] i64 ToUnixTime(u64 time);
[[nodiscard]] u64 FromUnixTime(i64 seconds); // saturated to the signed 64-bit range
[[nodiscard]] u64 FromUnixSeconds32(i32 seconds);
[[nodiscard]] i32 ToUnixSeconds32(u64 time); // clamped to the signed 32-bit range
// 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
[[nodiscard]] u64 ToFileTime(u64 time);
[[nodiscard]] u64 FromFileTime(u64 ticks); // saturated to the signed 64-bit range

// "Sun, 06 Nov 1994 08:49:37 GMT", always terminated, cut to the buffer.
void FormatHttpDate(u64 time, char* buffer, u32 size);
// Reads the RFC 1123, RFC 850 and asctime forms of HTTP dates; 0 for anything else.
[[nodiscard]] u64 ParseHttpDate(const char* text);

// Nanoseconds local time is ahead of UTC now (negative west of Greenwich).
[[nodiscard]] i64 GetLocalOffset();
// The same at a given moment.
[[nodiscard]] i64 GetLocalOffsetAt(u64 time);
[[nodiscard]] u64 UTCToLocal(u64 time); // with the offset of the current moment
[[nodiscard]] u64 LocalToUTC(u64 time);
} // namespace Halvorne::Time
