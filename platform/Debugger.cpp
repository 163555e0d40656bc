// The Debugger call over ptrace's TracerPid.
#include "platform/Debugger.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace Halvorne::Platform
{
namespace
{
constexpr std::string_view kTracerKey = "TracerPid:";
// TracerPid lies near the start; the status text is read no further than this.
constexpr std::size_t kStatusBytes = 4096;
} // namespace

long ParseTracerPid(std::string_view status)
{
    // Going line by line lets the key match only at the start of a line, not inside another
    // field's value.
    std::size_t at = 0;
    while (at < status.size())
    {
        const std::size_t end = status.find('\n', at);
        const std::string_view line =
            status.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.substr(0, kTracerKey.size()) == kTracerKey)
        {
            std::size_t i = kTracerKey.size();
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            {
                ++i;
            }
            long value = 0;
            bool digits = false;
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            {
                const int digit = line[i] - '0';
                // Tested before multiplying, since signed overflow is undefined. With a 64-bit
                // long, 922337203685477580 may still take the digit 7 but not 8.
                if (value > (LONG_MAX - digit) / 10)
                {
                    return 0;
                }
                value = value * 10 + digit;
                digits = true;
            }
            // A key without digits gives 0, the same as no tracer; text after the digits is
            // ignored, so "12 x" gives 12.
            return digits ? value : 0;
        }
        if (end == std::string_view::npos)
        {
            break;
        }
        at = end + 1;
    }
    return 0;
}

// Plain system calls only: this runs while an assertion or a fault is being reported.
bool IsDebuggerAttached()
{
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    char buffer[kStatusBytes];
    std::size_t used = 0;
    while (used < sizeof buffer)
    {
        // A read may return less than asked, so the loop appends until the buffer is full or the
        // text ends. The buffer is on the stack, which keeps the heap out of it.
        const ssize_t got = read(fd, buffer + used, sizeof buffer - used);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    return ParseTracerPid(std::string_view(buffer, used)) != 0;
}

void Debugger()
{
    // The status is read anew on each call, so a debugger attached or detached since the last one
    // is noticed.
    if (IsDebuggerAttached())
    {
        raise(SIGTRAP);
    }
}
} // namespace Halvorne::Platform
