// A thread's switches and running time from /proc.
#include "diagnostics/inspection/ThreadActivity.h"

#include "diagnostics/inspection/TextBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// Reads how often a thread has waited and how long it has run from its files under
// /proc/self/task. The switches come from status; the time comes from schedstat, or from the tick
// counts in stat when schedstat gives no number. Each file is read into a stack buffer and then
// parsed as text. The public readers put errno back, so a caller does not see the failures of a
// thread that has gone.
constexpr u32 kStatusBytes = 4096;

// The whole of a small /proc file, terminated; its length, or -1.
long ReadSmallFile(const char* path, char* buffer, u32 size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    u32 length = 0;
    // One read may return only part of the file, so reading goes on until the end or until just
    // the terminator's byte is left; a longer file is cut.
    while (length + 1 < size)
    {
        const ssize_t got = read(fd, buffer + length, size - 1 - length);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        // An error after some bytes ends the text just as the end of the file does, and what came
        // before it is kept.
        if (got <= 0)
        {
            break;
        }
        length += static_cast<u32>(got);
    }
    close(fd);
    buffer[length] = '\0';
    return length;
}

// The decimal number at text (leading blanks passed over); false without digits.
bool ParseNumber(const char* text, u64* out, const char** end)
{
    while (*text == ' ' || *text == '\t')
    {
        ++text;
    }
    if (*text < '0' || *text > '9')
    {
        return false;
    }
    u64 value = 0;
    while (*text >= '0' && *text <= '9')
    {
        // Keeps value * 10 + 9 within 64 bits whatever the next digit is. The price is that the
        // six largest u64 values are refused too.
        if (value > (~0ull - 9) / 10)
        {
            return false;
        }
        value = value * 10 + static_cast<u64>(*text - '0');
        ++text;
    }
    *out = value;
    if (end)
    {
        *end = text;
    }
    return true;
}

// utime + stime of a stat line, in nanoseconds: fields 14 and 15, counted after the
// command name's closing parenthesis (the name itself may hold blanks and parentheses).
bool ParseStatTimes(const char* text, u64* out)
{
    const char* at = std::strrchr(text, ')');
    if (at == nullptr)
    {
        return false;
    }
    ++at;
    // Field 3 (the state) follows the name; utime is field 14.
    for (int field = 3; field < 14; ++field)
    {
        // Each turn passes the blanks and one field, eleven turns for fields 3 to 13, and leaves
        // at on the blank before utime. A line that is too short stops at its terminator, where
        // ParseNumber then fails.
        while (*at == ' ')
        {
            ++at;
        }
        while (*at != ' ' && *at != '\0')
        {
            ++at;
        }
    }
    u64 user = 0;
    u64 system = 0;
    if (!ParseNumber(at, &user, &at) || !ParseNumber(at, &system, &at))
    {
        return false;
    }
    // At 100 ticks a second, one tick is 10,000,000 ns, so 3 user and 2 system ticks give
    // 50,000,000. The same rate is assumed when sysconf gives none.
    const long ticks = sysconf(_SC_CLK_TCK);
    *out = (user + system) * (1'000'000'000ull / static_cast<u64>(ticks > 0 ? ticks : 100));
    return true;
}
} // namespace

bool FindStatusNumber(const char* text, const char* key, u64* out)
{
    const size_t keyLength = std::strlen(key);
    for (const char* line = text; line != nullptr && *line != '\0';)
    {
        // The key is compared only at the start of a line, so "voluntary_ctxt_switches:" is not
        // found inside "nonvoluntary_ctxt_switches:".
        if (std::strncmp(line, key, keyLength) == 0)
        {
            // The first line with the key decides, even when no number follows it.
            return ParseNumber(line + keyLength, out, nullptr);
        }
        line = std::strchr(line, '\n');
        if (line)
        {
            ++line;
        }
    }
    return false;
}

bool ReadVoluntarySwitches(pid_t thread, u64* out)
{
    const int saved = errno;
    char path[64];
    char text[kStatusBytes];
    BoundedFormat(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(thread));
    const bool ok =
        ReadSmallFile(path, text, sizeof text) > 0 && FindStatusNumber(text, "voluntary_ctxt_switches:", out);
    errno = saved;
    return ok;
}

bool ReadThreadActivity(pid_t thread, ThreadActivity* out)
{
    if (!ReadVoluntarySwitches(thread, &out->voluntarySwitches))
    {
        return false;
    }
    const int saved = errno;
    char path[64];
    char text[kStatusBytes];
    BoundedFormat(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(thread));
    // The first number in schedstat is the time spent on the processor, already in nanoseconds.
    bool ok = ReadSmallFile(path, text, sizeof text) > 0 && ParseNumber(text, &out->runNanoseconds, nullptr);
    if (!ok)
    {
        // The fallback counts whole clock ticks, so short runs may not show in it.
        BoundedFormat(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
        ok = ReadSmallFile(path, text, sizeof text) > 0 && ParseStatTimes(text, &out->runNanoseconds);
    }
    errno = saved;
    // When this is false, voluntarySwitches has already been set but runNanoseconds may not have
    // been.
    return ok;
}
} // namespace Halvorne::Crash
