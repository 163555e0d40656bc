/*
 * Checks the time functions, whose time value is a u64 holding signed nanoseconds since 2000-01-01
 * 00:00:00 UTC. Clock readings are held against the system's own clocks, and the conversions
 * against tables of worked values. Two rules run through those tables: a conversion to a coarser
 * unit rounds down, before the epoch too, and a value out of range stops at the nearest limit
 * instead of wrapping. The date parser answers 0 for a text it refuses, which is also the epoch's
 * value. The local time tests change the TZ variable of the whole process, so they share a fixture
 * that puts it back.
 */
#include "core/time/Time.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace Halvorne;
using namespace Halvorne::Time;

namespace
{
constexpr i64 kSecond = 1'000'000'000;
constexpr i64 kMin64 = LLONG_MIN;
constexpr i64 kMax64 = LLONG_MAX;

// Time values are unsigned; most cases are easier to write as signed nanoseconds.
constexpr u64 T(i64 nanoseconds)
{
    // The cast keeps the bit pattern, so T(-1) is the largest u64 and stands for one nanosecond
    // before the epoch.
    return static_cast<u64>(nanoseconds);
}

CalendarTime Calendar(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int nanosecond = 0)
{
    // Weekday and day of year stay 0 whatever the date is. The values expected from FromCalendar
    // are right all the same, so it has to work from the other seven fields alone.
    return CalendarTime{year, month, day, hour, minute, second, nanosecond, 0, 0};
}

// The moment 1994-11-06 08:49:37 UTC of the HTTP examples.
const u64 kExampleDate = T(-162'573'023 * kSecond);

// ---- Clocks

TEST(TimeClock, TimebaseIsOneNanosecondPerTick)
{
    const Timebase& base = GetTimebase();
    EXPECT_NE(base.baseTicks, 0u);
    // 1.0 is exact in binary and can be compared exactly; 0.001 and the smaller factors are not,
    // so they get the comparison that allows for rounding.
    EXPECT_EQ(base.nsPerTick, 1.0);
    EXPECT_DOUBLE_EQ(base.usPerTick, 0.001);
    EXPECT_DOUBLE_EQ(base.msPerTick, 1e-6);
    EXPECT_DOUBLE_EQ(base.sPerTick, 1e-9);
    EXPECT_EQ(base.ticksPerSecond, 1'000'000'000u);
    EXPECT_EQ(GetTicksPerSecond(), 1'000'000'000u);
    EXPECT_EQ(TicksToNanoseconds(123'456'789), 123'456'789u);
    InitTimebase();
    EXPECT_EQ(GetTimebase().baseTicks, base.baseTicks) << "the base never changes after calibration";
}

TEST(TimeClock, TickClocksFollowTheMonotonicClock)
{
    // The five readings are taken between two readings of CLOCK_MONOTONIC, so each must lie
    // between them. Dividing both bounds down to the reading's unit keeps that true, because
    // rounding down never swaps the order of two values.
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const u64 ticks = GetTicks();
    const u64 nanoseconds = GetTickNanoseconds();
    const u64 microseconds = GetMicroseconds();
    const u32 milliseconds = GetTickMilliseconds();
    const u32 seconds = GetTickSeconds();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    const u64 low = static_cast<u64>(before.tv_sec) * kSecond + static_cast<u64>(before.tv_nsec);
    const u64 high = static_cast<u64>(after.tv_sec) * kSecond + static_cast<u64>(after.tv_nsec);
    EXPECT_GE(ticks, low);
    EXPECT_LE(ticks, high);
    EXPECT_GE(nanoseconds, ticks);
    EXPECT_LE(nanoseconds, high);
    EXPECT_GE(microseconds, low / 1000);
    EXPECT_LE(microseconds, high / 1000);
    // The bounds are cut to 32 bits as the reading is, since 2^32 ms is only about 49.7 days of
    // uptime.
    EXPECT_GE(milliseconds, static_cast<u32>(low / 1'000'000));
    EXPECT_LE(milliseconds, static_cast<u32>(high / 1'000'000));
    EXPECT_GE(seconds, static_cast<u32>(low / kSecond));
    EXPECT_LE(seconds, static_cast<u32>(high / kSecond));
}

TEST(TimeClock, NowStartsAtTheWallClock)
{
    timeval wall{};
    gettimeofday(&wall, nullptr);
    // FromUnixTime takes whole seconds, so the microseconds are added apart. Both sides are signed
    // because either clock may be slightly ahead, and an unsigned difference of -1 would look
    // enormous.
    const i64 wallNow = static_cast<i64>(FromUnixTime(wall.tv_sec)) + wall.tv_usec * 1000;
    const i64 now = static_cast<i64>(Now());
    EXPECT_LT(std::llabs(now - wallNow), 5 * kSecond);
}

TEST(TimeClock, ClocksNeverGoBackAndAdvanceWithTime)
{
    u64 lastNow = Now();
    u64 lastNanoseconds = GetTickNanoseconds();
    u32 lastMilliseconds = GetTickMilliseconds();
    for (int i = 0; i < 10'000; ++i)
    {
        const u64 now = Now();
        const u64 nanoseconds = GetTickNanoseconds();
        const u32 milliseconds = GetTickMilliseconds();
        ASSERT_GE(now, lastNow);
        ASSERT_GE(nanoseconds, lastNanoseconds);
        // The millisecond tick may wrap, so the difference is taken unsigned and its sign is
        // judged afterwards: from 0xFFFFFFFF to 1 gives 2, where a plain comparison would report a
        // step back.
        ASSERT_GE(static_cast<i32>(milliseconds - lastMilliseconds), 0);
        lastNow = now;
        lastNanoseconds = nanoseconds;
        lastMilliseconds = milliseconds;
    }
    // The last readings were taken before the sleep, so the differences below cover all of it.
    // They leave one millisecond of slack and set no upper bound, because a sleep may last longer
    // than asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(Now() - lastNow, T(29 * 1'000'000));
    EXPECT_GE(GetTickNanoseconds() - lastNanoseconds, T(29 * 1'000'000));
    EXPECT_GE(static_cast<u32>(GetTickMilliseconds() - lastMilliseconds), 29u);
}

// ---- Calendar

struct CalendarCase
{
    const char* what;
    u64 time;
    CalendarTime calendar;
};

// Weekdays count from Sunday as 0, and days of the year from 0: the leap day is a Monday, 1, with
// 31 + 28 = 59 days before it. Times before the epoch are split at the second below them, so the
// nanoseconds are never negative. The smallest value lies 9223372036.854775808 s before 2000,
// which gives second -9223372037 and 1000000000 - 854775808 = 145224192 ns.
const CalendarCase kCalendarCases[] = {
    {"the epoch", 0, {2000, 1, 1, 0, 0, 0, 0, 6, 0}},
    {"25 minutes and 123 ns", 1'500'000'000'123ull, {2000, 1, 1, 0, 25, 0, 123, 6, 0}},
    {"one nanosecond before 2000", T(-1), {1999, 12, 31, 23, 59, 59, 999'999'999, 5, 364}},
    {"a leap day", 510'064'496'000'000'789ull, {2016, 2, 29, 12, 34, 56, 789, 1, 59}},
    {"half a second before 1970", T(-946'684'800'500'000'000), {1969, 12, 31, 23, 59, 59, 500'000'000, 3, 364}},
    {"past the 32-bit seconds of 2038", 1'276'675'200'000'000'000ull, {2040, 6, 15, 8, 0, 0, 0, 5, 166}},
    {"the HTTP example", kExampleDate, {1994, 11, 6, 8, 49, 37, 0, 0, 309}},
    {"the largest value", T(kMax64), {2292, 4, 10, 23, 47, 16, 854'775'807, 0, 100}},
    {"the smallest value", T(kMin64), {1707, 9, 22, 0, 12, 43, 145'224'192, 4, 264}},
};

TEST(TimeCalendar, ToAndFromCalendarAgreeWithTheTable)
{
    for (const CalendarCase& c : kCalendarCases)
    {
        CalendarTime calendar{};
        ToCalendar(c.time, &calendar);
        EXPECT_TRUE(CalendarEqual(&calendar, &c.calendar))
            << c.what << ": " << calendar.year << "-" << calendar.month << "-" << calendar.day << " " << calendar.hour
            << ":" << calendar.minute << ":" << calendar.second << "." << calendar.nanosecond << " weekday "
            << calendar.weekday << " day " << calendar.dayOfYear;
        // The way back must be exact in each row, so neither end of the range may be clamped a
        // nanosecond early.
        EXPECT_EQ(FromCalendar(&c.calendar), c.time) << c.what;
    }
}

TEST(TimeCalendar, RoundTripsOverTheWholeRange)
{
    // Steps with an odd remainder, so every field takes many values.
    const u64 step = 0xFFFF'FFFF'FFFF'FFFFull / 20'011;
    // Starts at the bit pattern 2^63 and adds unsigned, so the value wraps through 0, the epoch,
    // halfway and ends just below the largest time. One step is about 10.7 days.
    u64 time = T(kMin64);
    for (int i = 0; i < 20'011; ++i, time += step)
    {
        CalendarTime calendar{};
        ToCalendar(time, &calendar);
        ASSERT_EQ(FromCalendar(&calendar), time) << static_cast<i64>(time);
        ASSERT_GE(calendar.nanosecond, 0);
        ASSERT_LT(calendar.nanosecond, 1'000'000'000);
    }
}

TEST(TimeCalendar, FromCalendarMatchesTimegm)
{
    for (int year = 1710; year <= 2290; year += 7)
    {
        for (int month = 1; month <= 12; month += 5)
        {
            // Day 1 + year % 28 lies between 1 and 28 and so exists in every month. The fields are
            // all in range here; those that are not have a test of their own.
            const CalendarTime calendar = Calendar(year, month, 1 + (year % 28), year % 24, year % 60, month * 4, 12345);
            tm broken{};
            // The C library counts years from 1900 and months from 0, while CalendarTime holds the
            // full year and months from 1.
            broken.tm_year = year - 1900;
            broken.tm_mon = month - 1;
            broken.tm_mday = calendar.day;
            broken.tm_hour = calendar.hour;
            broken.tm_min = calendar.minute;
            broken.tm_sec = calendar.second;
            // timegm counts from 1970, so the epoch's own Unix seconds come off before scaling.
            // The years tested keep the product inside an i64, which reaches from 1707 to 2292 in
            // nanoseconds.
            const i64 expected = (static_cast<i64>(timegm(&broken)) - kEpochUnixSeconds) * kSecond + 12345;
            ASSERT_EQ(FromCalendar(&calendar), T(expected)) << year << "-" << month;
        }
    }
}

TEST(TimeCalendar, FieldsOutOfRangeAreNormalised)
{
    // A field that is too large carries into the next one, and one that is too small borrows from
    // it. January is month 1, so month 0 is December of the year before, and -11 is 1 - 12,
    // January a year earlier. Day 30 of February 2016 is one past the leap day and becomes 1
    // March; in 2015 day 29 already does.
    struct Case
    {
        CalendarTime given;
        CalendarTime same;
    } cases[] = {
        {Calendar(2016, 13, 1), Calendar(2017, 1, 1)},
        {Calendar(2017, 0, 15), Calendar(2016, 12, 15)},
        {Calendar(2017, -11, 1), Calendar(2016, 1, 1)},
        {Calendar(2017, 1, 0), Calendar(2016, 12, 31)},
        {Calendar(2016, 2, 30), Calendar(2016, 3, 1)},
        {Calendar(2015, 2, 29), Calendar(2015, 3, 1)},
        {Calendar(2016, 12, 31, 24), Calendar(2017, 1, 1)},
        {Calendar(2016, 1, 1, 0, 0, -1), Calendar(2015, 12, 31, 23, 59, 59)},
        {Calendar(2016, 1, 1, 0, 0, 0, 1'000'000'000), Calendar(2016, 1, 1, 0, 0, 1)},
    };
    for (const Case& c : cases)
    {
        // Both spellings go through FromCalendar, so the right-hand one has to be a plain valid
        // date, whose conversion the tests above establish.
        EXPECT_EQ(FromCalendar(&c.given), FromCalendar(&c.same))
            << c.given.year << "-" << c.given.month << "-" << c.given.day;
    }
}

TEST(TimeCalendar, FromCalendarSaturatesInsteadOfOverflowing)
{
    // The first and third rows are the exact limits and must come out unchanged. Second 17 without
    // a fraction is 145224193 ns past the largest time, so it is clamped, and second 43 without
    // its fraction falls below the smallest. The rows of INT_MAX and INT_MIN also demand that no
    // step on the way overflows. A day of INT_MAX alone, some 5.9 million years, is enough to pass
    // the end.
    struct Case
    {
        CalendarTime calendar;
        u64 expected;
    } cases[] = {
        {Calendar(2292, 4, 10, 23, 47, 16, 854'775'807), T(kMax64)},
        {Calendar(2292, 4, 10, 23, 47, 17), T(kMax64)},
        {Calendar(1707, 9, 22, 0, 12, 43, 145'224'192), T(kMin64)},
        {Calendar(1707, 9, 22, 0, 12, 43), T(kMin64)},
        {Calendar(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX), T(kMax64)},
        {Calendar(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN), T(kMin64)},
        {Calendar(2000, 1, INT_MAX), T(kMax64)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FromCalendar(&c.calendar), c.expected) << c.calendar.year;
    }
}

TEST(TimeCalendar, NullArgumentsAreHarmless)
{
    // Has no result to check: the call only has to return. FromCalendar answers 0 for null, so a
    // caller cannot tell that from the epoch.
    ToCalendar(0, nullptr);
    EXPECT_EQ(FromCalendar(nullptr), 0u);
    const CalendarTime calendar = Calendar(2000, 1, 1);
    EXPECT_TRUE(CalendarEqual(nullptr, nullptr));
    EXPECT_FALSE(CalendarEqual(&calendar, nullptr));
}

// ---- Unix seconds and file times

TEST(TimeUnix, ConversionsAndTheirLimits)
{
    // Rounding goes down, not towards zero: one nanosecond before the epoch already belongs to
    // second 946684799. The smallest time is -9223372036.85 s, rounded down to -9223372037, and
    // 946684800 - 9223372037 = -8276687237.
    struct ToCase
    {
        u64 time;
        i64 seconds;
    } toCases[] = {
        {0, 946'684'800},
        {T(-1), 946'684'799},
        {T(kSecond - 1), 946'684'800},
        {T(-946'684'800 * kSecond), 0},
        {T(kMax64), 10'170'056'836},
        {T(kMin64), -8'276'687'237},
    };
    for (const ToCase& c : toCases)
    {
        EXPECT_EQ(ToUnixTime(c.time), c.seconds) << static_cast<i64>(c.time);
    }

    // -8276687236 is 9223372036 s before the epoch and still fits. One second earlier is below the
    // smallest time and is clamped to it, and the upper end behaves alike. For kMin64 even taking
    // off 946684800 would overflow, so the range has to be judged before the arithmetic.
    struct FromCase
    {
        i64 seconds;
        u64 time;
    } fromCases[] = {
        {946'684'800, 0},
        {0, T(-946'684'800 * kSecond)},
        {-8'276'687'236, T(-9'223'372'036 * kSecond)},
        {-8'276'687'237, T(kMin64)},
        {10'170'056'836, T(9'223'372'036 * kSecond)},
        {10'170'056'837, T(kMax64)},
        {kMax64, T(kMax64)},
        {kMin64, T(kMin64)},
    };
    for (const FromCase& c : fromCases)
    {
        EXPECT_EQ(FromUnixTime(c.seconds), c.time) << c.seconds;
    }
}

TEST(TimeUnix, ThirtyTwoBitSecondsOfTheFileLayer)
{
    // Every 32-bit second has a time value of its own, as the farthest, -2147483648 - 946684800 =
    // -3094168448 s, is well inside the range of about 9.2 thousand million seconds. Only the way
    // back below needs limits.
    EXPECT_EQ(FromUnixSeconds32(946'684'800), 0u);
    EXPECT_EQ(FromUnixSeconds32(INT_MAX), T(1'200'798'847 * kSecond));
    EXPECT_EQ(FromUnixSeconds32(INT_MIN), T(-3'094'168'448 * kSecond));

    // A time one second past either 32-bit end must stay at that end; cut to 32 bits instead,
    // INT_MAX + 1 would turn into a date in 1901.
    struct Case
    {
        u64 time;
        i32 seconds;
    } cases[] = {
        {0, 946'684'800},
        {T(-1), 946'684'799},
        {T(-946'684'800 * kSecond), 0},
        {FromUnixSeconds32(INT_MAX), INT_MAX},
        {FromUnixSeconds32(INT_MAX) + T(kSecond), INT_MAX},
        {FromUnixSeconds32(INT_MIN), INT_MIN},
        {FromUnixSeconds32(INT_MIN) - T(kSecond), INT_MIN},
        {T(kMax64), INT_MAX},
        {T(kMin64), INT_MIN},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ToUnixSeconds32(c.time), c.seconds) << static_cast<i64>(c.time);
    }
}

TEST(TimeFileTime, ConversionsAndTheirLimits)
{
    EXPECT_EQ(ToFileTime(0), kEpochFileTime);
    EXPECT_EQ(FromFileTime(kEpochFileTime), 0u);
    EXPECT_EQ(FromFileTime(kEpochFileTime + 1), 100u);
    EXPECT_EQ(ToFileTime(T(-1)), kEpochFileTime - 1);
    // File times count steps of 100 ns. The smallest time is -92233720368547758.08 steps, rounded
    // down to ...759, so it lands one step lower than rounding towards zero would put it.
    EXPECT_EQ(ToFileTime(T(kMin64)), 33'677'863'631'452'241ull);
    EXPECT_EQ(ToFileTime(T(kMax64)), 218'145'304'368'547'758ull);

    // The limits sit between two steps. Step ...242 is -9223372036854775800 ns and fits, while the
    // one below would be ...900, past the smallest value ...808, and is clamped. At the upper end
    // ...758 gives ...800, and the next step would pass ...807.
    struct Case
    {
        u64 ticks;
        u64 time;
    } cases[] = {
        {33'677'863'631'452'242ull, T(-9'223'372'036'854'775'800)},
        {33'677'863'631'452'241ull, T(kMin64)},
        {0, T(kMin64)},
        {218'145'304'368'547'758ull, T(9'223'372'036'854'775'800)},
        {218'145'304'368'547'759ull, T(kMax64)},
        {~0ull, T(kMax64)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FromFileTime(c.ticks), c.time) << c.ticks;
    }
    for (const i64 time : {i64{0}, i64{-1}, i64{12'345'678'901}, i64{-98'765'432'101}})
    {
        // The round trip loses what is below 100 ns, rounding down. Integer division rounds
        // towards zero, so 99 is taken off a negative value first: -1 becomes -100 / 100 = -1
        // step, which is -100 ns.
        const i64 floored = (time >= 0 ? time / 100 : (time - 99) / 100) * 100;
        EXPECT_EQ(FromFileTime(ToFileTime(T(time))), T(floored)) << time;
    }
}

// ---- HTTP dates

TEST(TimeHttpDate, FormatsTheRfc1123Form)
{
    char buffer[64];
    FormatHttpDate(kExampleDate, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Sun, 06 Nov 1994 08:49:37 GMT");
    FormatHttpDate(0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Sat, 01 Jan 2000 00:00:00 GMT");

    // Room for four characters and the terminator: a date that does not fit is cut short but still
    // ends in a zero.
    char small[5];
    FormatHttpDate(kExampleDate, small, sizeof small);
    EXPECT_STREQ(small, "Sun,");
    // With no buffer, or one of size 0, there is no place even for the terminator, so these calls
    // only have to return.
    FormatHttpDate(kExampleDate, nullptr, 64);
    FormatHttpDate(kExampleDate, small, 0);
}

TEST(TimeHttpDate, ParsesTheThreeForms)
{
    // Two-digit years split between 68 and 69: 68 is read as 2068, and 69 as 1969.
    const CalendarTime year2068 = Calendar(2068, 1, 2, 3, 4, 5);
    const CalendarTime year1969 = Calendar(1969, 1, 2, 3, 4, 5);
    const CalendarTime twoDigitDay = Calendar(2012, 1, 12, 3, 4, 5);
    // Letter case does not matter, and the weekday is not held against the date: the row with
    // Wednesday names a day that was a Sunday and still reads. In the last row the six digits of
    // the seconds fill the place of "37 GMT", so the text is as long as a full date, and 999999
    // seconds stand where 37 did.
    struct Case
    {
        const char* text;
        u64 time;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kExampleDate},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kExampleDate},
        {"Sun Nov  6 08:49:37 1994", kExampleDate},
        {"sun, 06 nOV 1994 08:49:37 gmt", kExampleDate},
        {"Wednesday, 06-Nov-94 08:49:37 GMT", kExampleDate},
        {"Monday, 02-Jan-68 03:04:05 GMT", FromCalendar(&year2068)},
        {"Thursday, 02-Jan-69 03:04:05 GMT", FromCalendar(&year1969)},
        {"Thu Jan 12 03:04:05 2012", FromCalendar(&twoDigitDay)},
        // Fields out of range are normalised, as in FromCalendar.
        {"Sun, 06 Nov 1994 08:49:999999", kExampleDate + T((999'999 - 37) * kSecond)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ParseHttpDate(c.text), c.time) << c.text;
    }
}

TEST(TimeHttpDate, ADateFollowedByMoreTextReads)
{
    // Each form ends where its fields end, and a header line's end or more text may
    // follow; the RFC 850 form, whose place is found by its comma, only after a blank.
    const struct
    {
        const char* text;
        // 0 means that the text is refused.
        u64 time;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT\r\n", kExampleDate},
        {"Sun, 06 Nov 1994 08:49:37 GMTX", kExampleDate},
        {"Sun Nov  6 08:49:37 1994\n", kExampleDate},
        {"Sun Nov  6 08:49:37 1994 ", kExampleDate},
        {"Sunday, 06-Nov-94 08:49:37 GMT\r\n", kExampleDate},
        {"Sunday, 06-Nov-94 08:49:37 GMT\n", kExampleDate},
        {"Sunday, 06-Nov-94 08:49:37 GMT ", kExampleDate},
        // A text that only looks like the form's start is still none.
        {"Sunday, 06 Nov 1994 08:49:37 GMT\r\n", 0},
        {"Sunday, 06-Nov-94 08:49:37 GMTX", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ParseHttpDate(c.text), c.time) << c.text;
    }
}

TEST(TimeHttpDate, FormattedDatesParseBack)
{
    // Whole seconds only, because the text carries nothing finer. 536542200 is 6210 days less 1800
    // s, half an hour before leap year 2016 ends.
    for (const i64 seconds : {i64{0}, i64{-162'573'023}, i64{536'542'200}, i64{1'276'675'200}, i64{-3'000'000'000}})
    {
        char buffer[64];
        FormatHttpDate(T(seconds * kSecond), buffer, sizeof buffer);
        EXPECT_EQ(ParseHttpDate(buffer), T(seconds * kSecond)) << buffer;
    }
}

TEST(TimeHttpDate, TextsInNoFormParseToZero)
{
    // Columns count: the asctime form pads a one-digit day with a second blank, so "Nov  6" reads
    // and "Nov 6" does not. The three overflow rows are as long as a complete date of their form,
    // 29 or 30 characters, so their length alone cannot be what gets them refused.
    const char* cases[] = {
        "",
        "Sun",
        "Sun,",
        "Sun ",
        "Sun, 06 Nov 1994 08:49:37",         // RFC 1123 without its zone
        "Sun Nov 6 08:49:37 1994",           // asctime with the day not padded
        "Sunday, 6-Nov-94 08:49:37 GMT",     // RFC 850 with a one-digit day
        "Sunday, 6-Nov-94 08:49:37 GMT\r\n", // and followed by its line end
        "Sunday 06-Nov-94 08:49:37 GMT",     // no comma
        "Sun, 06 Xyz 1994 08:49:37 GMT",     // unknown months
        "Sunday, 06-Foo-94 08:49:37 GMT",
        "Sun Nop  6 08:49:37 1994",
        "Sun, 06 Nov 99999999999999999",     // a year that overflows
        "Sun, 06 Nov   +2147483647 GMT",     // a two-digit-form year that overflows
        "Sunday, 06-Nov-999999999999999",    // an RFC 850 year that overflows
    };
    for (const char* text : cases)
    {
        EXPECT_EQ(ParseHttpDate(text), 0u) << '"' << text << '"';
    }
    EXPECT_EQ(ParseHttpDate(nullptr), 0u);
}

TEST(TimeHttpDate, NoPrefixOfAValidDateIsReadPastItsEnd)
{
    // Each prefix sits in a heap block of exactly its size, so AddressSanitizer reports
    // any read past the terminator.
    for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"})
    {
        const std::size_t length = std::strlen(date);
        // Starts with the empty text and stops one short of the whole date, the only length that
        // may read.
        for (std::size_t n = 0; n < length; ++n)
        {
            std::unique_ptr<char[]> prefix(new char[n + 1]);
            std::memcpy(prefix.get(), date, n);
            prefix[n] = '\0';
            // A cut date must not pass as another one either: with its last digit gone, the
            // asctime form ends in "199", which is not to be taken for a year.
            EXPECT_EQ(ParseHttpDate(prefix.get()), 0u) << '"' << prefix.get() << '"';
        }
    }
}

// ---- Local time

class TimeLocal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* zone = std::getenv("TZ"))
        {
            // Copied into a string, because the pointer from getenv may no longer be valid once
            // UseZone calls setenv.
            m_saved = zone;
        }
    }
    // Runs after a failed test as well, so a zone set by one test does not reach the next. A
    // variable that was not set is removed again, since an empty TZ is not the same as none.
    void TearDown() override
    {
        if (m_saved)
        {
            setenv("TZ", m_saved->c_str(), 1);
        }
        else
        {
            unsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed variable at once instead of keeping the zone it
        // read earlier.
        tzset();
    }

private:
    // Empty when TZ was not set before the test.
    std::optional<std::string> m_saved;
};

TEST_F(TimeLocal, OffsetAtTheTurnOfTheYear)
{
    // POSIX zone rules, so no zone database is needed: "XXX-1" is one hour east.
    struct Case
    {
        // The number in a POSIX zone is what local time lacks to UTC, so its sign is the reverse
        // of the offset: "EST5" is -5 * 3600 = -18000 and "XXX-14" is 50400. M3.5.0 and M10.5.0
        // are the last Sundays of March and October, between which the summer offset of 7200
        // holds.
        const char* zone;
        CalendarTime utc;
        i64 offsetSeconds;
    } cases[] = {
        {"UTC0", Calendar(2016, 12, 31, 23, 30), 0},
        // Leap year 2016 ends while local time is already in 2017, and the reverse.
        {"XXX-1", Calendar(2016, 12, 31, 23, 30), 3600},
        {"EST5", Calendar(2017, 1, 1, 0, 30), -18'000},
        {"XXX-14", Calendar(2016, 12, 31, 10, 30), 50'400},
        {"XXX+12", Calendar(2017, 1, 1, 11, 30), -43'200},
        // An ordinary year's end.
        {"XXX-1", Calendar(2015, 12, 31, 23, 30), 3600},
        {"EST5", Calendar(2016, 1, 1, 0, 30), -18'000},
        // Summer time.
        {"CET-1CEST,M3.5.0,M10.5.0/3", Calendar(2016, 7, 1, 12), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Calendar(2016, 12, 31, 23, 30), 3600},
    };
    for (const Case& c : cases)
    {
        UseZone(c.zone);
        // In the first "XXX-1" row 23:30 UTC is 00:30 of the next year, and the day of the year
        // drops from 365 to 0. An offset worked out from days of the year without regard to the
        // year would be wrong by a whole year.
        EXPECT_EQ(GetLocalOffsetAt(FromCalendar(&c.utc)), c.offsetSeconds * kSecond)
            << c.zone << " at " << c.utc.year << "-" << c.utc.month << "-" << c.utc.day << " " << c.utc.hour;
    }
}

TEST_F(TimeLocal, ConvertsWithTheCurrentOffset)
{
    // Neither zone here has summer time, so the current offset is the same on whatever day the
    // test runs.
    UseZone("XXX-2");
    EXPECT_EQ(GetLocalOffset(), 7200 * kSecond);
    EXPECT_EQ(UTCToLocal(kExampleDate), kExampleDate + T(7200 * kSecond));
    EXPECT_EQ(LocalToUTC(UTCToLocal(kExampleDate)), kExampleDate);
    // The zone changes in mid-test, so an offset kept from the first calls would be found out.
    UseZone("EST5");
    EXPECT_EQ(GetLocalOffset(), -18'000 * kSecond);
    // Five hours before the epoch is a negative time, held as a large unsigned value; the shift
    // must wrap below 0 rather than stop there.
    EXPECT_EQ(UTCToLocal(0), T(-18'000 * kSecond));
}
} // namespace
