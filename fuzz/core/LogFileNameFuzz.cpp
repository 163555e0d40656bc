// The run's log file names: the stamp is compared with the model's calendar, the text
// goes before the extension of the last component only (dots in folders never count),
// and the numbered and stamped names are built from those.
#include "core/log/LogClock.h"
#include "core/log/LogFileName.h"
#include "core/time/Time.h"
#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <string>

using namespace Halvorne;

namespace
{
// The clock hook is a plain function without arguments, so the input's time reaches it through
// this global.
u64 g_clock = 0;

u64 FuzzClock()
{
    return g_clock;
}

// Proleptic Gregorian date of a day count from 1970-01-01.
void CivilFromDays(long long z, long long* y, int* m, int* d)
{
    // Counting from 0000-03-01 puts the leap day at the end of each counted year. January and
    // February are then months 10 and 11 of the year before, which the last line corrects. Day 0
    // gives era 4, year 369 of the era, day 306 of the year and month 10, hence 1970-01-01.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

std::string ModelStamp(u64 time)
{
    const long long ns = static_cast<i64>(time);
    // Division truncates toward zero, so a negative remainder takes one more off to round down: -1
    // ns belongs to second -1, not 0. The day split below does the same, which keeps daySecond
    // within 0 to 86399.
    long long seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    seconds += Time::kEpochUnixSeconds;
    const long long days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    const long long daySecond = seconds - days * 86400;
    long long year;
    int month;
    int day;
    CivilFromDays(days, &year, &month, &day);
    char text[96];
    // Narrow fields are padded with blanks, not zeros: 7:08:09 on 5 March 2024 becomes "2024 3 5T
    // 7 8 9".
    std::snprintf(text, sizeof text, "%4lld%2d%2dT%2lld%2lld%2lld", year, month, day, daySecond / 3600,
                  daySecond / 60 % 60, daySecond % 60);
    return text;
}

std::string ModelInsert(const std::string& path, const std::string& text)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A dot before the last component belongs to a folder, so "logs.d/run" gets the text at its
    // end. A leading dot in the name does count: ".log" with "-1" becomes "-1.log".
    if (dot == std::string::npos || dot < nameStart)
    {
        return path + text;
    }
    return path.substr(0, dot) + text + path.substr(dot);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    g_clock = input.U64();
    const unsigned n = input.U32();
    const std::string text = input.Field();
    const std::string path = input.Rest();

    const std::string stamp = wynd::log::FormatFileStamp(g_clock);
    FUZZ_CHECK(stamp == ModelStamp(g_clock));
    FUZZ_CHECK(wynd::log::InsertBeforeExtension(path, text) == ModelInsert(path, text));
    FUZZ_CHECK(wynd::log::NumberedFileName(path, n) == ModelInsert(path, "-" + std::to_string(n)));
    // The clock is replaced only around the one call that reads it. It returns the same g_clock
    // that was formatted into stamp, so the two names must match exactly.
    wynd::log::SetClock(FuzzClock);
    const std::string stamped = wynd::log::AddTimestampToFileName(path);
    wynd::log::SetClock(nullptr);
    FUZZ_CHECK(stamped == ModelInsert(path, "-" + stamp));
    return 0;
}
