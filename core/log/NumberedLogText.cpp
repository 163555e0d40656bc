// The numbered logs' texts: the time-of-day prefix, the start and day headers and the
// system description they name.
#include "core/log/NumberedLogDetail.h"

#include "core/text/String.h"
#include "core/time/Time.h"
#include "platform/MachineName.h"

#include <cstdlib>

namespace Halvorne::Log
{
namespace Detail
{
namespace
{
constexpr const char* kUnknownSystem = "<unknown>";

// Ten-thousandths of a second.
int Fraction(const Time::CalendarTime& time)
{
    // Integer division drops the remainder: 123,456,789 ns gives 1234, and 999,999,999 ns gives
    // 9999, which still fits the four digits of %04d.
    return time.nanosecond / 100'000;
}

// Gives an uninitialised malloc block of kHeaderBytes, or null. Both header makers return it to
// their caller, who then owns it and releases it with free.
char* NewHeader()
{
    return static_cast<char*>(std::malloc(kHeaderBytes));
}
} // namespace

// Taking the array by reference fixes its size at compile time, so sizeof out is the whole buffer,
// not a pointer's size. A time of 09:05:07 and 123,456,789 ns gives "09:05:07.1234 ", trailing
// space included.
void FormatPrefix(u64 time, char (&out)[kPrefixLength + 1])
{
    Time::CalendarTime now{};
    Time::ToCalendar(time, &now);
    (void)String::Format(out, sizeof out, "%02d:%02d:%02d.%04d ", now.hour, now.minute, now.second,
                         Fraction(now));
}
} // namespace Detail

void GetSystemDescription(char* buffer, u32 size)
{
    if (buffer == nullptr || size == 0)
    {
        return;
    }
    // The query always gets a full kSystemDescriptionBytes here, however small the caller's buffer
    // is; only the final copy is bounded by size.
    char name[kSystemDescriptionBytes];
    if (!Platform::GetMachineName(name, sizeof name))
    {
        (void)String::Copy(name, Detail::kUnknownSystem, sizeof name);
    }
    (void)String::Copy(buffer, name, size);
}

char* MakeStartHeader()
{
    char* header = Detail::NewHeader();
    if (header == nullptr)
    {
        return nullptr;
    }
    Time::CalendarTime start{};
    // The time comes from GetStartTime(), not the clock, so a header built late still names the
    // start.
    Time::ToCalendar(GetStartTime(), &start);
    char system[kSystemDescriptionBytes];
    GetSystemDescription(system, sizeof system);
    (void)String::Format(header, kHeaderBytes,
                         "\n#-----------------------------------------------------------\n"
                         "# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d\n"
                         "# system: %s\n"
                         "#-----------------------------------------------------------\n",
                         start.year, start.month, start.day, start.hour, start.minute, start.second,
                         Detail::Fraction(start), system);
    return header;
}

// Unlike MakeStartHeader, reads the current time and prints only the date. Null when the block
// cannot be had.
char* MakeDayHeader()
{
    char* header = Detail::NewHeader();
    if (header == nullptr)
    {
        return nullptr;
    }
    Time::CalendarTime today{};
    Time::ToCalendar(Detail::Now(), &today);
    char system[kSystemDescriptionBytes];
    GetSystemDescription(system, sizeof system);
    (void)String::Format(header, kHeaderBytes,
                         "\n#-----------------------------------------------------------\n"
                         "# %04d-%02d-%02d\n"
                         "# system: %s\n"
                         "#-----------------------------------------------------------\n",
                         today.year, today.month, today.day, system);
    return header;
}
} // namespace Halvorne::Log
