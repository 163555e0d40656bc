/*
 * Formats and parses fixed-width HTTP dates in UTC. Both directions use the same English name
 * tables instead of the locale-dependent strftime and strptime.
 */
#include "tools/httppeer/HttpDate.h"

#include <array>
#include <cstdio>

namespace HttpPeer
{
namespace
{
// The order matches tm_wday, where 0 is Sunday, just as kMonths matches tm_mon, where 0 is
// January.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The caller has to ensure that at + count lies within text. On failure value may hold the digits
// read so far.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = at; i < at + count; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}
} // namespace

std::string FormatHttpDate(std::time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[40];
    // The %s arguments need terminated strings; these views point at whole literals, so data() is
    // terminated.
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7].data(),
                  parts.tm_mday, kMonths[parts.tm_mon % 12].data(), parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    //  0123456789012345678901234567890
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    {
        return std::nullopt;
    }
    std::tm parts{};
    int month = -1;
    // Names are matched with exact case; month stays -1 when none fits.
    for (std::size_t i = 0; i < kMonths.size(); ++i)
    {
        if (text.substr(8, 3) == kMonths[i])
        {
            month = static_cast<int>(i);
        }
    }
    int year = 0;
    // The length test above makes all these fixed offsets valid. Second 60 is allowed for a leap
    // second, which timegm carries into the next minute.
    if (month < 0 || !Digits(text, 5, 2, parts.tm_mday) || !Digits(text, 12, 4, year) ||
        !Digits(text, 17, 2, parts.tm_hour) || !Digits(text, 20, 2, parts.tm_min) ||
        !Digits(text, 23, 2, parts.tm_sec) || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60)
    {
        return std::nullopt;
    }
    parts.tm_mon = month;
    // tm_year counts from 1900, so 1994 is stored as 94.
    parts.tm_year = year - 1900;
    // Reads the fields as UTC, where mktime would apply the local zone: the example above gives
    // 784111777.
    return timegm(&parts);
}
} // namespace HttpPeer
