// Conversions between time values and broken-down UTC calendar fields.
#include "core/time/Time.h"

#include "core/time/TimeArithmetic.h"

#include <time.h>

namespace Halvorne::Time
{
namespace
{
using Detail::FloorDiv;
using Detail::FloorMod;
using Detail::i128;
using Detail::kNanosecondsPerSecond;

constexpr i64 kSecondsPerDay = 86'400;

// Days from 1970-01-01 to the first of a month of the proleptic Gregorian calendar
// (month 1 to 12), after H. Hinnant's days_from_civil.
constexpr i64 DaysFromCivil(i64 year, i64 month)
{
    year -= month <= 2 ? 1 : 0;
    const i64 era = FloorDiv(year, 400);
    const i64 yearOfEra = year - era * 400;                                // 0 to 399
    const i64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5; // from March 1
    const i64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}
} // namespace

void ToCalendar(u64 time, CalendarTime* out)
{
    if (out == nullptr)
    {
        return;
    }
    const i64 signedTime = static_cast<i64>(time);
    // Floor division keeps seconds and the non-negative nanosecond consistent before
    // 1970 as well; the whole signed range (1707 to 2292) fits a 64-bit time_t.
    const time_t seconds = static_cast<time_t>(FloorDiv(signedTime, kNanosecondsPerSecond) + kEpochUnixSeconds);
    tm broken{};
    if (gmtime_r(&seconds, &broken) == nullptr)
    {
        *out = CalendarTime{};
        return;
    }
    out->year = broken.tm_year + 1900;
    out->month = broken.tm_mon + 1;
    out->day = broken.tm_mday;
    out->hour = broken.tm_hour;
    out->minute = broken.tm_min;
    out->second = broken.tm_sec;
    out->nanosecond = static_cast<int>(FloorMod(signedTime, kNanosecondsPerSecond));
    out->weekday = broken.tm_wday;
    out->dayOfYear = broken.tm_yday;
}

u64 FromCalendar(const CalendarTime* calendar)
{
    if (calendar == nullptr)
    {
        return 0;
    }
    // The arithmetic of timegm, done in 64 and 128 bits so that no field, however far
    // out of range, overflows: months beyond 1 to 12 carry into the year, days, hours,
    // minutes and seconds are linear.
    const i64 monthIndex = static_cast<i64>(calendar->month) - 1;
    const i64 year = static_cast<i64>(calendar->year) + FloorDiv(monthIndex, 12);
    const i64 days = DaysFromCivil(year, FloorMod(monthIndex, 12) + 1) + (static_cast<i64>(calendar->day) - 1);
    const i128 seconds = static_cast<i128>(days) * kSecondsPerDay + static_cast<i128>(calendar->hour) * 3600 +
                         static_cast<i128>(calendar->minute) * 60 + calendar->second;
    return Detail::SaturateToTime((seconds - kEpochUnixSeconds) * kNanosecondsPerSecond + calendar->nanosecond);
}

bool CalendarEqual(const CalendarTime* a, const CalendarTime* b)
{
    if (a == nullptr || b == nullptr)
    {
        return a == b;
    }
    return a->year == b->year && a->month == b->month && a->day == b->day && a->hour == b->hour &&
           a->minute == b->minute && a->second == b->second && a->nanosecond == b->nanosecond &&
           a->weekday == b->weekday && a->dayOfYear == b->dayOfYear;
}
} // namespace Halvorne::Time
