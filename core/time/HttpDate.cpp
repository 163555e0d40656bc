// HTTP date texts: written in the RFC 1123 form, read in all three forms HTTP allows.
#include "core/time/Time.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace Halvorne::Time
{
namespace
{
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Lengths of the fixed-width forms. Each may be followed by more text (a header line's
// end): the asctime and RFC 1123 forms are read at fixed offsets from the start; the
// RFC 850 form, placed by the first comma, counts from there and must end at a blank or
// the text's end, so that a longer text in another layout is not read as one.
constexpr std::size_t kAsctimeLength = 24;  // "Sun Nov  6 08:49:37 1994"
constexpr std::size_t kRfc1123Length = 29;  // "Sun, 06 Nov 1994 08:49:37 GMT"
constexpr std::size_t kRfc850TailLength = 24; // ", 06-Nov-94 08:49:37 GMT", from the comma on

struct DateLayout
{
    const char* day;
    const char* month;
    const char* time;
    const char* year;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads a number as atoi does (blanks, an optional sign, the leading digits, 0 when
// there are none), but fails where atoi would overflow.
bool ReadNumber(const char* text, int* out)
{
    while (IsBlank(*text))
    {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
    {
        ++text;
    }
    long long value = 0;
    for (; IsDigit(*text); ++text)
    {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
        {
            return false;
        }
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// 1 to 12, or 0 for an unknown name.
int ReadMonth(const char* text)
{
    for (int month = 0; month < 12; ++month)
    {
        const char* name = kMonthNames[month];
        if (LowerAscii(text[0]) == LowerAscii(name[0]) && LowerAscii(text[1]) == LowerAscii(name[1]) &&
            LowerAscii(text[2]) == LowerAscii(name[2]))
        {
            return month + 1;
        }
    }
    return 0;
}

// Finds the fields of the form the text is in. A text shorter than its form is none,
// checked before any field is read, so no read passes the end of a short text.
bool FindLayout(const char* text, DateLayout* layout)
{
    const std::size_t length = strnlen(text, kRfc1123Length);
    if (length >= 4 && text[3] == ' ')
    {
        if (length < kAsctimeLength)
        {
            return false;
        }
        *layout = {text + 8, text + 4, text + 11, text + 20};
        return true;
    }
    if (length >= 4 && text[3] == ',')
    {
        if (length < kRfc1123Length)
        {
            return false;
        }
        *layout = {text + 5, text + 8, text + 17, text + 12};
        return true;
    }
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr || strnlen(comma, kRfc850TailLength) != kRfc850TailLength ||
        (comma[kRfc850TailLength] != '\0' && !IsBlank(comma[kRfc850TailLength])))
    {
        return false;
    }
    *layout = {comma + 2, comma + 5, comma + 12, comma + 9};
    return true;
}
} // namespace

void FormatHttpDate(u64 time, char* buffer, u32 size)
{
    if (buffer == nullptr || size == 0)
    {
        return;
    }
    CalendarTime calendar{};
    ToCalendar(time, &calendar);
    if (calendar.month < 1 || calendar.month > 12 || calendar.weekday < 0 || calendar.weekday > 6)
    {
        buffer[0] = '\0';
        return;
    }
    std::snprintf(buffer, size, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[calendar.weekday], calendar.day,
                  kMonthNames[calendar.month - 1], calendar.year, calendar.hour, calendar.minute, calendar.second);
}

u64 ParseHttpDate(const char* text)
{
    if (text == nullptr)
    {
        return 0;
    }
    DateLayout layout{};
    if (!FindLayout(text, &layout))
    {
        return 0;
    }
    CalendarTime calendar{};
    calendar.month = ReadMonth(layout.month);
    if (calendar.month == 0)
    {
        return 0;
    }
    if (!ReadNumber(layout.day, &calendar.day) || !ReadNumber(layout.time, &calendar.hour) ||
        !ReadNumber(layout.time + 3, &calendar.minute) || !ReadNumber(layout.time + 6, &calendar.second) ||
        !ReadNumber(layout.year, &calendar.year))
    {
        return 0;
    }
    if (!IsDigit(layout.year[2]))
    {
        // A two-digit year, as in the RFC 850 form.
        const long long year = static_cast<long long>(calendar.year) + (calendar.year < 69 ? 2000 : 1900);
        if (year > std::numeric_limits<int>::max())
        {
            return 0;
        }
        calendar.year = static_cast<int>(year);
    }
    return FromCalendar(&calendar);
}
} // namespace Halvorne::Time
