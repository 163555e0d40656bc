#include "core/log/LogThreadState.h"

#include "core/log/LogClock.h"
#include "core/time/Time.h"

#include <pthread.h>

#include <cstring>
#include <limits>

namespace wynd::log
{
namespace
{
using Halvorne::i64;
using Halvorne::u64;

constexpr i64 kNanosecondsPerSecond = 1'000'000'000;
// Offset of the microsecond digits in a timestamp text.
constexpr std::size_t kMicrosecondsOffset = 20;
constexpr i64 kNoSecond = std::numeric_limits<i64>::min();

// Trivial and constant-initialised: usable from any thread at any time, also while the
// thread ends, and gone with it.
thread_local ThreadState t_state;
thread_local char t_timestamp[kTimestampBufferBytes];
// The whole second t_timestamp's date and time part was rendered for.
thread_local i64 t_timestampSecond = kNoSecond;
thread_local char t_threadId[kThreadIdBufferBytes];

void PutDigits(char* out, unsigned value, int count)
{
    for (int i = count - 1; i >= 0; --i)
    {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

i64 FloorDiv(i64 value, i64 divisor)
{
    const i64 quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

// "YYYY-MM-DD HH:MM:SS." for a whole second since 2000.
void FormatSecond(i64 second, char* out)
{
    Halvorne::Time::CalendarTime calendar{};
    Halvorne::Time::ToCalendar(static_cast<u64>(second * kNanosecondsPerSecond), &calendar);
    // The time range (1707 to 2292) keeps the year at four digits.
    PutDigits(out, static_cast<unsigned>(calendar.year), 4);
    out[4] = '-';
    PutDigits(out + 5, static_cast<unsigned>(calendar.month), 2);
    out[7] = '-';
    PutDigits(out + 8, static_cast<unsigned>(calendar.day), 2);
    out[10] = ' ';
    PutDigits(out + 11, static_cast<unsigned>(calendar.hour), 2);
    out[13] = ':';
    PutDigits(out + 14, static_cast<unsigned>(calendar.minute), 2);
    out[16] = ':';
    PutDigits(out + 17, static_cast<unsigned>(calendar.second), 2);
    out[19] = '.';
}

void PutMicroseconds(i64 time, i64 second, char* out)
{
    const i64 nanoseconds = time - second * kNanosecondsPerSecond;
    PutDigits(out + kMicrosecondsOffset, static_cast<unsigned>(nanoseconds / 1000), 6);
    out[kTimestampLength] = '\0';
}
} // namespace

ThreadState* GetThreadState()
{
    return &t_state;
}

void FormatTimestamp(u64 time, char (&out)[kTimestampBufferBytes])
{
    const i64 signedTime = static_cast<i64>(time);
    const i64 second = FloorDiv(signedTime, kNanosecondsPerSecond);
    FormatSecond(second, out);
    PutMicroseconds(signedTime, second, out);
}

const char* GetTimestamp()
{
    const i64 time = static_cast<i64>(CurrentTime());
    const i64 second = FloorDiv(time, kNanosecondsPerSecond);
    // Lines come many to a second: the calendar split is redone only when it changes.
    if (second != t_timestampSecond)
    {
        FormatSecond(second, t_timestamp);
        t_timestampSecond = second;
    }
    PutMicroseconds(time, second, t_timestamp);
    return t_timestamp;
}

const char* GetThreadIdText()
{
    static_assert(sizeof(pthread_t) <= sizeof(u64), "pthread_t is printed as a number");
    u64 value = static_cast<u64>(pthread_self());
    char digits[16];
    int count = 0;
    do
    {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    char* out = t_threadId;
    *out++ = '0';
    *out++ = 'x';
    while (count > 0)
    {
        *out++ = digits[--count];
    }
    *out = '\0';
    return t_threadId;
}

void ReleaseThreadState()
{
    t_state.value = 0;
    t_timestampSecond = kNoSecond;
    std::memset(t_timestamp, 0, sizeof t_timestamp);
    std::memset(t_threadId, 0, sizeof t_threadId);
}
} // namespace wynd::log
