// HTTP dates: any text read must not pass its terminator; a text in one of the three
// forms (checked by a strict reader of our own), or in a fixed-offset form followed by
// more text, reads as the model's calendar sum;
// formatting a time and reading it back gives the time to the second, and a small
// buffer gets a cut prefix.
#include "core/time/Time.h"
#include "fuzz/FuzzInput.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>

using namespace Halvorne;

namespace
{
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, long long m, long long d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeap(long long y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(long long y, int m)
{
    static constexpr int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDaysIn[m - 1];
}

// Nanoseconds since 2000 of a valid calendar time, saturated to the signed 64-bit range.
u64 ModelTime(long long y, int mo, int d, int h, int mi, int s)
{
    const __int128 seconds = static_cast<__int128>(DaysFromCivil(y, mo, d) - DaysFromCivil(2000, 1, 1)) * 86400 +
                             h * 3600 + mi * 60 + s;
    __int128 ns = seconds * 1'000'000'000;
    const __int128 lo = std::numeric_limits<i64>::min();
    const __int128 hi = std::numeric_limits<i64>::max();
    ns = ns < lo ? lo : ns > hi ? hi : ns;
    return static_cast<u64>(static_cast<i64>(ns));
}

bool Digits(const char* p, int count, int* out)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
    {
        if (p[i] < '0' || p[i] > '9')
        {
            return false;
        }
        value = value * 10 + (p[i] - '0');
    }
    *out = value;
    return true;
}

int Month(const char* p)
{
    for (int m = 0; m < 12; ++m)
    {
        if (std::strncmp(p, kMonths[m], 3) == 0)
        {
            return m + 1;
        }
    }
    return 0;
}

bool Clock(const char* p, int* h, int* mi, int* s)
{
    return Digits(p, 2, h) && p[2] == ':' && Digits(p + 3, 2, mi) && p[5] == ':' && Digits(p + 6, 2, s) &&
           *h < 24 && *mi < 60 && *s < 60;
}

bool DayName(const std::string& name, const char* const* names)
{
    for (int i = 0; i < 7; ++i)
    {
        if (name == names[i])
        {
            return true;
        }
    }
    return false;
}

// The three forms exactly as HTTP writes them; the weekday is not checked against
// the date. False for anything else.
bool StrictParse(const std::string& text, u64* out)
{
    int d = 0;
    int mo = 0;
    int y = 0;
    int h = 0;
    int mi = 0;
    int s = 0;
    const char* t = text.c_str();
    if (text.size() == 29 && DayName(text.substr(0, 3), kDays) && text.compare(3, 2, ", ") == 0)
    {
        // Sun, 06 Nov 1994 08:49:37 GMT
        mo = Month(t + 8);
        if (!Digits(t + 5, 2, &d) || t[7] != ' ' || mo == 0 || t[11] != ' ' || !Digits(t + 12, 4, &y) ||
            t[16] != ' ' || !Clock(t + 17, &h, &mi, &s) || text.compare(25, 4, " GMT") != 0)
        {
            return false;
        }
    }
    else if (text.size() == 24 && DayName(text.substr(0, 3), kDays) && t[3] == ' ')
    {
        // Sun Nov  6 08:49:37 1994
        mo = Month(t + 4);
        const bool day = t[8] == ' ' ? Digits(t + 9, 1, &d) : Digits(t + 8, 2, &d);
        if (mo == 0 || t[7] != ' ' || !day || t[10] != ' ' || !Clock(t + 11, &h, &mi, &s) || t[19] != ' ' ||
            !Digits(t + 20, 4, &y))
        {
            return false;
        }
    }
    else
    {
        // Sunday, 06-Nov-94 08:49:37 GMT
        const std::size_t comma = text.find(',');
        if (comma == std::string::npos || !DayName(text.substr(0, comma), kLongDays) || text.size() != comma + 24)
        {
            return false;
        }
        const char* c = t + comma;
        mo = Month(c + 5);
        if (c[1] != ' ' || !Digits(c + 2, 2, &d) || c[4] != '-' || mo == 0 || c[8] != '-' || !Digits(c + 9, 2, &y) ||
            c[11] != ' ' || !Clock(c + 12, &h, &mi, &s) || std::strcmp(c + 20, " GMT") != 0)
        {
            return false;
        }
        y += y < 69 ? 2000 : 1900;
    }
    if (d < 1 || d > DaysInMonth(y, mo))
    {
        return false;
    }
    *out = ModelTime(y, mo, d, h, mi, s);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const u64 time = input.U64();
    const u32 bufferSize = input.Below(40);
    const std::string rest = input.Rest();

    // The text up to its first NUL, in a buffer of exactly that size.
    const std::string text(rest.c_str());
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    const u64 parsed = Time::ParseHttpDate(copy.get());
    u64 strict = 0;
    if (StrictParse(text, &strict))
    {
        FUZZ_CHECK(parsed == strict);
    }
    // The fixed-offset forms followed by more text (a line end) read as the form alone;
    // a digit right after the asctime year would still belong to the year.
    for (const std::size_t formLength : {std::size_t{29}, std::size_t{24}})
    {
        if (text.size() > formLength && (formLength == 29 || text[formLength] < '0' || text[formLength] > '9') &&
            StrictParse(text.substr(0, formLength), &strict) && text[3] == (formLength == 29 ? ',' : ' '))
        {
            FUZZ_CHECK(parsed == strict);
        }
    }
    FUZZ_CHECK(Time::ParseHttpDate(nullptr) == 0);

    // Format a time of years 1 to 9999 (whole seconds) and read it back.
    const i64 secondsSpan = 315'537'897'600LL; // 0001-01-01 to 10000-01-01
    const i64 firstSecond = (DaysFromCivil(1, 1, 1) - DaysFromCivil(2000, 1, 1)) * 86400;
    const i64 second = firstSecond + static_cast<i64>(time % static_cast<u64>(secondsSpan));
    const __int128 ns = static_cast<__int128>(second) * 1'000'000'000;
    if (ns >= std::numeric_limits<i64>::min() && ns <= std::numeric_limits<i64>::max() - 1'000'000'000)
    {
        const u64 value = static_cast<u64>(static_cast<i64>(ns)) + (time >> 34) % 1'000'000'000;
        char full[64];
        Time::FormatHttpDate(value, full, sizeof full);
        FUZZ_CHECK(std::strlen(full) == 29);
        u64 back = 0;
        FUZZ_CHECK(StrictParse(full, &back) && back == static_cast<u64>(static_cast<i64>(ns)));
        FUZZ_CHECK(Time::ParseHttpDate(full) == back);
        // The weekday written is the date's own.
        const long long days = (second - firstSecond) / 86400 + DaysFromCivil(1, 1, 1);
        FUZZ_CHECK(std::strncmp(full, kDays[((days % 7) + 11) % 7], 3) == 0);

        auto small = std::make_unique<char[]>(bufferSize == 0 ? 1 : bufferSize);
        small[0] = 'x';
        Time::FormatHttpDate(value, small.get(), bufferSize);
        if (bufferSize == 0)
        {
            FUZZ_CHECK(small[0] == 'x');
        }
        else
        {
            const std::size_t kept = std::strlen(small.get());
            FUZZ_CHECK(kept == std::min<std::size_t>(29, bufferSize - 1));
            FUZZ_CHECK(std::memcmp(small.get(), full, kept) == 0);
        }
    }
    return 0;
}
